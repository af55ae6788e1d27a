/*
 * Checks the operations that reorganise or query a whole structure deformation: moving a common
 * linear part out of its parts, erasing parts without effect, listing keys and composing with a
 * further transform. The factoring tests evaluate sample points before and after, because the
 * stored values may change while the combined motion must not. The cleaning and linearity tests
 * are linked: a deformation counts as linear only once its maps are empty, which cleaning can
 * bring about.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Kestrion;
using Points = std::vector<Eigen::Vector3d>;
using Pointwise = AnatomicalStructurePointwiseDeformation;

namespace
{
// Takes centre, angle, axis, translation and scale. The axis must be nonzero even for a zero
// angle, because it is normalised first.
ScaledIso3 turn(const Eigen::Vector3d& center, double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t, double scale)
{
	return ScaledIso3(center, Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix(), t, scale);
}

// Three samples match the three displacements of the mesh part in withParts, which mapPart indexes
// with the same i.
const Points opSamples = {{0, 0, 0}, {1, 2, 3}, {-2, 1, 0.5}};

/// Where the structure deformation sends sample i of its part under `key` in `parts`.
Eigen::Vector3d mapPart(const AnatomicalStructureDeformation& d, const AnatomicalStructureDeformation::PointwiseMap& parts,
						const std::string& key, size_t i)
{
	const Pointwise& p = parts.at(key);
	const Eigen::Vector3d x = p.nonlinearPart() ? Eigen::Vector3d(opSamples[i] + (*p.nonlinearPart())[i]) : opSamples[i];
	return d.linearPart() * (p.linearPart() * x);
}

// A keypoint ends at the structure's linear part applied to its recorded position plus its
// displacement; it has no linear part in between.
Eigen::Vector3d keypointEnd(const AnatomicalStructureDeformation& d, const std::string& key)
{
	const auto& [p, displacement] = d.keypointDeformations().at(key);
	return d.linearPart() * Eigen::Vector3d(p + displacement);
}

// Scales 1.4, 1.2 and 1.3 differ from one another, so the averaging rule used in factoring can be
// told apart from simply picking one part.
AnatomicalStructureDeformation withParts()
{
	AnatomicalStructureDeformation d(turn({1, 0, 0}, 0.2, {0, 0, 1}, {0, 1, 0}, 1.1));
	d.meshDeformations()["m"] = Pointwise(turn({0, 0, 0}, 0.5, {1, 0, 0}, {1, 0, 0}, 1.4), Points{{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}});
	d.pointCloudDeformations()["c"] = Pointwise(turn({2, 2, 2}, -0.3, {0, 1, 0}, {0, 0, 2}, 1.2));
	d.splineDeformations()["s"] = Pointwise(turn({0, 1, 0}, 0.1, {1, 1, 1}, {-1, 0, 0}, 1.3));
	d.keypointDeformations()["k"] = {Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0.5, 0, 0)};
	return d;
}
}

TEST(StructureDeformationFactoring, WithoutPartsNothingChanges)
{
	AnatomicalStructureDeformation d(turn({1, 2, 3}, 0.4, {0, 0, 1}, {1, 1, 1}, 2.0));
	const Eigen::Matrix4d before = d.linearPart().toMatrix();
	// Even with the rigid flag set, the scale of 2 stays: without parts there is nothing to
	// factor, and the matrix must be equal bit for bit.
	d.factorOutCommonLinearPart(true);
	EXPECT_EQ(d.linearPart().toMatrix(), before);
	EXPECT_TRUE(d.isLinear());
}

TEST(StructureDeformationFactoring, PartsKeepTheirCompositeMotion)
{
	for (bool rigid : {false, true})
	{
		const AnatomicalStructureDeformation before = withParts();
		AnatomicalStructureDeformation after = before;
		after.factorOutCommonLinearPart(rigid);
		EXPECT_LT((keypointEnd(after, "k") - keypointEnd(before, "k")).norm(), 1e-9) << "keypoints always keep their end";
		// Factoring rewrites linear parts only. Mesh displacements act before them and so need no
		// change.
		EXPECT_EQ(after.meshDeformations().at("m").nonlinearPart(), before.meshDeformations().at("m").nonlinearPart());
		// A rigid common part must have scale 1, and this branch checks just that. The sample
		// comparison below is made for the non-rigid case alone.
		if (rigid)
		{
			EXPECT_EQ(after.linearPart().scale(), 1.0);
			continue;
		}
		for (size_t i = 0; i < opSamples.size(); ++i)
		{
			EXPECT_LT((mapPart(after, after.meshDeformations(), "m", i) - mapPart(before, before.meshDeformations(), "m", i)).norm(), 1e-9);
			EXPECT_LT((mapPart(after, after.pointCloudDeformations(), "c", i) - mapPart(before, before.pointCloudDeformations(), "c", i)).norm(), 1e-9);
			EXPECT_LT((mapPart(after, after.splineDeformations(), "s", i) - mapPart(before, before.splineDeformations(), "s", i)).norm(), 1e-9);
		}
		// The common part is the average of the parts' linear parts, not the keypoint's fit.
		EXPECT_NEAR(after.linearPart().scale(), 1.1 * std::cbrt(1.4 * 1.2 * 1.3), 1e-12);
	}
}

TEST(StructureDeformationFactoring, KeypointsAloneAreFitted)
{
	const ScaledIso3 motion = turn({0, 0, 0}, 0.8, {1, 2, 0}, {3, 0, -1}, 1.7);
	AnatomicalStructureDeformation d;
	// Each displacement is the target minus the start, so start plus displacement is exactly where
	// the motion sends the point. The linear part is still the identity at this stage.
	for (size_t i = 0; i < opSamples.size(); ++i)
		d.keypointDeformations()["k" + std::to_string(i)] = {opSamples[i], motion * opSamples[i] - opSamples[i]};
	d.factorOutCommonLinearPart(false);
	EXPECT_TRUE(d.linearPart().toMatrix().isApprox(motion.toMatrix(), 1e-9));
	// The fit moves the whole motion into the linear part, so only rounding is left in the
	// displacements.
	for (const auto& [key, pair] : d.keypointDeformations())
		EXPECT_LT(pair.second.norm(), 1e-9) << key;
	// Those leftovers still count as parts. Cleaning with a tolerance above them empties the map,
	// and only then is the deformation linear.
	d.clean(1e-6);
	EXPECT_TRUE(d.isLinear());
}

TEST(StructureDeformation, CleanErasesPartsThatDoNothing)
{
	AnatomicalStructureDeformation d;
	d.meshDeformations()["zeroDisplacements"] = Pointwise(ScaledIso3::identity(), Points{{0, 0, 0}});
	// A turn of 1e-9 is well under the tolerance of 1e-6 and there are no displacements, so this
	// part is erased.
	d.meshDeformations()["nearIdentity"] = Pointwise(turn({0, 0, 0}, 1e-9, {0, 0, 1}, {0, 0, 0}, 1.0));
	// The translation of 1e-3 exceeds the tolerance, so the part survives.
	d.graphDeformations()["moving"] = Pointwise(turn({0, 0, 0}, 0.0, {0, 0, 1}, {1e-3, 0, 0}, 1.0));
	// Keypoints are judged by their displacement: 1e-8 falls below 1e-6 and is dropped, while the
	// 1e-3 of the next one is kept.
	d.keypointDeformations()["still"] = {Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0, 0, 1e-8)};
	d.keypointDeformations()["moved"] = {Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0, 0, 1e-3)};
	d.linearPart().translation() = Eigen::Vector3d(1e-9, 0, 0);
	d.clean(1e-6);
	EXPECT_EQ(d.meshDeformations().count("zeroDisplacements"), 1u) << "displacements keep a part, however small";
	EXPECT_EQ(d.meshDeformations().count("nearIdentity"), 0u);
	EXPECT_EQ(d.graphDeformations().size(), 1u);
	EXPECT_EQ(d.keypointDeformations().count("still"), 0u);
	EXPECT_EQ(d.keypointDeformations().count("moved"), 1u);
	EXPECT_EQ(d.linearPart().translation(), Eigen::Vector3d(1e-9, 0, 0)) << "the linear part is not cleaned";
}

TEST(StructureDeformation, KeysLinearityAndLeftMultiplication)
{
	AnatomicalStructureDeformation d;
	EXPECT_TRUE(d.isLinear());
	d.meshDeformations()["m"];
	EXPECT_FALSE(d.isLinear()) << "an identity part still counts until cleaned";
	// A zero displacement still creates an entry, and the key listing reports it whether or not it
	// moves anything.
	d.keypointDeformations()["k"] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
	d.splineDeformations()["s"];
	const auto keys = d.getDeformationKeys();
	EXPECT_EQ(keys.meshKeys, std::set<std::string>{"m"});
	EXPECT_EQ(keys.keypointKeys, std::set<std::string>{"k"});
	EXPECT_EQ(keys.splineKeys, std::set<std::string>{"s"});
	EXPECT_TRUE(keys.pointCloudKeys.empty() && keys.graphKeys.empty());

	// A turn about (1, 0, 0) makes the order of composition matter: applying s before this map
	// would give another point than applying it after.
	d.linearPart() = turn({1, 0, 0}, 0.3, {0, 0, 1}, {0, 0, 0}, 1.0);
	const ScaledIso3 s = turn({0, 0, 0}, 0.0, {0, 0, 1}, {0, 0, 5}, 2.0);
	// Composition from the left touches only the structure's linear part. Keys and keypoint pairs
	// carry over, since they act before it.
	const AnatomicalStructureDeformation product = s * d;
	EXPECT_TRUE((product.linearPart() * Eigen::Vector3d(2, 0, 0)).isApprox(s * (d.linearPart() * Eigen::Vector3d(2, 0, 0))));
	EXPECT_EQ(product.getDeformationKeys().meshKeys, keys.meshKeys);
	EXPECT_EQ(product.keypointDeformations(), d.keypointDeformations());

	// Resetting the linear part also removes its centre but leaves the parts in place, so the
	// deformation is still not linear.
	d.setLinearPartIdentity();
	EXPECT_FALSE(d.linearPart().center());
	EXPECT_FALSE(d.isLinear());
}
