/*
 * Checks how a deformation is converted between world coordinates and the local coordinates of an
 * owner matrix. The tests compare effects and not stored numbers: helpers evaluate the deformation
 * before and after conversion at sample points and compare where the points end up. The owners
 * range from similarities and a null pointer to matrices that are no similarity, which are
 * replaced by the nearest one with a warning. A last case checks that an overflowing conversion is
 * refused and its output kept.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/transform/TransformHelpers.h"
#include "tests/support/LogCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Kestrion;

namespace
{
using Displacements = std::vector<Eigen::Vector3d>;
using PointwiseMap = AnatomicalStructureDeformation::PointwiseMap;

// Sample i is paired with displacement i of a part, so the displacement lists in the fixture need
// at least as many entries as there are samples.
const Displacements kSamples = {{0, 0, 0}, {1, -2, 3}, {-4, 5, 0.5}};

Eigen::Matrix3d rotation(double angle, const Eigen::Vector3d& axis)
{
	// AngleAxisd needs a unit axis; normalising here lets callers pass an axis of another length,
	// such as (1, -1, 2).
	return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

Eigen::Matrix4d owner(const Eigen::Matrix3d& block, const Eigen::Vector3d& t)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = block;
	m.topRightCorner<3, 1>() = t;
	return m;
}

// Drops the fourth coordinate without dividing by it, which is correct as long as the last row of
// the matrix is (0, 0, 0, 1).
Eigen::Vector3d apply(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	return (m * p.homogeneous()).head<3>();
}

// The global part and the mesh part rotate about different axes and so do not commute: a
// conversion that composes them in the wrong order moves the sample points and is noticed.
AnatomicalStructureDeformation fixture()
{
	AnatomicalStructureDeformation d(
		ScaledIso3(Eigen::Vector3d(1, 1, 0), rotation(0.3, {0, 0, 1}), Eigen::Vector3d(0.5, 0, 0), 1.2));
	d.meshDeformations()["Mesh"] = AnatomicalStructurePointwiseDeformation(
		ScaledIso3(Eigen::Vector3d(-1, 0, 2), rotation(-0.5, {1, 1, 0}), Eigen::Vector3d(0, 1, 0), 0.9),
		Displacements{{0.1, 0, 0}, {0, 0.2, -0.1}, {0.3, 0.3, 0.3}});
	ScaledIso3 shift = ScaledIso3::identity();
	shift.translation() = Eigen::Vector3d(0, 0, -2);
	d.graphDeformations()["Graph"] = AnatomicalStructurePointwiseDeformation(shift, Displacements{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
	// The source point comes first, then the displacement added to it: the pair sends (1, 2, 3) to
	// (1.5, 1.5, 4) before the global linear part acts.
	d.keypointDeformations()["Apex"] = {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0.5, -0.5, 1)};
	return d;
}

/// Where the deformation sends sample point i of the object under `key` in `parts`.
Eigen::Vector3d mapObjectPoint(const AnatomicalStructureDeformation& d, const PointwiseMap& parts, const std::string& key,
							   size_t i, const Eigen::Vector3d& x)
{
	// Throws if the conversion lost the part, so a missing key fails the test instead of being
	// skipped.
	const auto& part = parts.at(key);
	// The displacement is added first, then the part's own linear part acts, and the global one
	// last. The explicit Vector3d gives both branches one type, since a sum in Eigen is an
	// expression type of its own.
	const Eigen::Vector3d displaced = part.nonlinearPart() ? Eigen::Vector3d(x + (*part.nonlinearPart())[i]) : x;
	return d.linearPart() * (part.linearPart() * displaced);
}

Eigen::Vector3d mapKeypoint(const AnatomicalStructureDeformation& d, const std::string& key)
{
	// A keypoint has no linear part of its own, so the global one is applied straight to the
	// displaced point.
	const auto& [p, displacement] = d.keypointDeformations().at(key);
	return d.linearPart() * (p + displacement);
}

/// `b` maps map(x) wherever `a` maps x, for every sample point of every part.
void expectSameMapping(const AnatomicalStructureDeformation& a, const AnatomicalStructureDeformation& b,
					   const Eigen::Matrix4d& map, const std::string& name)
{
	// Compares b(map(x)) with map(a(x)). Both sides are evaluated in full, so a and b may divide
	// the motion differently between global and part level and still agree.
	const auto check = [&](const char* kind, const PointwiseMap& before, const PointwiseMap& after) {
		for (const auto& [key, part] : before)
			for (size_t i = 0; i < kSamples.size(); ++i)
				EXPECT_LT((mapObjectPoint(b, after, key, i, apply(map, kSamples[i])) -
						   apply(map, mapObjectPoint(a, before, key, i, kSamples[i])))
							  .norm(),
						  1e-9)
					<< name << " " << kind << " point " << i;
	};
	check("mesh", a.meshDeformations(), b.meshDeformations());
	check("graph", a.graphDeformations(), b.graphDeformations());
	// A part missing from b is caught by the lookup; comparing sizes also catches surplus
	// keypoints. A failing ASSERT leaves this helper, while the calling test goes on.
	ASSERT_EQ(b.keypointDeformations().size(), a.keypointDeformations().size()) << name;
	for (const auto& [key, pair] : a.keypointDeformations())
		EXPECT_LT((mapKeypoint(b, key) - apply(map, mapKeypoint(a, key))).norm(), 1e-9) << name << " keypoint " << key;
}

struct OwnerCase
{
	const char* name;
	Eigen::Matrix4d matrix;
};

// Rotation, translation and a single positive scale: here the conversion is expected to be exact
// and to log nothing.
const std::vector<OwnerCase> kSimilarityOwners = {
	{"translation", owner(Eigen::Matrix3d::Identity(), {3, -1, 2})},
	{"rigid", owner(rotation(0.9, {1, -1, 2}), {3, -1, 2})},
	{"uniformly scaled", owner(2.5 * rotation(-1.2, {0, 1, 1}), {-4, 0, 1})},
};

TEST(DeformationTransform, LocalValueMapsLocalPointsLikeTheWorldValue)
{
	const AnatomicalStructureDeformation world = fixture();
	for (const auto& c : kSimilarityOwners)
	{
		AnatomicalStructureDeformation local;
		ASSERT_TRUE(TransformHelpers::worldToLocal(world, &c.matrix, local)) << c.name;
		// Local coordinates are the inverse owner matrix times world coordinates, so the inverse
		// is the map that has to link the world value to the local one.
		const Eigen::Matrix4d inverse = c.matrix.inverse();
		expectSameMapping(world, local, inverse, c.name);

		AnatomicalStructureDeformation back;
		ASSERT_TRUE(TransformHelpers::localToWorld(local, &c.matrix, back)) << c.name;
		expectSameMapping(world, back, Eigen::Matrix4d::Identity(), std::string(c.name) + " round trip");
	}
}

TEST(DeformationTransform, KeypointPairSourceMovesAsAKeypoint)
{
	const AnatomicalStructureDeformation world = fixture();
	const Eigen::Vector3d source = world.keypointDeformations().at("Apex").first;
	for (const auto& c : kSimilarityOwners)
	{
		AnatomicalStructureDeformation local;
		ASSERT_TRUE(TransformHelpers::worldToLocal(world, &c.matrix, local));
		Eigen::Vector3d keypoint;
		// The source of the pair, converted as a lone keypoint, gives the reference value.
		ASSERT_TRUE(TransformHelpers::worldToLocal(source, &c.matrix, keypoint));
		EXPECT_LT((local.keypointDeformations().at("Apex").first - keypoint).norm(), 1e-12) << c.name;

		// Moving the owner: both come back to world through the new matrix to the same place.
		const Eigen::Matrix4d moved = owner(rotation(0.4, {0, 0, 1}), {1, 1, 1}) * c.matrix;
		AnatomicalStructureDeformation movedWorld;
		ASSERT_TRUE(TransformHelpers::localToWorld(local, &moved, movedWorld));
		Eigen::Vector3d movedKeypoint;
		ASSERT_TRUE(TransformHelpers::localToWorld(keypoint, &moved, movedKeypoint));
		EXPECT_LT((movedWorld.keypointDeformations().at("Apex").first - movedKeypoint).norm(), 1e-12) << c.name;
	}
}

TEST(DeformationTransform, NullOwnerCopies)
{
	const AnatomicalStructureDeformation world = fixture();
	AnatomicalStructureDeformation out;
	// Without an owner, local and world coordinates coincide, so both directions must keep the
	// mapping as it is.
	ASSERT_TRUE(TransformHelpers::worldToLocal(world, nullptr, out));
	expectSameMapping(world, out, Eigen::Matrix4d::Identity(), "null owner");
	ASSERT_TRUE(TransformHelpers::localToWorld(world, nullptr, out));
	expectSameMapping(world, out, Eigen::Matrix4d::Identity(), "null owner");
}

TEST(DeformationTransform, NonSimilarityOwnerUsesTheNearestSimilarityWithAWarning)
{
	struct Case
	{
		const char* name;
		Eigen::Matrix4d matrix;
		/// The inverse of the similarity nearest to the matrix, which worldToLocal applies.
		Eigen::Matrix4d nearestInverse;
	};
	const Eigen::Matrix3d r = rotation(0.6, {1, 2, 0});
	const Eigen::Matrix3d mirror = Eigen::Vector3d(1, 1, -1).asDiagonal();
	// Block R·diag(1, 2, 4): det 8, so s = 2 and the polar factor is R; the nearest similarity is
	// x ↦ 2·R·x + t, and its inverse x ↦ ½·Rᵀ·(x − t).
	const Eigen::Matrix4d anisotropic = owner(r * Eigen::Vector3d(1, 2, 4).asDiagonal(), {1, 2, 3});
	// A scaled rotation with a reflection, determinant -3.375. It draws the warning too, yet the
	// expected map is its exact inverse: the reflection has to be kept and not replaced by a
	// proper rotation.
	const Eigen::Matrix4d mirroring = owner(1.5 * r * mirror, {0, 1, 0});
	const std::vector<Case> cases = {
		{"anisotropic", anisotropic, owner(0.5 * r.transpose(), -0.5 * r.transpose() * Eigen::Vector3d(1, 2, 3))},
		{"mirroring", mirroring, mirroring.inverse()},
	};
	const AnatomicalStructureDeformation world = fixture();
	for (const auto& c : cases)
	{
		// Opened inside the loop, so the count of one record applies to each case separately.
		Log::ScopedCapture capture;
		AnatomicalStructureDeformation local;
		ASSERT_TRUE(TransformHelpers::worldToLocal(world, &c.matrix, local)) << c.name;
		const auto records = capture.records();
		ASSERT_EQ(records.size(), 1u) << c.name;
		EXPECT_EQ(records[0].level, Log::Warning);
		EXPECT_EQ(records[0].category, "AnatomyPlugin.TransformHelpers");
		EXPECT_EQ(records[0].text, "Owner matrix is not a similarity; the deformation is converted with the nearest similarity");
		expectSameMapping(world, local, c.nearestInverse, c.name);
	}
}

// A store converts its deformations to local values and back whenever its owner moves: under a
// matrix that is no similarity, the way back must still undo the way there.
TEST(DeformationTransform, ThereAndBackUnderANonSimilarityOwnerIsTheIdentity)
{
	const Eigen::Matrix4d sheared = owner(rotation(0.6, {1, 2, 0}) * Eigen::Vector3d(1, 2, 4).asDiagonal(), {1, 2, 3});
	const AnatomicalStructureDeformation world = fixture();
	Log::ScopedCapture capture;
	AnatomicalStructureDeformation local;
	AnatomicalStructureDeformation back;
	ASSERT_TRUE(TransformHelpers::worldToLocal(world, &sheared, local));
	// Both directions have to settle on the same similarity. If one of them used the sheared
	// matrix itself, the two steps would no longer cancel.
	ASSERT_TRUE(TransformHelpers::localToWorld(local, &sheared, back));
	expectSameMapping(world, back, Eigen::Matrix4d::Identity(), "there and back");
}

TEST(DeformationTransform, SimilarityOwnerLogsNothing)
{
	Log::ScopedCapture capture;
	AnatomicalStructureDeformation out;
	for (const auto& c : kSimilarityOwners)
	{
		ASSERT_TRUE(TransformHelpers::worldToLocal(fixture(), &c.matrix, out));
		ASSERT_TRUE(TransformHelpers::localToWorld(fixture(), &c.matrix, out));
	}
	// The rounding in a rotated and scaled matrix must not be mistaken for a departure from a
	// similarity.
	EXPECT_TRUE(capture.records().empty());
}
}

// Like a point, a keypoint pair that the owner would carry to infinity is refused.
TEST(DeformationTransform, AFarKeypointPairIsNotCarriedToInfinity)
{
	Eigen::Matrix4d grow = Eigen::Matrix4d::Identity();
	grow.topLeftCorner<3, 3>() *= 1e10;
	AnatomicalStructureDeformation far;
	// 1e300 times 1e10 is 1e310, above the largest double of about 1.8e308, so the converted
	// source point would be infinite.
	far.keypointDeformations()["k"] = {Eigen::Vector3d(1e300, 0, 0), Eigen::Vector3d(0, 0, 1)};
	AnatomicalStructureDeformation out;
	// Marks the output, so that a refused call that had already written part of its result would
	// be noticed.
	out.linearPart().translation() = Eigen::Vector3d(1, 0, 0);
	EXPECT_FALSE(TransformHelpers::localToWorld(far, &grow, out));
	EXPECT_EQ(out.linearPart().translation(), Eigen::Vector3d(1, 0, 0));
	EXPECT_TRUE(out.keypointDeformations().empty());
}
