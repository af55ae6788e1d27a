/*
 * Checks how a deformation is rewritten when the structure it belongs to has itself been moved by
 * S, the product of T and the linear part of D. The helpers evaluate a deformation point by point,
 * and the tests compare moving a point first and deforming it afterwards with deforming it first
 * and moving the result. One fixture supplies centred, uncentred, displaced and purely linear
 * parts, so the same comparison runs over the different part kinds. Further tests pin down how
 * displacement vectors change and that the output may alias either input deformation.
 */
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>

using namespace Kestrion;

namespace
{
using Displacements = std::vector<Eigen::Vector3d>;
using PointwiseMap = AnatomicalStructureDeformation::PointwiseMap;

// Each pointwise map of the fixture holds one part under this key, moving these sample points.
const char* const objectKey = "Object";
// One sample per displacement: the fixture's displacement lists also have three entries, and
// mapObjectPoint indexes both with the same i.
const Displacements samples = {{0, 0, 0}, {1, -2, 3}, {-4, 5, 0.5}};

// AngleAxisd expects a unit axis, so callers may pass any nonzero vector, such as {1, 1, 0}, and
// have it normalised here.
Eigen::Matrix3d rotation(double angle, const Eigen::Vector3d& axis)
{
	return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

/// Where the deformation sends point i (at x) of the fixture's object in `parts`.
Eigen::Vector3d mapObjectPoint(const AnatomicalStructureDeformation& d, const PointwiseMap& parts, size_t i, const Eigen::Vector3d& x)
{
	// The order is fixed: displacement first, then the part's linear part, then the structure's
	// linear part. Swapping the first two would turn and scale the displacement differently.
	const auto& part = parts.at(objectKey);
	// The explicit Vector3d gives both branches of the conditional one type and evaluates the sum
	// at once, instead of leaving an Eigen expression.
	const Eigen::Vector3d displaced = part.nonlinearPart() ? Eigen::Vector3d(x + (*part.nonlinearPart())[i]) : x;
	return d.linearPart() * (part.linearPart() * displaced);
}

// Keypoints have no linear part of their own, so the stored displacement is added and the
// structure's linear part follows. The recorded position in the pair is not used, which lets
// callers pass a point that is no longer there.
Eigen::Vector3d mapKeypoint(const AnatomicalStructureDeformation& d, const std::string& key, const Eigen::Vector3d& x)
{
	return d.linearPart() * (x + d.keypointDeformations().at(key).second);
}

/// A deformation with every kind of part: centred and uncentred linear parts, with and without displacements.
AnatomicalStructureDeformation fixture()
{
	// The outer linear part has a centre, a rotation, a translation and a scale other than 1, so a
	// mistake in the order of composition changes the mapped points.
	AnatomicalStructureDeformation d(ScaledIso3(Eigen::Vector3d(1, 1, 0), rotation(0.3, {0, 0, 1}), Eigen::Vector3d(0.5, 0, 0), 1.2));
	d.meshDeformations()[objectKey] = AnatomicalStructurePointwiseDeformation(
		ScaledIso3(Eigen::Vector3d(-1, 0, 2), rotation(-0.5, {1, 1, 0}), Eigen::Vector3d(0, 1, 0), 0.9),
		Displacements{{0.1, 0, 0}, {0, 0.2, -0.1}, {0.3, 0.3, 0.3}});
	d.pointCloudDeformations()[objectKey] =
		AnatomicalStructurePointwiseDeformation(ScaledIso3(Eigen::Vector3d(2, 2, 2), rotation(1.0, {0, 1, 0}), Eigen::Vector3d::Zero(), 1.5));
	// This part has no centre, so it acts as a pure translation, in contrast to the centred mesh,
	// point cloud and spline parts.
	ScaledIso3 translation = ScaledIso3::identity();
	translation.translation() = Eigen::Vector3d(0, 0, -2);
	d.graphDeformations()[objectKey] = AnatomicalStructurePointwiseDeformation(translation, Displacements{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
	d.splineDeformations()[objectKey] = AnatomicalStructurePointwiseDeformation(Eigen::Vector3d(3, 0, 0));
	d.keypointDeformations()["Apex"] = {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0.5, -0.5, 1)};
	d.keypointDeformations()["Base"] = {Eigen::Vector3d(-2, 0, 1), Eigen::Vector3d::Zero()};
	return d;
}

void expectNear(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const std::string& what)
{
	EXPECT_LT((a - b).norm(), 1e-9) << what << ": " << a.transpose() << " vs " << b.transpose();
}

/// The re-expressed deformation maps S(x) to S(in(x)), for every part and every sample point.
void expectConjugated(const AnatomicalStructureDeformation& in, const ScaledIso3& s, const AnatomicalStructureDeformation& out,
					  const std::string& name)
{
	// Both sides end at the same place: the left moves the sample by S and applies the new
	// deformation, the right applies the old deformation and then S.
	const auto check = [&](const char* kind, const PointwiseMap& before, const PointwiseMap& after) {
		for (size_t i = 0; i < samples.size(); ++i)
			expectNear(mapObjectPoint(out, after, i, s * samples[i]), s * mapObjectPoint(in, before, i, samples[i]),
					   name + " " + kind + " point " + std::to_string(i));
	};
	check("mesh", in.meshDeformations(), out.meshDeformations());
	check("point cloud", in.pointCloudDeformations(), out.pointCloudDeformations());
	check("graph", in.graphDeformations(), out.graphDeformations());
	check("spline", in.splineDeformations(), out.splineDeformations());

	ASSERT_EQ(out.keypointDeformations().size(), in.keypointDeformations().size()) << name;
	for (const auto& [key, pair] : in.keypointDeformations())
	{
		const auto& moved = out.keypointDeformations().at(key);
		expectNear(moved.first, s * pair.first, name + " keypoint source " + key);
		// The end point is checked as a point, not the displacement as a vector. With S(x) = Ax +
		// b, the new displacement must therefore be A times the old one, because b cancels in the
		// difference.
		expectNear(moved.first + moved.second, s * (pair.first + pair.second), name + " keypoint target " + key);
		// A keypoint that has since moved away from its recorded position still follows S.
		const Eigen::Vector3d x = pair.first + Eigen::Vector3d(0.25, 1, -1);
		expectNear(mapKeypoint(out, key, s * x), s * mapKeypoint(in, key, x), name + " keypoint map " + key);
	}
	// Points outside every part follow the structure's linear part alone.
	for (const auto& x : samples)
		expectNear(out.linearPart() * (s * x), s * (in.linearPart() * x), name + " linear part");
}
}

TEST(ApplyDeformation, ReexpressesTheDeformationForTheMovedStructure)
{
	// The fixed seed lets a given build repeat the same cases, so a failure can be reproduced.
	std::mt19937 rng(11);
	std::uniform_real_distribution<double> u(-3.0, 3.0);
	const auto randomCentred = [&] {
		// The scale lies between 0.5 and 2, since the absolute value of u is at most 3. It is
		// never zero, so the generated maps stay invertible.
		return ScaledIso3(Eigen::Vector3d(u(rng), u(rng), u(rng)), rotation(u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng))),
						  Eigen::Vector3d(u(rng), u(rng), u(rng)), 0.5 + std::abs(u(rng)) / 2);
	};
	// A translation whose stored R and s must stay inert (forming S drops them), displacements included.
	ScaledIso3 translation = ScaledIso3::identity();
	translation.translation() = Eigen::Vector3d(3, -1, 2);
	translation.orthogonal() = rotation(1.0, {1, 0, 0});
	translation.scale() = 4.0;

	struct Case
	{
		std::string name;
		ScaledIso3 t;
		AnatomicalStructureDeformation d;
	};
	std::vector<Case> cases = {
		{"identity", ScaledIso3::identity(), AnatomicalStructureDeformation()},
		{"centred T", randomCentred(), AnatomicalStructureDeformation()},
		{"centred T and D", randomCentred(), AnatomicalStructureDeformation(randomCentred())},
		{"translation T", translation, AnatomicalStructureDeformation()},
		{"translation T, centred D", translation, AnatomicalStructureDeformation(randomCentred())},
	};
	const AnatomicalStructureDeformation in = fixture();
	for (const auto& c : cases)
	{
		// The right factor acts first: the structure goes through D's linear part and then through
		// T. The D of each case has no parts of its own, so this product is its whole motion.
		const ScaledIso3 s = c.t * c.d.linearPart();
		// Output starts out dirty, with a random linear part and an extra mesh entry, so the
		// checks fail if the call merges into old content instead of replacing it.
		AnatomicalStructureDeformation out(randomCentred()); // its own linear part must not leak in
		out.meshDeformations()["Stale"];
		EXPECT_TRUE(applyDeformation(in, c.t, c.d, out));
		EXPECT_EQ(out.meshDeformations().count("Stale"), 0u) << c.name;
		expectConjugated(in, s, out, c.name);
		// Without a centre S is a pure translation, under which difference vectors do not change,
		// so the displacements can be compared exactly.
		if (!s.center())
		{
			EXPECT_EQ(out.graphDeformations().at(objectKey).nonlinearPart(), in.graphDeformations().at(objectKey).nonlinearPart())
				<< c.name << ": a translation leaves displacements as they are";
		}
	}
}

TEST(ApplyDeformation, DisplacementsTurnWithTheScaledRotation)
{
	// A quarter turn about z sends (x, y, z) to (-y, x, z), and the scale doubles it. The
	// fixture's second mesh displacement (0, 0.2, -0.1) thus becomes (-0.4, 0, -0.2). Centre and
	// translation do not enter, because a displacement is a difference of two points.
	const ScaledIso3 t(Eigen::Vector3d(1, 2, 3), rotation(M_PI / 2, {0, 0, 1}), Eigen::Vector3d(4, 0, 0), 2.0);
	const AnatomicalStructureDeformation in = fixture();
	AnatomicalStructureDeformation out;
	applyDeformation(in, t, AnatomicalStructureDeformation(), out);
	const auto& before = *in.meshDeformations().at(objectKey).nonlinearPart();
	const auto& after = *out.meshDeformations().at(objectKey).nonlinearPart();
	ASSERT_EQ(after.size(), before.size());
	for (size_t i = 0; i < before.size(); ++i)
		expectNear(after[i], 2.0 * Eigen::Vector3d(-before[i].y(), before[i].x(), before[i].z()), "displacement");
	// A part without displacements must not gain a list, not even one of zeros.
	EXPECT_FALSE(out.pointCloudDeformations().at(objectKey).nonlinearPart());
}

TEST(ApplyDeformation, OutputMayBeTheInput)
{
	const ScaledIso3 t(Eigen::Vector3d(0, 1, 0), rotation(0.7, {1, 2, 3}), Eigen::Vector3d(1, 1, 1), 1.3);
	const AnatomicalStructureDeformation d(ScaledIso3(Eigen::Vector3d(2, 0, 0), rotation(-0.2, {0, 1, 0}), Eigen::Vector3d(0, 0, 1), 0.8));
	AnatomicalStructureDeformation separate;
	// The result written to a distinct object is the reference for both aliased calls below.
	applyDeformation(fixture(), t, d, separate);

	AnatomicalStructureDeformation inPlace = fixture();
	applyDeformation(inPlace, t, d, inPlace);
	EXPECT_TRUE(inPlace.linearPart().toMatrix().isApprox(separate.linearPart().toMatrix()));
	for (size_t i = 0; i < samples.size(); ++i)
		expectNear(mapObjectPoint(inPlace, inPlace.meshDeformations(), i, samples[i]),
				   mapObjectPoint(separate, separate.meshDeformations(), i, samples[i]), "mesh");
	// Exact comparison works here because both calls start from equal inputs; a keypoint read
	// after being overwritten would be transformed twice and differ.
	EXPECT_EQ(inPlace.keypointDeformations(), separate.keypointDeformations());

	// The deformation D may be the output as well: S is taken before anything is written.
	AnatomicalStructureDeformation alsoD(d);
	// D's linear part is overwritten by this call. If S were formed after that write, it would be
	// built from the new value and the linear part would no longer match the reference.
	applyDeformation(fixture(), t, alsoD, alsoD);
	EXPECT_TRUE(alsoD.linearPart().toMatrix().isApprox(separate.linearPart().toMatrix()));
}
