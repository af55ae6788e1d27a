/*
 * Tests a registry of named items on its own and then as the source from which a factory builds
 * anatomical structures. The registry tests fill local registries with instance-counting items, so
 * ownership can be read from a counter. The factory test works on the shared singleton instead,
 * which is the registry the factory searches, and empties it at the end. Log captures opened
 * around the calls under test show which lookups are reported and at what level.
 */
#include "StructureFixtures.h"

#include "anatomy/structures/AnatomicalStructureFactory.h"
#include "anatomy/structures/AnatomicalStructureRegistry.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;
using AnatomyPlugin::Registry;

namespace
{
/// Counts its instances, so tests can see when the registry deletes an item.
struct Item
{
	// The counter is held by reference, so it must be declared before the registry that owns the
	// items: locals are destroyed in reverse order, and the items still decrement it then.
	explicit Item(int& alive)
		: alive(alive)
	{
		++alive;
	}
	~Item() { --alive; }
	int& alive;
};

AnatomyPlugin::Registry<AnatomicalStructure>& structureRegistry()
{
	return AnatomyPlugin::Singleton<AnatomyPlugin::Registry<AnatomicalStructure>>::instance();
}
}

TEST(Registry, SecondRegistrationIsRefusedAndDeleted)
{
	int alive = 0;
	Registry<Item> registry;
	auto first = std::make_unique<Item>(alive);
	// Taken before the move empties the unique_ptr; it is used below to recognise the item that
	// stayed.
	Item* kept = first.get();
	EXPECT_TRUE(registry.registerItem("a", std::move(first)));
	Log::ScopedCapture capture;
	EXPECT_FALSE(registry.registerItem("a", std::make_unique<Item>(alive)));
	// Building the second item raised the count to 2, so 1 means the refused item is already
	// deleted.
	EXPECT_EQ(alive, 1);
	EXPECT_EQ(registry.getItem("a"), kept);
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].level, Log::Error);
	EXPECT_EQ(records[0].category, "AnatomyPlugin.Registry");
	EXPECT_EQ(records[0].text, "Item 'a' already registered");
}

TEST(Registry, MissingNamesAreReported)
{
	int alive = 0;
	Registry<Item> registry;
	registry.registerItem("Name", std::make_unique<Item>(alive));
	Log::ScopedCapture capture;
	// The names differ in case alone, so this removes nothing. It leaves a Detail record, whereas
	// the failed getItem below logs an Error.
	registry.unregisterItem("name");
	EXPECT_TRUE(registry.hasItem("Name"));
	EXPECT_EQ(static_cast<const Registry<Item>&>(registry).getItem("name"), nullptr);
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].level, Log::Detail);
	EXPECT_EQ(records[0].text, "Item 'name' not registered");
	EXPECT_EQ(records[1].level, Log::Error);
	EXPECT_EQ(records[1].text, "name is not a registered item.");
}

TEST(Registry, EmptyNamesAndNullItemsAreRegistered)
{
	int alive = 0;
	Registry<Item> registry;
	EXPECT_TRUE(registry.registerItem("", std::make_unique<Item>(alive)));
	EXPECT_TRUE(registry.registerItem("null", nullptr));
	EXPECT_TRUE(registry.hasItem(""));
	EXPECT_TRUE(registry.hasItem("null"));
	Log::ScopedCapture capture;
	// A null item and an unknown name both give nullptr, but the unknown name is logged as an
	// error and the null item is not; hasItem tells them apart.
	EXPECT_EQ(registry.getItem("null"), nullptr);
	EXPECT_TRUE(capture.records().empty());
	auto names = registry.availableItems();
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"", "null"}));
	EXPECT_EQ(registry.getAllItems().size(), 2u);
}

TEST(Registry, CopiesShareAndMovesHandOver)
{
	int alive = 0;
	Registry<Item> registry;
	registry.registerItem("a", std::make_unique<Item>(alive));
	{
		Registry<Item> copy(registry);
		EXPECT_EQ(copy.getItem("a"), registry.getItem("a"));
		// This drops the original's share alone. The item lives until the copy goes out of scope,
		// and the count then falls to 0.
		registry.unregisterItem("a");
		EXPECT_EQ(alive, 1) << "the copy still holds the item";
	}
	EXPECT_EQ(alive, 0);

	registry.registerItem("b", std::make_unique<Item>(alive));
	Registry<Item> moved(std::move(registry));
	EXPECT_TRUE(moved.hasItem("b"));
	// Reading the moved-from registry is intended: the move has to leave it empty.
	EXPECT_TRUE(registry.availableItems().empty());
	Registry<Item> assigned;
	assigned = std::move(moved);
	EXPECT_TRUE(moved.availableItems().empty());
	Registry<Item>& same = assigned;
	// Self-assignment through the alias; it must not lose the contents.
	assigned = same;
	EXPECT_TRUE(assigned.hasItem("b"));
	assigned.unregisterAllItems();
	EXPECT_TRUE(assigned.availableItems().empty());
	EXPECT_EQ(alive, 0);
}

TEST(AnatomicalStructureFactory, ConstructsFreshStructuresOfTheRegisteredType)
{
	auto prototype = std::make_unique<GenericASC>();
	setKeypoint(*prototype, "content", {1, 1, 1});
	AnatomicalStructure* registered = prototype.get();
	structureRegistry().registerItem("kestrion.GenericASC", std::move(prototype));

	auto first = AnatomicalStructureFactory::constructBySerializationID("kestrion.GenericASC");
	auto second = AnatomicalStructureFactory::constructBySerializationID("kestrion.GenericASC");
	ASSERT_NE(dynamic_cast<GenericASC*>(first.get()), nullptr);
	EXPECT_NE(first.get(), registered);
	EXPECT_NE(first.get(), second.get());
	// The prototype holds a keypoint, so an empty result shows a newly constructed object and not
	// a copy of the prototype.
	EXPECT_TRUE(first->empty());

	Log::ScopedCapture capture;
	EXPECT_EQ(AnatomicalStructureFactory::constructBySerializationID("kestrion.genericasc"), nullptr);
	const auto records = capture.records();
	// One failed lookup gives two records: the registry's for the unknown name, then the
	// factory's.
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].category, "AnatomyPlugin.Registry");
	EXPECT_EQ(records[1].level, Log::Error);
	EXPECT_EQ(records[1].category, "AnatomicalPlugin.AnatomicalStructureFactory");
	EXPECT_EQ(records[1].text, "Failed to find registered AnatomicalStructure for type kestrion.genericasc");

	capture.clear();
	// The name is registered here, so the registry stays silent and the factory alone reports the
	// failure.
	structureRegistry().registerItem("null", nullptr);
	EXPECT_EQ(AnatomicalStructureFactory::constructBySerializationID("null"), nullptr);
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to find registered AnatomicalStructure for type null"});
	// The singleton outlives this test; entries left in it would make later registrations under
	// the same names fail.
	structureRegistry().unregisterAllItems();
}
