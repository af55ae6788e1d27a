/*
 * Pins down how mode indices map to deformation keys and back, and how a structure's modes are
 * counted. Structures with hand-filled deformations show that recognising a model and counting its
 * modes follow different rules.
 */
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
TEST(LinearShapeModel, ModeKeysReadBackOnlyInTheirOwnForm)
{
	EXPECT_EQ(LinearShapeModel::modeKey(0), "pca_0");
	EXPECT_EQ(LinearShapeModel::modeKey(12), "pca_12");
	// Each rejected key gives -1: "pca_01" is not what modeKey(1) writes, and 99999999999 exceeds
	// a 32-bit int.
	const std::pair<const char*, int> cases[] = {{"pca_0", 0}, {"pca_10", 10}, {"pca_", -1}, {"pca_01", -1}, {"pca_-1", -1},
		{"pca_1x", -1}, {"PCA_1", -1}, {"pca_99999999999", -1}, {"singular_value", -1}};
	for (const auto& [key, index] : cases)
		EXPECT_EQ(LinearShapeModel::modeIndex(key), index) << key;
}

TEST(LinearShapeModel, ModelsAreRecognisedByAnyModeKeyModesCountedWithoutGaps)
{
	GenericASC collection;
	collection.addAnatomicalStructure(ShapeModelFixtures::modelStructure("plain", 0));
	EXPECT_FALSE(LinearShapeModel::isShapeModel(collection));
	// Text order puts pca_10 before pca_2; the count follows the indices.
	auto structure = ShapeModelFixtures::modelStructure("A", 3);
	structure->deformations()["pca_10"].set(AnatomicalStructureDeformation());
	structure->deformations()["other"].set(AnatomicalStructureDeformation());
	EXPECT_EQ(LinearShapeModel::modeCount(*structure), 3);
	collection.addAnatomicalStructure(std::move(structure));
	EXPECT_TRUE(LinearShapeModel::isShapeModel(collection));
	// The collection passes because of "A" alone; "plain", at index 0, still has no modes of its
	// own.
	EXPECT_FALSE(LinearShapeModel::hasModes(collection.anatomicalStructure(0)));

	GenericASC onlyGaps;
	auto gapped = std::make_unique<GenericAnatomicalStructure>("B");
	gapped->deformations()["pca_1"].set(AnatomicalStructureDeformation());
	// Counting starts at pca_0, so a lone pca_1 counts as zero modes yet is enough for
	// isShapeModel.
	EXPECT_EQ(LinearShapeModel::modeCount(*gapped), 0);
	onlyGaps.addAnatomicalStructure(std::move(gapped));
	EXPECT_TRUE(LinearShapeModel::isShapeModel(onlyGaps));
}
}
}
