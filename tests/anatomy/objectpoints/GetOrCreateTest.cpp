/*
 * Checks that getOrCreate returns the first structure with an identifier, or appends a new one and
 * returns that. Appending emits a signal whose receivers may change or delete the collection
 * before getOrCreate returns. The result then has to be null and not a dangling pointer or another
 * structure.
 */
#include "anatomy/objectpoints/GetOrCreate.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Kestrion;

TEST(GetOrCreate, FindsTheFirstOrAppendsANewStructure)
{
	GenericASC collection;
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("twin"));
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("twin"));
	EXPECT_EQ(AnatomyPluginUtils::getOrCreate(collection, "twin"), &collection.anatomicalStructure(0));
	EXPECT_EQ(collection.numAnatomicalStructures(), 2);

	AnatomicalStructure* created = AnatomyPluginUtils::getOrCreate(collection, "Kestrion.Liver");
	ASSERT_EQ(collection.numAnatomicalStructures(), 3);
	EXPECT_EQ(created, &collection.anatomicalStructure(2));
	EXPECT_EQ(created->identifier(), "Kestrion.Liver");
	EXPECT_EQ(AnatomyPluginUtils::getOrCreate(collection, "Kestrion.Liver"), created);

	// Nothing can be created in this collection, so callers have to expect null.
	StructureFixtures::BareCollection refusing;
	EXPECT_EQ(AnatomyPluginUtils::getOrCreate(refusing, "anything"), nullptr);
}

TEST(GetOrCreate, AnswersWhatAReceiverOfTheAdditionLeft)
{
	// A receiver that took the new structure out and added another had that other one handed
	// back; one that deleted the collection had it read after its deletion (invalid reads under
	// valgrind).
	GenericASC collection;
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("Kestrion.Heart"));
	bool replace = true;
	collection.signalAnatomicalStructureAdded.connect([&](AnatomicalStructure* added) {
		// Adding the lung emits the same signal again. The exchange lets only the first call
		// through; without it the receiver would call itself without end.
		if (!std::exchange(replace, false))
			return;
		collection.takeAnatomicalStructure(added).reset();
		collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("Kestrion.Lung"));
	});
	// The new liver is already destroyed here. Heart and lung remain, and the lung must not be
	// returned merely because it is last.
	EXPECT_EQ(AnatomyPluginUtils::getOrCreate(collection, "Kestrion.Liver"), nullptr);
	ASSERT_EQ(collection.numAnatomicalStructures(), 2);
	EXPECT_EQ(collection.anatomicalStructure(1).identifier(), "Kestrion.Lung");

	auto deleted = std::make_unique<GenericASC>();
	// The collection dies during its own signal, so getOrCreate may not touch it once the addition
	// returns.
	deleted->signalAnatomicalStructureAdded.connect([&](AnatomicalStructure*) { deleted.reset(); });
	EXPECT_EQ(AnatomyPluginUtils::getOrCreate(*deleted, "Kestrion.Liver"), nullptr);
	EXPECT_FALSE(deleted);
}
