#include "anatomy/objectpoints/GetOrCreate.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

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

	StructureFixtures::BareCollection refusing;
	EXPECT_EQ(AnatomyPluginUtils::getOrCreate(refusing, "anything"), nullptr);
}
