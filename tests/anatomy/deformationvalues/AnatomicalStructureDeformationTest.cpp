/*
 * Checks the value semantics of the two deformation types: what construction yields, that copies
 * are independent, and what a source holds after a move. The structure-level test starts from an
 * object with one part of each kind, so one total over the five maps shows whether parts were
 * kept, released or merged. The pointwise test follows the optional displacement list through the
 * same operations. Several checks read moved-from objects on purpose, because their state is part
 * of the contract being tested.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"

#include <gtest/gtest.h>

using namespace Kestrion;

namespace
{
using Displacements = std::vector<Eigen::Vector3d>;

// Puts one entry into each of the five maps, so partCount gives 5. A bare operator[] is enough to
// add a part, since it inserts a default-constructed value.
AnatomicalStructureDeformation filled()
{
	AnatomicalStructureDeformation d(ScaledIso3(Eigen::Vector3d(1, 2, 3)));
	d.linearPart().translation() = Eigen::Vector3d(0, 0, 1);
	d.meshDeformations()["Liver"] = AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), Displacements{{1, 0, 0}});
	d.pointCloudDeformations()["Cloud"];
	d.graphDeformations()["Vessels"];
	d.splineDeformations()["Centerline"];
	d.keypointDeformations()["Tip"] = {Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0, 2, 0)};
	return d;
}

size_t partCount(const AnatomicalStructureDeformation& d)
{
	return d.meshDeformations().size() + d.pointCloudDeformations().size() + d.graphDeformations().size() +
		   d.splineDeformations().size() + d.keypointDeformations().size();
}
}

TEST(AnatomicalStructureDeformation, ConstructionCopyAndMove)
{
	const AnatomicalStructureDeformation identity;
	EXPECT_FALSE(identity.linearPart().center());
	EXPECT_TRUE(identity.linearPart().toMatrix().isIdentity());
	EXPECT_EQ(partCount(identity), 0u);

	AnatomicalStructureDeformation original = filled();
	AnatomicalStructureDeformation copy(original);
	// The write goes through the copy's own vector; if the two objects shared storage, the
	// original's (1, 0, 0) would become (9, 9, 9).
	copy.meshDeformations()["Liver"].nonlinearPart()->front() = Eigen::Vector3d(9, 9, 9);
	copy.keypointDeformations().clear();
	EXPECT_EQ(original.meshDeformations().at("Liver").nonlinearPart()->front(), Eigen::Vector3d(1, 0, 0)) << "copy is deep";
	EXPECT_EQ(original.keypointDeformations().size(), 1u);

	// Going through a reference makes source and target of the assignment the same object.
	const AnatomicalStructureDeformation& alias = original;
	original = alias;
	EXPECT_EQ(partCount(original), 5u) << "self-assignment keeps the value";

	// A move empties the source's maps but leaves its linear part readable, so centre and
	// translation can still be compared afterwards.
	AnatomicalStructureDeformation moved(std::move(original));
	EXPECT_EQ(partCount(moved), 5u);
	EXPECT_EQ(partCount(original), 0u);
	EXPECT_EQ(original.linearPart().center(), moved.linearPart().center()) << "the source keeps its linear part";
	EXPECT_EQ(original.linearPart().translation(), Eigen::Vector3d(0, 0, 1));

	AnatomicalStructureDeformation target = filled();
	// The target now has six parts and the source will have one. A result of 1 shows that
	// assignment replaces the maps; merging them would leave seven.
	target.meshDeformations()["Kidney"];
	AnatomicalStructureDeformation source;
	source.keypointDeformations()["Apex"] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()};
	target = std::move(source);
	EXPECT_EQ(partCount(target), 1u) << "the target's previous parts are released";
	EXPECT_FALSE(target.linearPart().center());
	EXPECT_EQ(partCount(source), 0u);

	AnatomicalStructureDeformation& self = moved;
	moved = std::move(self);
	EXPECT_EQ(partCount(moved), 5u) << "self move-assignment is a no-op";
}

TEST(AnatomicalStructurePointwiseDeformation, ConstructionCopyAndMove)
{
	const AnatomicalStructurePointwiseDeformation identity;
	EXPECT_FALSE(identity.linearPart().center());
	EXPECT_FALSE(identity.nonlinearPart());

	const AnatomicalStructurePointwiseDeformation centred(Eigen::Vector3d(4, 5, 6));
	ASSERT_TRUE(centred.linearPart().center());
	EXPECT_EQ(*centred.linearPart().center(), Eigen::Vector3d(4, 5, 6));
	EXPECT_EQ(centred.linearPart() * Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(1, 1, 1)) << "a centre, not a translation";
	EXPECT_FALSE(centred.nonlinearPart());

	AnatomicalStructurePointwiseDeformation withDisplacements(ScaledIso3::identity(), Displacements{{1, 2, 3}, {4, 5, 6}});
	AnatomicalStructurePointwiseDeformation moved(std::move(withDisplacements));
	EXPECT_EQ(moved.nonlinearPart()->size(), 2u);
	// Presence and size are separate questions after a move: the optional still holds a vector,
	// but that vector has no elements. Code that indexes displacements must not rely on presence
	// alone.
	ASSERT_TRUE(withDisplacements.nonlinearPart()) << "a moved-from value keeps a present nonlinear part";
	EXPECT_TRUE(withDisplacements.nonlinearPart()->empty());

	AnatomicalStructurePointwiseDeformation assigned(ScaledIso3::identity(), Displacements{{0, 0, 1}});
	assigned = moved;
	EXPECT_EQ(assigned.nonlinearPart(), moved.nonlinearPart());
	assigned = identity;
	EXPECT_FALSE(assigned.nonlinearPart()) << "assigning a value without displacements empties them";

	AnatomicalStructurePointwiseDeformation target(ScaledIso3::identity(), Displacements{{7, 7, 7}});
	target = std::move(moved);
	EXPECT_EQ(target.nonlinearPart()->size(), 2u);
	EXPECT_TRUE(moved.nonlinearPart() && moved.nonlinearPart()->empty());
}
