#include "TestComponents.h"

#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/UnrestoredDataComponents.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
using Testing::AlphaComponent;
using Testing::DerivedAlphaComponent;
using Testing::ParentAwareComponent;
using Testing::PlainData;

TEST(DataComponentList, AddAppendsOrAssignsAndDrops)
{
	PlainData data;
	DataComponentList& list = data.components();
	int changes = 0;
	list.signalChanged.connect([&] { ++changes; });

	EXPECT_EQ(list.add(std::unique_ptr<AlphaComponent>()), nullptr);
	EXPECT_EQ(changes, 0);

	AlphaComponent* first = list.add(std::make_unique<AlphaComponent>(0.5));
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(changes, 1);

	// Same dynamic type: assigned into the present one, which is returned; no list signal.
	int parameterChanges = 0;
	first->signalParametersChanged.connect([&] { ++parameterChanges; });
	AlphaComponent* again = list.add(std::make_unique<AlphaComponent>(0.125));
	EXPECT_EQ(again, first);
	EXPECT_EQ(first->alpha.value(), 0.125);
	EXPECT_EQ(parameterChanges, 1);
	EXPECT_EQ(list.size(), 1u);
	EXPECT_EQ(changes, 1);

	// A derived type is another type: appended, and lookups keep the two apart.
	DerivedAlphaComponent* derived = list.add(std::make_unique<DerivedAlphaComponent>());
	ASSERT_NE(derived, nullptr);
	EXPECT_EQ(list.size(), 2u);
	EXPECT_EQ(list.get<AlphaComponent>(), first);
	EXPECT_EQ(list.get<DerivedAlphaComponent>(), derived);
	EXPECT_EQ(list.getById("TestDerivedAlpha"), derived);
	EXPECT_EQ(changes, 2);

	// The parent interface learns its data object.
	auto* aware = list.add(std::make_unique<ParentAwareComponent>());
	EXPECT_EQ(aware->parentData(), &data);
	auto taken = list.take(aware);
	ASSERT_TRUE(taken);
	EXPECT_EQ(static_cast<ParentAwareComponent*>(taken.get())->parentData(), nullptr);
	EXPECT_FALSE(list.remove(aware));
	EXPECT_EQ(changes, 4);
}

TEST(DataComponentList, AnAdditionWhoseAnnouncementDeletesTheListReadsNothingOfIt)
{
	for (const bool created : {false, true})
	{
		auto data = std::make_unique<PlainData>();
		data->components().signalChanged.connect([&] { data.reset(); });
		if (created)
			data->components().getOrCreate<AlphaComponent>();
		else
			data->components().add(std::make_unique<AlphaComponent>(0.5));
		EXPECT_EQ(data, nullptr) << created;
	}
}

// A receiver of the list's change (a new component) or of the present component's assignment
// may take that component out or delete the list with its owner: the caller is then given null,
// never the component that went.
TEST(DataComponentList, AnAdditionGivesNoComponentThatWentWithItsAnnouncement)
{
	for (const bool present : {false, true})
		for (const bool deleteData : {false, true})
		{
			SCOPED_TRACE(std::string(present ? "assigned" : "appended") + (deleteData ? ", data deleted" : ", taken out"));
			auto data = std::make_unique<PlainData>();
			DataComponentList* list = &data->components();
			const auto drop = [&] {
				if (deleteData)
					data.reset();
				else
					list->remove<AlphaComponent>();
			};
			if (present)
				list->add(std::make_unique<AlphaComponent>(0.5))->alpha.signalValueChanged.connect(drop);
			else
				list->signalChanged.connect(drop);
			AlphaComponent* typed = list->add(std::make_unique<AlphaComponent>(0.25));
			EXPECT_EQ(typed, nullptr);
			EXPECT_EQ(data == nullptr, deleteData);
			if (deleteData)
				continue;
			// The untyped addition too.
			if (present)
				list->add(std::make_unique<AlphaComponent>(0.5))->alpha.signalValueChanged.connect(drop);
			EXPECT_EQ(list->add(std::unique_ptr<DataComponentBase>(std::make_unique<AlphaComponent>(0.125))), nullptr);
		}
}

TEST(DataComponentList, GetOrCreateCreatesOnce)
{
	DataComponentList list;
	int changes = 0;
	list.signalChanged.connect([&] { ++changes; });
	AlphaComponent* created = list.getOrCreate<AlphaComponent>();
	ASSERT_NE(created, nullptr);
	EXPECT_EQ(created->alpha.value(), 1.0);
	EXPECT_EQ(list.getOrCreate<AlphaComponent>(), created);
	EXPECT_EQ(list.size(), 1u);
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(list.get<DerivedAlphaComponent>(), nullptr);
}

// A receiver of the new component may take it out, once or every time, or delete the list with
// its owner: the caller gets what the list carries afterwards, never the component that went.
TEST(DataComponentList, GetOrCreateGivesWhatTheListCarriesAfterTheAnnouncement)
{
	for (const int takeOuts : {1, 2})
	{
		DataComponentList list;
		int taken = 0;
		list.signalChanged.connect([&] {
			if (taken < takeOuts && list.get<AlphaComponent>())
			{
				++taken;
				list.remove<AlphaComponent>();
			}
		});
		AlphaComponent* result = list.getOrCreate<AlphaComponent>();
		EXPECT_EQ(result, list.get<AlphaComponent>()) << takeOuts;
		EXPECT_EQ(result != nullptr, takeOuts == 1) << takeOuts;
	}
	auto data = std::make_unique<PlainData>();
	data->components().signalChanged.connect([&] { data.reset(); });
	EXPECT_EQ(data->components().getOrCreate<AlphaComponent>(), nullptr);
	EXPECT_EQ(data, nullptr);
}

TEST(DataComponent, CloneAssignEquals)
{
	AlphaComponent a(0.5);
	std::unique_ptr<DataComponentBase> clone = a.clone();
	ASSERT_NE(dynamic_cast<AlphaComponent*>(clone.get()), nullptr);
	EXPECT_TRUE(clone->equals(a));
	a.alpha.setValue(0.25);
	EXPECT_FALSE(clone->equals(a));
	// The clone's parameter is its own: registered with the clone, not with the source.
	EXPECT_EQ(clone->parameter("alpha"), &static_cast<AlphaComponent&>(*clone).alpha);
	EXPECT_TRUE(clone->assign(a));
	EXPECT_TRUE(clone->equals(a));

	ParentAwareComponent other;
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(clone->assign(other));
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot assign data component 'TestParentAware' to 'TestAlpha': the types differ."});
	}
	EXPECT_FALSE(clone->equals(other));
	EXPECT_FALSE(other.equals(*clone));

	// Without operator==, equality compares the configurations.
	ParentAwareComponent same;
	EXPECT_TRUE(other.equals(same));
	same.label.setValue("changed");
	EXPECT_FALSE(other.equals(same));
	std::unique_ptr<ParentAwareComponent> derivedClone = same.cloneDerived();
	EXPECT_EQ(derivedClone->label.value(), "changed");
}

TEST(DataComponentFactory, RefusesDuplicatesAndCreatesById)
{
	DataComponentFactory& factory = DataComponentFactory::get();
	EXPECT_EQ(&factory, &DataComponentFactory::get());
	ASSERT_TRUE(factory.registerComponent("TestAlpha", [] { return std::make_unique<AlphaComponent>(); }));
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(factory.registerComponent("TestAlpha", [] { return std::make_unique<DerivedAlphaComponent>(); }));
		EXPECT_FALSE(factory.registerComponent("", [] { return std::make_unique<AlphaComponent>(); }));
		EXPECT_FALSE(factory.registerComponent("TestNull", nullptr));
		const auto texts = capture.texts(Log::Error);
		ASSERT_EQ(texts.size(), 3u);
		EXPECT_EQ(texts[0], "Data component 'TestAlpha' is already registered.");
	}
	auto created = factory.create("TestAlpha");
	ASSERT_NE(created, nullptr);
	EXPECT_EQ(typeid(*created), typeid(AlphaComponent));  // the first registration stayed
	EXPECT_EQ(factory.create("NoSuchComponent"), nullptr);
	EXPECT_TRUE(factory.unregisterComponent("TestAlpha"));
	EXPECT_FALSE(factory.isRegistered("TestAlpha"));
}

TEST(DataComponentList, ConfigurationRoundTripKeepsUnknownIds)
{
	DataComponentFactory& factory = DataComponentFactory::get();
	ASSERT_TRUE(factory.registerComponent("TestAlpha", [] { return std::make_unique<AlphaComponent>(); }));

	Properties saved("DataComponents");
	{
		DataComponentList list;
		list.add(std::make_unique<AlphaComponent>(0.375));
		list.configuration(&saved);
	}
	// A component of an unregistered kind, as an older or foreign file would carry.
	Properties* legacy = saved.addSubProperties("SpineDataDisplayOptions");
	legacy->setParam("showPlanes", true);
	Properties* second = saved.addSubProperties("OtherUnknown");
	second->setParam("x", 3);

	PlainData data;
	int changes = 0;
	data.components().signalChanged.connect([&] { ++changes; });
	data.components().configure(&saved);
	EXPECT_EQ(changes, 1);
	auto* alpha = data.components().get<AlphaComponent>();
	ASSERT_NE(alpha, nullptr);
	EXPECT_EQ(alpha->alpha.value(), 0.375);
	auto* unrestored = data.components().get<UnrestoredDataComponents>();
	ASSERT_NE(unrestored, nullptr);
	ASSERT_EQ(unrestored->pairs().size(), 2u);
	EXPECT_EQ(unrestored->pairs()[0].first, "SpineDataDisplayOptions");
	EXPECT_EQ(unrestored->pairs()[0].second.optionalParam<bool>("showPlanes"), true);
	EXPECT_EQ(unrestored->pairs()[1].first, "OtherUnknown");

	// Reading again configures what is there: nothing is duplicated.
	data.components().configure(&saved);
	EXPECT_EQ(data.components().size(), 2u);
	EXPECT_EQ(unrestored->pairs().size(), 2u);

	// Saving writes the unknown blocks back under their own names.
	Properties resaved("DataComponents");
	data.components().configuration(&resaved);
	EXPECT_EQ(resaved.numSubProperties(), 3u);
	ASSERT_NE(resaved.subProperties("SpineDataDisplayOptions"), nullptr);
	EXPECT_EQ(resaved.subProperties("SpineDataDisplayOptions")->optionalParam<bool>("showPlanes"), true);
	EXPECT_NE(resaved.subProperties("OtherUnknown"), nullptr);
	EXPECT_EQ(resaved.subPropertiesAll("TestAlpha").size(), 1u);
	EXPECT_EQ(resaved.subProperties("UnrestoredDataComponents"), nullptr);
	// Writing twice into the same block does not duplicate anything.
	data.components().configuration(&resaved);
	EXPECT_EQ(resaved.numSubProperties(), 3u);

	// Removing a pair keeps the order of the others.
	EXPECT_TRUE(unrestored->remove("SpineDataDisplayOptions"));
	EXPECT_FALSE(unrestored->remove("SpineDataDisplayOptions"));
	ASSERT_EQ(unrestored->pairs().size(), 1u);
	EXPECT_EQ(unrestored->pairs()[0].first, "OtherUnknown");

	EXPECT_TRUE(factory.unregisterComponent("TestAlpha"));
}

TEST(DataComponentList, AnUnknownBlockNamedLikeTheKeeperIsKeptToo)
{
	// A foreign block that happens to carry the keeper's own name is as unknown as any other.
	Properties saved("DataComponents");
	saved.addSubProperties("OtherUnknown")->setParam("x", 3);
	saved.addSubProperties("UnrestoredDataComponents")->setParam("y", 4);
	PlainData data;
	data.components().configure(&saved);
	Properties resaved("DataComponents");
	data.components().configuration(&resaved);
	ASSERT_NE(resaved.subProperties("OtherUnknown"), nullptr);
	ASSERT_NE(resaved.subProperties("UnrestoredDataComponents"), nullptr);
	EXPECT_EQ(resaved.subProperties("UnrestoredDataComponents")->optionalParam<int>("y"), 4);
}

TEST(DataComponentList, AReadWhoseComponentChangeDeletesTheListEndsThere)
{
	// The present component announces its new settings while later blocks wait to be read.
	Properties saved("DataComponents");
	saved.addSubProperties("TestAlpha")->setParam("alpha", 2.0);
	saved.addSubProperties("OtherUnknown")->setParam("x", 3);
	auto data = std::make_unique<PlainData>();
	AlphaComponent* alpha = data->components().add(std::make_unique<AlphaComponent>(0.5));
	alpha->signalParametersChanged.connect([&] { data.reset(); });
	data->components().configure(&saved);
	EXPECT_EQ(data, nullptr);
}

TEST(DataComponentList, AssignReplacesWithClones)
{
	DataComponentList source;
	source.add(std::make_unique<AlphaComponent>(0.5));
	DataComponentList target;
	target.add(std::make_unique<DerivedAlphaComponent>());
	int changes = 0;
	target.signalChanged.connect([&] { ++changes; });
	target.assign(source);
	EXPECT_EQ(changes, 1);
	ASSERT_EQ(target.size(), 1u);
	EXPECT_EQ(target.get<DerivedAlphaComponent>(), nullptr);
	EXPECT_NE(target.get<AlphaComponent>(), source.get<AlphaComponent>());
	EXPECT_TRUE(target.equals(source));
	target.assign(target);
	EXPECT_EQ(target.size(), 1u);
	target.clear();
	EXPECT_TRUE(target.empty());
	EXPECT_EQ(changes, 2);
}
}
}
