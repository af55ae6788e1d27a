#include "TestComponents.h"

#include "tests/support/DeletedOnAnnouncement.h"
#include "host/lib/data/DataComponentList.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using Testing::AlphaComponent;
using Testing::ParentAwareComponent;
using Testing::PlainData;

Eigen::Matrix4d someMotion()
{
	Eigen::Affine3d a = Eigen::Translation3d(1, -2, 3) * Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized())
		* Eigen::Scaling(2.0);
	return a.matrix();
}

/// Keeps its matrix from world to local, as images do.
class FromWorldData : public PlainData
{
public:
	Pose::TransformationConvention matrixConvention() const override { return Pose::FromWorld; }
};

TEST(Data, MatrixViewsFollowTheConvention)
{
	const Eigen::Matrix4d m = someMotion();
	PlainData toWorld;
	FromWorldData fromWorld;
	for (Data* data : std::vector<Data*>{&toWorld, &fromWorld})
	{
		data->setMatrixToWorld(m);
		EXPECT_TRUE(data->matrixToWorld().isApprox(m));
		EXPECT_TRUE(data->matrixFromWorld().isApprox(m.inverse()));
		EXPECT_TRUE((data->matrixToWorld() * data->matrixFromWorld()).isApprox(Eigen::Matrix4d::Identity()));
		data->setMatrixFromWorld(m);
		EXPECT_TRUE(data->matrixFromWorld().isApprox(m));
		EXPECT_TRUE(data->matrixToWorld().isApprox(m.inverse()));
	}
	toWorld.setMatrixToWorld(m);
	fromWorld.setMatrixToWorld(m);
	EXPECT_TRUE(toWorld.matrix().isApprox(m));
	EXPECT_TRUE(fromWorld.matrix().isApprox(m.inverse()));
}

/// Records the matrices it sees through setMatrix, to check both setters route through it.
class RecordingData : public PlainData
{
public:
	void setMatrix(const Eigen::Matrix4d& m) override
	{
		++calls;
		PlainData::setMatrix(m);
	}
	int calls = 0;
};

TEST(Data, SettersRouteThroughSetMatrixAndEmitOnChangeOnly)
{
	RecordingData data;
	std::vector<const Data*> emitted;
	data.signalTransformationChanged.connect([&](const Data* d) { emitted.push_back(d); });
	const Eigen::Matrix4d m = someMotion();
	data.setMatrixToWorld(m);
	data.setMatrixToWorld(m);
	data.setMatrixFromWorld(m.inverse());
	EXPECT_EQ(data.calls, 3);
	// The last call computes an inverse of an inverse, which may differ in the last bit.
	ASSERT_GE(emitted.size(), 1u);
	ASSERT_LE(emitted.size(), 2u);
	EXPECT_EQ(emitted.front(), &data);
	emitted.clear();
	data.setMatrix(Eigen::Matrix4d::Identity());
	data.setMatrix(Eigen::Matrix4d::Identity());
	EXPECT_EQ(emitted.size(), 1u);
}

TEST(Data, CopyIsDeepWithNewSignals)
{
	PlainData source;
	source.setName("liver");
	source.setMatrix(someMotion());
	auto* alpha = source.components().add(std::make_unique<AlphaComponent>(0.25));
	auto* aware = source.components().add(std::make_unique<ParentAwareComponent>());
	ASSERT_TRUE(alpha && aware);
	EXPECT_EQ(aware->parentData(), &source);
	int sourceSignals = 0;
	source.signalTransformationChanged.connect([&](const Data*) { ++sourceSignals; });
	source.components().signalChanged.connect([&] { ++sourceSignals; });

	PlainData copy(source);
	EXPECT_EQ(copy.name(), "liver");
	EXPECT_EQ(copy.matrix(), source.matrix());
	ASSERT_EQ(copy.components().size(), 2u);
	auto* copiedAlpha = copy.components().get<AlphaComponent>();
	auto* copiedAware = copy.components().get<ParentAwareComponent>();
	ASSERT_TRUE(copiedAlpha && copiedAware);
	EXPECT_NE(copiedAlpha, alpha);
	EXPECT_EQ(copiedAware->parentData(), &copy);
	EXPECT_TRUE(copy.components().equals(source.components()));

	// Changing the copy leaves the source alone and reaches none of its listeners.
	copiedAlpha->alpha.setValue(0.75);
	copy.setMatrix(Eigen::Matrix4d::Identity());
	copy.components().remove<ParentAwareComponent>();
	EXPECT_EQ(alpha->alpha.value(), 0.25);
	EXPECT_EQ(source.components().size(), 2u);
	EXPECT_EQ(sourceSignals, 0);
	EXPECT_FALSE(copy.components().equals(source.components()));

	// Assignment: content replaced, the target's own connections kept and told.
	PlainData target;
	int targetSignals = 0;
	target.signalTransformationChanged.connect([&](const Data*) { ++targetSignals; });
	target = source;
	EXPECT_EQ(targetSignals, 1);
	EXPECT_EQ(target.name(), "liver");
	ASSERT_NE(target.components().get<ParentAwareComponent>(), nullptr);
	EXPECT_EQ(target.components().get<ParentAwareComponent>()->parentData(), &target);
	EXPECT_EQ(sourceSignals, 0);
}

TEST(Data, AssignmentAnnouncesThePlacementWithTheNewComponents)
{
	PlainData source;
	source.setMatrix(someMotion());
	source.components().add(std::make_unique<AlphaComponent>(0.25));
	PlainData target;
	target.components().add(std::make_unique<AlphaComponent>(0.5));
	double seen = -1.0;
	target.signalTransformationChanged.connect([&](const Data* d) {
		if (const auto* alpha = d->components().get<AlphaComponent>())
			seen = alpha->alpha.value();
	});
	target = source;
	EXPECT_EQ(seen, 0.25);
}

// A receiver of either announcement of the assignment may delete the target: the rest is left.
TEST(Data, AssignmentEndsWhereAReceiverDeletesTheTarget)
{
	PlainData source;
	source.setMatrix(someMotion());
	source.components().add(std::make_unique<AlphaComponent>(0.25));
	for (const bool onPlacement : {true, false})
	{
		SCOPED_TRACE(onPlacement ? "deleted on the placement" : "deleted on the components");
		auto* target = new PlainData;
		const Testing::DeletedOnAnnouncement deletion(target, onPlacement, target->components().signalChanged);
		// The base part alone: the test class's own members are no business of the base.
		static_cast<Data&>(*target) = source;
		EXPECT_EQ(deletion.deleted(), 1);
	}
}

// A receiver of the components' change may delete the source instead: the target still takes
// the placement the source had when the assignment began.
TEST(Data, AssignmentTakesThePlacementOfASourceThatAReceiverDeletes)
{
	auto* source = new PlainData;
	source->setMatrix(someMotion());
	source->components().add(std::make_unique<AlphaComponent>(0.25));
	PlainData target;
	bool deleted = false;
	source->signalDeleted.connect([&](const Data*) { deleted = true; });
	target.components().signalChanged.connect([&] {
		delete source;
		source = nullptr;
	});
	static_cast<Data&>(target) = *source;
	EXPECT_TRUE(deleted);
	EXPECT_EQ(target.matrix(), someMotion());
	ASSERT_NE(target.components().get<AlphaComponent>(), nullptr);
	EXPECT_EQ(target.components().get<AlphaComponent>()->alpha.value(), 0.25);
}

/// The deletion listener reads a member of the most-derived class: it must still be alive.
class DataWithMember : public PlainData
{
public:
	explicit DataWithMember(std::vector<std::string>& log)
		: m_log(log)
	{
	}
	~DataWithMember() override
	{
		announceDeletion();
		m_log.push_back("destructor body");
	}
	std::string member = "alive";

private:
	std::vector<std::string>& m_log;
};

TEST(Data, SignalDeletedFiresOnceBeforeMembersDie)
{
	std::vector<std::string> log;
	{
		auto data = std::make_unique<DataWithMember>(log);
		data->signalDeleted.connect([&](const Data* d) {
			log.push_back("deleted " + static_cast<const DataWithMember*>(d)->member);
		});
		data.reset();
	}
	EXPECT_EQ(log, (std::vector<std::string>{"deleted alive", "destructor body"}));
}

/// Forgets to announce: the base still does, once.
class ForgetfulData : public Data
{
public:
	Kind kind() const override { return UnknownKind; }
};

TEST(Data, BaseDestructorAnnouncesAsFallback)
{
	int count = 0;
	{
		ForgetfulData data;
		data.signalDeleted.connect([&](const Data*) { ++count; });
	}
	EXPECT_EQ(count, 1);
}

TEST(Data, DefaultsOfTheVirtuals)
{
	PlainData data;
	data.setName("x");
	EXPECT_EQ(data.modality(), Data::NoModality);
	EXPECT_EQ(data.matrixConvention(), Pose::ToWorld);
	EXPECT_FALSE(data.isAnnotationType());
	EXPECT_TRUE(data.bounds().isEmpty());
	EXPECT_EQ(data.describe(), "x");
	EXPECT_EQ(data.matrix(), Eigen::Matrix4d::Identity());
	// The numbers callers pass.
	EXPECT_EQ(static_cast<int>(Data::ImageSetKind), 2);
	EXPECT_EQ(static_cast<int>(Data::MeshKind), 8);
	EXPECT_EQ(static_cast<int>(Data::XRayModality), 1);
	EXPECT_EQ(static_cast<int>(Data::LabelMapModality), 8);
}
}
}
