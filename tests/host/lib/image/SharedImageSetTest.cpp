/*
 * Exercises a set of image frames as one placed object: its matrices are read from frame 0, a move
 * carries the frames along by one common world motion, and copies own their frames. Many tests
 * start from twoFrames, whose frames have different placements, so that mixing them up shows in
 * the matrices. Counters connected to the set's signals check how often a change is announced,
 * also when a receiver deletes a set in the middle of an assignment.
 */
#include "ImageFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/lib/data/DataComponent.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/Deformation.h"
#include "host/lib/image/Mask.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Kestrion;
using Testing::apply;
using Testing::fixtureDescriptor;
using Testing::fixturePlacement;

namespace
{
// Adds nothing to Deformation. The tests compare only pointers, to see which frame holds which
// object.
class Field : public Deformation
{
};

class Region : public Mask
{
};

// A component with a text to compare. Changing the text in a copy and reading it in the original
// tells a deep copy from a shared instance.
class Tag : public DataComponent<Tag>
{
public:
	Tag() = default;
	explicit Tag(std::string text)
		: text(std::move(text))
	{
	}
	bool operator==(const Tag& other) const { return text == other.text; }
	std::string id() const override { return "ImageTestTag"; }
	std::string text;
};

// The entries are set directly rather than computed, so tests can compare these matrices exactly.
Eigen::Matrix4d translation(double x, double y, double z)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
	return m;
}

std::shared_ptr<SharedImage> frame(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d = fixtureDescriptor())
{
	auto image = std::make_shared<SharedImage>(d);
	image->setMatrixToWorld(toWorld);
	return image;
}

/// Two frames of the fixture: the rotated one and one beside it.
std::unique_ptr<SharedImageSet> twoFrames()
{
	auto set = std::make_unique<SharedImageSet>();
	set->setName("frames");
	set->add(frame(fixturePlacement()));
	set->add(frame(translation(100.0, 0.0, 0.0)));
	return set;
}

// Gives access to channel 1 of voxel (2, 1, 1), which lies inside the 4×3×2 two-channel fixture.
// The index must name an existing frame, because the pointer from mem is dereferenced unchecked; a
// frame whose elements are not float makes the cast throw std::bad_cast.
float& element(SharedImageSet& set, int index)
{
	return dynamic_cast<TypedImage<float>&>(*set.mem(index)).at(2, 1, 1, 1);
}
}

TEST(SharedImageSet, AnEmptySetIsPlacedAtTheIdentity)
{
	SharedImageSet set;
	EXPECT_EQ(set.kind(), Data::ImageSetKind);
	// The number is checked besides the name, so renumbering the enumerators fails here.
	EXPECT_EQ(set.kind(), 2);
	EXPECT_EQ(set.size(), 0);
	EXPECT_EQ(set.focus(), -1);
	EXPECT_EQ(set.matrixToWorld(), Eigen::Matrix4d::Identity());
	EXPECT_EQ(set.matrixFromWorld(), Eigen::Matrix4d::Identity());
	EXPECT_TRUE(set.bounds().isEmpty());
	// With no frame 0 to fall back on, index -1 gives null.
	EXPECT_EQ(set.get(-1), nullptr);
	EXPECT_EQ(set.getShared(0), nullptr);
	EXPECT_EQ(set.mem(), nullptr);
	EXPECT_EQ(set.deformation(), nullptr);

	// Nothing to move: no change, no signal.
	int emitted = 0;
	set.signalTransformationChanged.connect([&](const Data*) { ++emitted; });
	set.setMatrixToWorld(translation(1, 2, 3));
	EXPECT_EQ(set.matrixToWorld(), Eigen::Matrix4d::Identity());
	EXPECT_EQ(emitted, 0);

	Log::ScopedCapture capture;
	EXPECT_FALSE(set.add(nullptr));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"SharedImageSet::add: no image given"});
}

TEST(SharedImageSet, MatrixViewsFollowFrameZero)
{
	std::unique_ptr<SharedImageSet> set = twoFrames();
	EXPECT_EQ(set->matrixToWorld(), fixturePlacement());
	// matrix() runs in opposite directions in the two classes: on the set it is image to world, on
	// a frame it is world to image. That is why the set's matrixFromWorld is compared with the
	// matrix() of frame 0.
	EXPECT_EQ(set->matrix(), fixturePlacement());
	EXPECT_EQ(set->matrixFromWorld(), set->get(0)->matrix());

	// A frame moved on its own is what the set reports: the views cannot go stale.
	set->get(0)->setMatrixToWorld(translation(0, 0, 7));
	EXPECT_EQ(set->matrixToWorld(), translation(0, 0, 7));
	EXPECT_EQ(set->matrixFromWorld(), translation(0, 0, -7));
}

TEST(SharedImageSet, MovingTheSetMovesEveryFrameByTheSameMotionWithOneSignal)
{
	std::unique_ptr<SharedImageSet> set = twoFrames();
	// Maps frame 1 coordinates into frame 0. A common world motion M cancels out of it, since
	// (M·A)⁻¹·(M·B) = A⁻¹·B, so the product must survive each move of the set.
	const Eigen::Matrix4d relative = set->get(0)->matrix() * set->get(1)->matrixToWorld();
	// The point is the centre of voxel (3, 2, 1) in millimetres from the image centre: (3 -
	// 1.5)·0.5 = 0.75, (2 - 1)·1.25 = 1.25 and (1 - 0.5)·3 = 1.5. Frame 1 places it at (100.75,
	// 1.25, 1.5) before the move.
	const Eigen::Vector3d voxelOfFrame1 = apply(set->get(1)->matrixToWorld(), {0.75, 1.25, 1.5});
	int emitted = 0;
	set->signalTransformationChanged.connect([&](const Data* data) {
		EXPECT_EQ(data, set.get());
		++emitted;
	});

	const Eigen::Matrix4d target = translation(-5.0, 2.0, 1.0) * Testing::fixturePlacement().inverse();
	set->setMatrixToWorld(target);
	EXPECT_EQ(emitted, 1);
	// The comparison is exact: frame 0 has to hold the target itself, without rounding from a
	// product of motion and old placement.
	EXPECT_EQ(set->matrixToWorld(), target);
	EXPECT_TRUE((set->get(0)->matrix() * set->get(1)->matrixToWorld()).isApprox(relative, 1e-12));
	EXPECT_TRUE((set->matrixToWorld() * set->matrixFromWorld()).isApprox(Eigen::Matrix4d::Identity(), 1e-12));
	// The world motion target·old⁻¹ applied to a point of frame 1.
	const Eigen::Matrix4d motion = target * fixturePlacement().inverse();
	EXPECT_LT((apply(set->get(1)->matrixToWorld(), {0.75, 1.25, 1.5}) - apply(motion, voxelOfFrame1)).norm(), 1e-9);

	// From-world routes through the same setter.
	set->setMatrixFromWorld(translation(1, 1, 1));
	EXPECT_EQ(emitted, 2);
	EXPECT_TRUE(set->matrixToWorld().isApprox(translation(-1, -1, -1), 1e-12));
	EXPECT_TRUE((set->get(0)->matrix() * set->get(1)->matrixToWorld()).isApprox(relative, 1e-12));

	// The same matrix again changes nothing; a singular one is refused.
	set->setMatrix(set->matrixToWorld());
	// The capture starts after the repeated matrix was set, so the single error expected below
	// belongs to the zero matrix. The counter staying at 2 covers both calls.
	Log::ScopedCapture capture;
	set->setMatrixToWorld(Eigen::Matrix4d::Zero());
	EXPECT_EQ(emitted, 2);
	EXPECT_TRUE(set->matrixToWorld().isApprox(translation(-1, -1, -1), 1e-12));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"SharedImageSet::setMatrix: the matrix is not an invertible affine matrix"});
}

TEST(SharedImageSet, AFrameHeldTwiceMovesOnce)
{
	SharedImageSet set;
	std::shared_ptr<SharedImage> image = frame(translation(1, 0, 0));
	set.add(image);
	set.add(image);
	// Going from x = 1 to x = 3 is a motion of +2. Applied once for each of the two entries, it
	// would leave the image at x = 5.
	set.setMatrixToWorld(translation(3, 0, 0));
	EXPECT_EQ(image->matrixToWorld(), translation(3, 0, 0));
}

TEST(SharedImageSet, BoundsHoldTheCornersOfEveryFrame)
{
	SharedImageSet set;
	set.add(frame(fixturePlacement()));
	// Ten voxels of 1 mm and four of 2 mm give half extents of 5 and 4 mm, so around x = 100 the
	// frame spans 95 to 105 in x and -4 to 4 in y.
	ImageDescriptor flat(PixelType::UnsignedByte, 10, 4, 1, 1);
	flat.setSpacing(Eigen::Vector3d(1.0, 2.0, 50.0), true);
	set.add(frame(translation(100.0, 0.0, 0.0), flat));

	Geometry::AlignedBox expected;
	// Half the extents of the fixture: 4·0.5/2 = 1, 3·1.25/2 = 1.875 and 2·3/2 = 3. These are the
	// outer voxel faces; the outermost voxel centre in x is at 0.75.
	for (double x : {-1.0, 1.0})
		for (double y : {-1.875, 1.875})
			for (double z : {-3.0, 3.0})
				expected.addPoint(apply(fixturePlacement(), {x, y, z}));
	// The single-slice frame lies in its z = 0 plane: its 50 mm slice thickness adds nothing.
	expected.addPoint({95.0, -4.0, 0.0});
	expected.addPoint({105.0, 4.0, 0.0});

	const Geometry::AlignedBox box = set.bounds();
	EXPECT_LT((box.min() - expected.min()).norm(), 1e-12);
	EXPECT_LT((box.max() - expected.max()).norm(), 1e-12);
	// If the slice thickness counted, the flat frame would reach z = 25, while the rotated fixture
	// ends below z = 9.
	EXPECT_EQ(box.max().z(), expected.max().z());
}

TEST(SharedImageSet, IndexMinusOneIsTheFocusedFrameOrFrameZero)
{
	std::unique_ptr<SharedImageSet> set = twoFrames();
	EXPECT_EQ(set->get(-1), set->get(0));
	set->setFocus(1);
	EXPECT_EQ(set->get(-1), set->get(1));
	EXPECT_EQ(set->getShared(-1).get(), set->get(1));
	EXPECT_EQ(set->mem(-1), set->get(1)->mem());
	set->setFocus(5); // out of range: frame 0 again
	EXPECT_EQ(set->get(-1), set->get(0));
	// The fallback belongs to -1 alone; other indices outside the set give null.
	EXPECT_EQ(set->get(2), nullptr);
	EXPECT_EQ(set->get(-2), nullptr);

	std::shared_ptr<SharedImage> taken = set->remove(0);
	ASSERT_NE(taken, nullptr);
	EXPECT_EQ(set->size(), 1);
	// The former frame 1 has moved up to index 0, so the set now reports its placement.
	EXPECT_EQ(set->matrixToWorld(), translation(100, 0, 0));
	EXPECT_EQ(set->remove(3), nullptr);
	set->clear();
	EXPECT_EQ(set->size(), 0);
}

TEST(SharedImageSet, DeformationsAndMasksAttachPerFrameOrToAll)
{
	std::unique_ptr<SharedImageSet> set = twoFrames();
	auto field = std::make_shared<Field>();
	// Without an index the field goes to each frame, and both frames hold the same object.
	EXPECT_TRUE(set->setDeformation(field));
	EXPECT_EQ(set->deformation(0), field);
	EXPECT_EQ(set->deformation(1), field);
	EXPECT_TRUE(set->setDeformation(nullptr, 1));
	EXPECT_EQ(set->deformation(1), nullptr);
	// When reading, -1 means the focused frame or else frame 0. No focus is set here, so the field
	// of frame 0 comes back, although frame 1 has just lost its own.
	EXPECT_EQ(set->deformation(-1), field);

	auto region = std::make_shared<Region>();
	EXPECT_TRUE(set->setMask(region, 1));
	EXPECT_EQ(set->mask(0), nullptr);
	EXPECT_EQ(set->mask(1), region);
	EXPECT_TRUE(set->setMask(nullptr));
	EXPECT_EQ(set->mask(1), nullptr);

	Log::ScopedCapture capture;
	EXPECT_FALSE(set->setDeformation(field, 2));
	EXPECT_FALSE(set->setMask(region, -3));
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"SharedImageSet::setDeformation: no frame 2 in a set of 2",
									"SharedImageSet::setMask: no frame -3 in a set of 2"}));
}

TEST(SharedImageSet, CopiesAndClonesAreDeep)
{
	std::unique_ptr<SharedImageSet> set = twoFrames();
	set->setModality(Data::CTModality);
	set->components().add(std::make_unique<Tag>("kept"));
	auto field = std::make_shared<Field>();
	set->setDeformation(field, 1);
	set->setFocus(1);
	element(*set, 1) = 3.0f;

	// The copy constructor and both clone variants must give the same result, so all three go
	// through the same checks.
	std::vector<std::unique_ptr<SharedImageSet>> copies;
	copies.push_back(std::make_unique<SharedImageSet>(*set));
	copies.push_back(set->clone());
	copies.push_back(set->clone(CloneOptions::MemoryOnly));
	for (const std::unique_ptr<SharedImageSet>& copy : copies)
	{
		ASSERT_NE(copy, nullptr);
		EXPECT_EQ(copy->name(), "frames");
		EXPECT_EQ(copy->modality(), Data::CTModality);
		EXPECT_EQ(copy->size(), 2);
		EXPECT_EQ(copy->focus(), 1);
		ASSERT_NE(copy->components().get<Tag>(), nullptr);
		EXPECT_NE(copy->components().get<Tag>(), set->components().get<Tag>());
		EXPECT_EQ(copy->components().get<Tag>()->text, "kept");
		// Deformations are the exception to the deep copy: the copy refers to the same object as
		// the source.
		EXPECT_EQ(copy->deformation(1), field);
		for (int i = 0; i < 2; ++i)
		{
			EXPECT_NE(copy->get(i), set->get(i));
			EXPECT_EQ(copy->get(i)->matrixToWorld(), set->get(i)->matrixToWorld());
		}
		EXPECT_EQ(element(*copy, 1), 3.0f);

		// These changes must stay inside this copy. A leak into the source shows after the loop,
		// and one into another copy shows in the next pass, because all copies were made before
		// the first change.
		element(*copy, 1) = -1.0f;
		copy->setMatrixToWorld(Eigen::Matrix4d::Identity());
		copy->components().get<Tag>()->text = "changed";
	}
	EXPECT_EQ(element(*set, 1), 3.0f);
	EXPECT_EQ(set->matrixToWorld(), fixturePlacement());
	EXPECT_EQ(set->components().get<Tag>()->text, "kept");
}

TEST(SharedImageSet, CloneWithoutImagesKeepsTheDataParts)
{
	std::unique_ptr<SharedImageSet> set = twoFrames();
	set->setModality(Data::LabelMapModality);
	set->components().add(std::make_unique<Tag>("labels"));
	set->setFocus(1);

	std::unique_ptr<SharedImageSet> empty = set->clone(CloneOptions::NoImages);
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty->size(), 0);
	// The source has its focus on frame 1, but an index into no frames would be meaningless, so
	// the clone starts at -1.
	EXPECT_EQ(empty->focus(), -1);
	EXPECT_EQ(empty->name(), "frames");
	EXPECT_EQ(empty->modality(), Data::LabelMapModality);
	ASSERT_NE(empty->components().get<Tag>(), nullptr);
	EXPECT_EQ(empty->components().get<Tag>()->text, "labels");
	// The copied component list must point back to the clone; still naming the source as owner, it
	// would refer to the wrong set.
	EXPECT_EQ(empty->components().owner(), empty.get());
	EXPECT_EQ(set->size(), 2);
}

TEST(SharedImageSet, AssignmentCopiesDeeplyAndAnnouncesThePlacementOnce)
{
	std::unique_ptr<SharedImageSet> source = twoFrames();
	element(*source, 0) = 8.0f;
	SharedImageSet target;
	target.add(frame(translation(0, 0, 1)));
	// A frame the target gives up may live on elsewhere: it stays where it was.
	const std::shared_ptr<SharedImage> replaced = target.getShared(0);
	SharedImageSet sharing;
	sharing.add(replaced);
	int emitted = 0;
	target.signalTransformationChanged.connect([&](const Data*) { ++emitted; });

	target = *source;
	// Two frames replaced one, yet the change of placement is announced a single time.
	EXPECT_EQ(emitted, 1);
	EXPECT_EQ(target.size(), 2);
	EXPECT_EQ(target.name(), "frames");
	EXPECT_EQ(target.matrixToWorld(), fixturePlacement());
	EXPECT_NE(target.get(0), source->get(0));
	EXPECT_EQ(element(target, 0), 8.0f);
	element(target, 0) = 0.0f;
	EXPECT_EQ(element(*source, 0), 8.0f);
	// The source's frames were not moved by the assignment.
	EXPECT_EQ(source->matrixToWorld(), fixturePlacement());
	EXPECT_EQ(replaced->matrixToWorld(), translation(0, 0, 1));
	EXPECT_EQ(sharing.matrixToWorld(), translation(0, 0, 1));
}

TEST(SharedImageSet, AnAssignmentEndsWhereAReceiverDeletesTheSet)
{
	std::unique_ptr<SharedImageSet> source = twoFrames();
	source->components().add(std::make_unique<Tag>("labels"));
	// Gives the source a selection that differs from the target's, so that the assignment has a
	// selection change to announce, as the tag does for the components.
	source->setSelection(Selection({1}, 1));
	using Watch = std::function<void(SharedImageSet&, std::function<void()>)>;
	// Each row ties the deletion to another signal and so interrupts the assignment at another
	// step. The signals sit on different objects, hence a small connecting function for each.
	const std::vector<std::pair<const char*, Watch>> receivers = {
		{"components", [](SharedImageSet& set, std::function<void()> f) { set.components().signalChanged.connect(std::move(f)); }},
		{"selection", [](SharedImageSet& set, std::function<void()> f) { set.signalSelectionChanged.connect(std::move(f)); }},
	};
	for (const auto& [name, watch] : receivers)
	{
		SCOPED_TRACE(name);
		auto target = std::make_unique<SharedImageSet>();
		target->add(frame(translation(0, 0, 1)));
		// The counters live outside the set, so they can still be read after its deletion.
		int deleted = 0, moved = 0;
		target->signalDeleted.connect([&](const Data*) { ++deleted; });
		target->signalTransformationChanged.connect([&](const Data*) { ++moved; });
		// The receiver destroys the target while its own operator= is still running. After the
		// signal returns, the assignment must not touch a member again.
		watch(*target, [&] { target.reset(); });
		// The reference dangles once the receiver has run, so nothing uses it after the
		// assignment; the checks look at the empty pointer and the counters.
		SharedImageSet& assigned = *target;
		assigned = *source;
		EXPECT_EQ(target, nullptr);
		EXPECT_EQ(deleted, 1);
		EXPECT_EQ(moved, 0);
	}
	EXPECT_EQ(source->size(), 2);
}

TEST(SharedImageSet, AnAssignmentReadsNothingOfASourceThatAReceiverDeletes)
{
	auto source = twoFrames();
	source->components().add(std::make_unique<Tag>("labels"));
	source->setSelection(Selection({1}, 1));
	SharedImageSet target;
	target.add(frame(translation(0, 0, 1)));
	int moved = 0;
	target.signalTransformationChanged.connect([&](const Data*) { ++moved; });
	// The source goes as soon as the target announces its new components.
	target.components().signalChanged.connect([&] { source.reset(); });

	// When the components signal fires, the assignment must already hold its own copies of the
	// frames and the selection, because reading the source afterwards would touch a destroyed
	// object.
	target = *source;
	EXPECT_EQ(source, nullptr);
	EXPECT_EQ(target.size(), 2);
	EXPECT_EQ(target.matrixToWorld(), fixturePlacement());
	EXPECT_EQ(target.selection().selectedIndices(), std::vector<int>{1});
	// setFocus was not called on either set: the focus of 1 arrives with the selection.
	EXPECT_EQ(target.focus(), 1);
	ASSERT_NE(target.components().get<Tag>(), nullptr);
	EXPECT_EQ(target.components().get<Tag>()->text, "labels");
	EXPECT_EQ(moved, 1);
}

TEST(SharedImageSet, DeletionIsAnnouncedOnceWhileTheFramesAreStillThere)
{
	auto set = twoFrames();
	int announced = 0;
	// Starts at -1 so that a receiver that never ran cannot be mistaken for one that saw an empty
	// set.
	int framesSeen = -1;
	set->signalDeleted.connect([&](const Data* data) {
		++announced;
		// The cast and the call need the SharedImageSet part to be alive, so the signal has to be
		// sent before the set's members are destroyed.
		framesSeen = static_cast<const SharedImageSet*>(data)->size();
	});
	set.reset();
	EXPECT_EQ(announced, 1);
	EXPECT_EQ(framesSeen, 2);
}
