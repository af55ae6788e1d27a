/*
 * Checks how a deformation of anatomical structures is turned into samples, and how the blend of
 * their local maps then moves points. A sample holds a position whose fourth component names a
 * group, and a displacement; the group supplies a matrix M and its inverse, so the sample's image
 * is M·(p + d). The earlier tests build samples from small structures with buildDeformationData
 * and compare images, matrices and log messages with values worked out from the deformation
 * itself. The later ones invert samples, or feed hand-made ones to mapForward, mapBackward,
 * leftMultiply and checkDeformationData. The tests share helpers but no state.
 */
#include "tests/support/LogCapture.h"
#include "tests/anatomy/deformation/WarpFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Kestrion
{
namespace
{
using namespace WarpFixtures;
using StructureFixtures::makeMesh;
using StructureFixtures::makePointCloud;

const char* const category = "AnatomyPlugin.ApplyASCDeformation";

// Takes a point from an object's own frame to world space. The fourth coordinate is dropped
// without dividing by it, which is right as long as the object's matrix is affine.
Eigen::Vector3d toWorld(const Data& object, const Eigen::Vector3d& local)
{
	return (object.matrixToWorld() * local.homogeneous()).head<3>();
}

// Lists the indices of a group's samples in ascending order, so that the j-th entry can be matched
// with the j-th point of the object the group came from. The group number is stored as a float in
// w and is cast back to an integer for the comparison.
std::vector<std::size_t> samplesOfGroup(const Samples& s, int group)
{
	std::vector<std::size_t> out;
	for (std::size_t i = 0; i < s.size(); ++i)
		if (static_cast<int>(s.positions[i].w()) == group)
			out.push_back(i);
	return out;
}

/// Hand-made samples: one group per matrix, samples (position, displacement, group).
Samples makeSamples(const std::vector<Eigen::Matrix4d>& matrices, const std::vector<std::tuple<Eigen::Vector3d, Eigen::Vector3d, int>>& points)
{
	// Group g uses matrices[g], and g is not checked here: a number outside the list would make
	// later lookups read past the matrices.
	Samples s;
	for (const Eigen::Matrix4d& m : matrices)
	{
		s.matrices.push_back(m.cast<float>());
		// The inverse is taken in double precision and rounded afterwards, which loses less than
		// inverting the rounded matrix would.
		s.inverseMatrices.push_back(m.inverse().cast<float>());
	}
	for (const auto& [p, d, g] : points)
	{
		s.positions.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()), static_cast<float>(g));
		s.displacements.emplace_back(static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z()), 1.0f);
	}
	return s;
}

// Works out by hand where the deformation takes each sampled point and compares that with the
// image under the sample's own matrix and displacement. Since a refit may change both matrix and
// displacement, the image M·(p + d) is the quantity that has to stay the same.
TEST(WarpSamples, EverySampleReachesWhereTheDeformationTakesItsPoint)
{
	const auto spine = makeSpine();
	const ASCDeformation deformation = makeSpineDeformation(*spine);
	ApplyASCDeformation warp;
	// A limit above the mesh's 60 vertices keeps them all, so sample v can be compared with vertex
	// v below.
	warp.approximateVerticesPerMesh = 1000;
	const std::optional<Samples> s = warp.buildDeformationData(*spine, deformation, nullptr);
	ASSERT_TRUE(s);
	EXPECT_EQ(ApplyASCDeformation::checkDeformationData(*s), "");
	// L1: mesh, point cloud, five keypoints; L2: three keypoints. One group each.
	ASSERT_EQ(s->size(), 60u + 7u + 5u + 3u);
	// The groups follow the order of the samples: 0 is the mesh, 1 the cloud, 2 to 6 the keypoints
	// of L1 and 7 to 9 those of L2. The index checks further down depend on this.
	ASSERT_EQ(s->matrices.size(), 10u);

	const AnatomicalStructure& l1 = *spine->anatomicalStructureByIdentifier("Kestrion.Spine.L1");
	const AnatomicalStructureDeformation& d1 = deformation.deformations().at("Kestrion.Spine.L1");
	// Products act from right to left: a point first goes through the structure's similarity, then
	// through the global one. An object's own part stands further right still and so acts before
	// both.
	const ScaledIso3 c1 = deformation.linearPart() * d1.linearPart();
	const Mesh& body = *l1.meshes().at("body").value();
	const auto& meshPart = d1.meshDeformations().at("body");
	// Filled in the order in which the samples are laid out, because the comparison goes by index
	// alone: mesh, cloud, keypoints of L1, keypoints of L2.
	std::vector<Eigen::Vector3d> expected;
	for (std::size_t v = 0; v < 60; ++v)
		expected.push_back(c1 * meshPart.linearPart() * Eigen::Vector3d(toWorld(body, body.vertices()[v]) + (*meshPart.nonlinearPart())[v]));
	const PointCloud& cloud = *l1.pointclouds().at("cloud").value();
	for (const Eigen::Vector3d& p : cloud.points())
		expected.push_back(c1 * d1.pointCloudDeformations().at("cloud").linearPart() * toWorld(cloud, p));
	// A keypoint's entry holds its position and its displacement. Their sum goes straight through
	// the structure's map, as keypoints have no linear part of their own.
	for (const auto& [key, pd] : d1.keypointDeformations())
		expected.push_back(c1 * Eigen::Vector3d(pd.first + pd.second));
	const AnatomicalStructureDeformation& d2 = deformation.deformations().at("Kestrion.Spine.L2");
	for (const auto& [key, pd] : d2.keypointDeformations())
		expected.push_back(deformation.linearPart() * d2.linearPart() * Eigen::Vector3d(pd.first + pd.second));

	for (std::size_t i = 0; i < s->size(); ++i)
		EXPECT_LT((sampleImage(*s, i) - expected[i]).norm(), 1e-4) << "sample " << i;
	// The refit leaves the mesh's motion in its matrix: what remains are the small bumps.
	for (std::size_t i = 0; i < 60; ++i)
		EXPECT_LT(s->displacements[i].head<3>().norm(), 1.5f);
	// Four or more keypoints with other samples share one fitted matrix; L2's three keep C's.
	for (int g = 3; g < 7; ++g)
		EXPECT_TRUE(s->matrices[static_cast<std::size_t>(g)].isApprox(s->matrices[2]));
	// Group 7 is the first keypoint of L2. An affine map has twelve unknowns and three points give
	// nine equations, so L2's keypoints could not determine a fit.
	EXPECT_TRUE(s->matrices[7].cast<double>().isApprox((deformation.linearPart() * d2.linearPart()).toMatrix(), 1e-6));
	// A refit that replaced a matrix but left its old inverse in place would fail here, and
	// backward mapping relies on that inverse.
	for (std::size_t g = 0; g < s->matrices.size(); ++g)
		EXPECT_TRUE((s->matrices[g] * s->inverseMatrices[g]).isIdentity(1e-4f)) << g;

	// The same call gives the same samples: the vertex choice is seeded.
	warp.approximateVerticesPerMesh = 20;
	const auto first = warp.buildDeformationData(*spine, deformation, nullptr);
	const auto second = warp.buildDeformationData(*spine, deformation, nullptr);
	ASSERT_TRUE(first && second);
	EXPECT_EQ(first->size(), 20u + 7u + 5u + 3u);
	// Compared without a tolerance: both calls must pick the same vertices in the same order, not
	// just equally many.
	EXPECT_EQ(first->positions, second->positions);
}

// Uses two meshes with the same shear as displacements, one with enough points to determine an
// affine map and one without, to show both outcomes in a single call.
TEST(WarpSamples, EachGroupIsRefitToTheAffineMotionOfItsSamples)
{
	// Displacements that shear a mesh: the refit moves the shear into the group's matrix and
	// leaves no residual. A mesh of three vertices keeps its matrix and its displacements.
	Eigen::Matrix4d shear = Eigen::Matrix4d::Identity();
	// The linear part has determinant 1.3, so the fitted matrix can be inverted. As an example,
	// (0, 10, 0) goes to (5, 15, 3): x = 0.4·10 + 1, y = 1.3·10 + 2 and z = 3.
	shear(0, 1) = 0.4;
	shear(2, 0) = -0.2;
	shear(1, 1) = 1.3;
	shear.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 3);
	// Gives d = shear·p − p, so that p + d lands on the sheared point while the linear parts are
	// the identity. For (20, 0, 0) the image is (21, 2, −1) and d is (1, 2, −1).
	const auto sheared = [&](const Points& points) {
		Points d;
		for (const Eigen::Vector3d& p : points)
			d.push_back((shear * p.homogeneous()).head<3>() - p);
		return d;
	};
	const Points many = spherePoints(30, Eigen::Vector3d::Zero(), 10.0);
	const Points three = {{20, 0, 0}, {25, 5, 0}, {20, 0, 5}};
	GenericASC collection;
	auto structure = std::make_unique<GenericAnatomicalStructure>("S");
	structure->meshes().set("many", makeMesh(many));
	structure->meshes().set("three", makeMesh(three));
	collection.addAnatomicalStructure(std::move(structure));
	AnatomicalStructureDeformation d;
	d.meshDeformations()["many"] = AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), sheared(many));
	d.meshDeformations()["three"] = AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), sheared(three));
	ASCDeformation deformation;
	deformation.deformations()["S"] = d;

	const std::optional<Samples> s = ApplyASCDeformation().buildDeformationData(collection, deformation, nullptr);
	ASSERT_TRUE(s);
	ASSERT_EQ(s->matrices.size(), 2u);
	EXPECT_TRUE(s->matrices[0].cast<double>().isApprox(shear, 1e-5)) << s->matrices[0];
	EXPECT_TRUE((s->matrices[0] * s->inverseMatrices[0]).isIdentity(1e-5f));
	for (std::size_t i : samplesOfGroup(*s, 0))
	{
		EXPECT_LT(s->displacements[i].head<3>().norm(), 1e-4f) << "sample " << i;
		EXPECT_LT((sampleImage(*s, i) - (shear * s->positions[i].head<3>().cast<double>().homogeneous()).head<3>()).norm(), 1e-4);
	}
	// Exact equality is intended: a matrix that is kept is a product of identities, whereas a fit
	// would leave traces of rounding.
	EXPECT_EQ(s->matrices[1], Eigen::Matrix4f::Identity());
	const std::vector<std::size_t> group1 = samplesOfGroup(*s, 1);
	ASSERT_EQ(group1.size(), 3u);
	const Points expected = sheared(three);
	for (std::size_t j = 0; j < 3; ++j)
		EXPECT_LT((s->displacements[group1[j]].head<3>().cast<double>() - expected[j]).norm(), 1e-5) << j;
}

TEST(WarpSamples, AFlatGroupKeepsItsOwnMatrix)
{
	// A point cloud on a plane, turned and moved rigidly: its samples say nothing about how
	// space across the plane moves, and a fit would take that from the rounding of their single
	// precision positions. The group keeps the cloud's own motion, which carries points off the
	// plane along too.
	const ScaledIso3 motion = similarityAbout({0, 0, 0}, 0.05, {0, 0, 1}, {1, 0, 0}, 1.0);
	// Tilts the plane out of the coordinate planes, so that its normal has no zero component and
	// rounding of the positions disturbs the flatness in all three coordinates.
	const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 0).normalized()).toRotationMatrix();
	// The second origin lies far out, where single precision is coarser: near 800 neighbouring
	// floats are about 6e-5 apart. There the rounded points stray further from their plane, which
	// makes a false fit across it more likely.
	for (const Eigen::Vector3d& origin : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(-120, 230, 800)})
	{
		Points plane;
		for (int i = 0; i < 6; ++i)
			for (int j = 0; j < 6; ++j)
				plane.push_back(origin + turn * Eigen::Vector3d(3.1 * i, 2.7 * j, 0.0));
		GenericASC collection;
		auto structure = std::make_unique<GenericAnatomicalStructure>("S");
		structure->pointclouds().set("cloud", makePointCloud(plane));
		collection.addAnatomicalStructure(std::move(structure));
		AnatomicalStructureDeformation d;
		d.pointCloudDeformations()["cloud"] = AnatomicalStructurePointwiseDeformation(motion);
		ASCDeformation deformation;
		deformation.deformations()["S"] = d;

		const std::optional<Samples> s = ApplyASCDeformation().buildDeformationData(collection, deformation, nullptr);
		ASSERT_TRUE(s);
		ASSERT_EQ(s->matrices.size(), 1u);
		EXPECT_TRUE(s->matrices[0].cast<double>().isApprox(motion.toMatrix(), 1e-6)) << origin.transpose() << "\n" << s->matrices[0];
		// Lies 20 units off the plane, above the 15.5 by 13.5 patch of points. An error in how the
		// matrix treats the normal direction is multiplied by 20 here, while at the samples it
		// would hardly show.
		const Eigen::Vector3d off = origin + turn * Eigen::Vector3d(8, 8, 20);
		EXPECT_LT((ApplyASCDeformation::mapForward(off, *s) - motion * off).norm(), 1e-3) << origin.transpose();
	}
}

TEST(WarpSamples, KeypointsTakeTheFitOfWhereEverySampleOfTheirStructureGoes)
{
	// The whole structure turns and moves by the mesh's part P, its keypoints along: the fit that
	// the keypoint groups take must see each mesh sample go where its own group takes it, so that
	// the keypoints' maps are P too, not a blend of P and the structure's C (the identity here).
	const ScaledIso3 p = similarityAbout({0, 0, 0}, 0.3, {1, 1, 1}, {0, 2, -1}, 1.0);
	const Points vertices = spherePoints(40, Eigen::Vector3d::Zero(), 10.0);
	const Points kp = {{-14, 0, 1}, {14, 1, 0}, {0, 16, 4}, {1, -15, -2}, {0, 2, 15}};
	GenericASC collection;
	auto structure = std::make_unique<GenericAnatomicalStructure>("S");
	structure->meshes().set("body", makeMesh(vertices));
	AnatomicalStructureDeformation d;
	d.meshDeformations()["body"] = AnatomicalStructurePointwiseDeformation(p);
	for (std::size_t i = 0; i < kp.size(); ++i)
	{
		const std::string key(1, static_cast<char>('a' + i));
		StructureFixtures::setKeypoint(*structure, key, kp[i]);
		// The structure's own similarity is the identity, so the displacement alone has to carry
		// the keypoint to P·k. The keypoint groups thus start with the identity and large
		// displacements, and the fit has to turn these into the matrix P.
		d.keypointDeformations()[key] = {kp[i], Eigen::Vector3d(p * kp[i] - kp[i])};
	}
	collection.addAnatomicalStructure(std::move(structure));
	ASCDeformation deformation;
	deformation.deformations()["S"] = d;

	ApplyASCDeformation warp;
	warp.approximateVerticesPerMesh = 100;
	const std::optional<Samples> s = warp.buildDeformationData(collection, deformation, nullptr);
	ASSERT_TRUE(s);
	ASSERT_EQ(s->matrices.size(), 1u + kp.size());
	for (std::size_t g = 0; g < s->matrices.size(); ++g)
		EXPECT_TRUE(s->matrices[g].cast<double>().isApprox(p.toMatrix(), 1e-5)) << "group " << g << "\n" << s->matrices[g];
	// With M = P and an image of P·p, the equation M·(p + d) = P·p leaves d = 0, so any remaining
	// displacement shows an incomplete fit.
	for (std::size_t i = 0; i < s->size(); ++i)
		EXPECT_LT(s->displacements[i].head<3>().norm(), 1e-4f) << "sample " << i;
	// Off the samples, near a keypoint, space moves by P as well.
	for (const Eigen::Vector3d& k : kp)
	{
		const Eigen::Vector3d x = k + Eigen::Vector3d(2, -1, 1.5);
		EXPECT_LT((ApplyASCDeformation::mapForward(x, *s) - p * x).norm(), 1e-3) << k.transpose();
	}
}

TEST(WarpSamples, MeshesAreThinnedPointCloudsNot)
{
	// One setting of approximateVerticesPerMesh and the number of mesh samples it must give.
	struct Case
	{
		int perMesh;
		std::size_t meshSamples;
	};
	// Covers a limit above, at and below the 60 vertices, then zero and a negative value, which
	// must both give no mesh samples. The cloud's 150 points exceed all these limits, so thinning
	// it by mistake would show.
	for (const Case& c : {Case{100, 60}, Case{60, 60}, Case{10, 10}, Case{0, 0}, Case{-3, 0}})
	{
		GenericASC spine;
		auto l1 = std::make_unique<GenericAnatomicalStructure>("L1");
		l1->meshes().set("body", makeMesh(spherePoints(60, Eigen::Vector3d::Zero(), 10.0)));
		l1->pointclouds().set("cloud", makePointCloud(spherePoints(150, Eigen::Vector3d(0, 30, 0), 5.0)));
		spine.addAnatomicalStructure(std::move(l1));
		ASCDeformation deformation;
		// No object has a part of its own here, so both the mesh and the cloud are sampled with
		// the structure's similarity.
		deformation.deformations()["L1"] = AnatomicalStructureDeformation(similarityAbout({0, 0, 0}, 0.1, {0, 0, 1}, {1, 0, 0}, 1.0));

		ApplyASCDeformation warp;
		warp.approximateVerticesPerMesh = c.perMesh;
		const auto s = warp.buildDeformationData(spine, deformation, nullptr);
		ASSERT_TRUE(s);
		// The mesh's group exists even without samples; the cloud gives every point.
		ASSERT_EQ(s->matrices.size(), 2u) << c.perMesh;
		EXPECT_EQ(samplesOfGroup(*s, 0).size(), c.meshSamples) << c.perMesh;
		EXPECT_EQ(samplesOfGroup(*s, 1).size(), 150u) << c.perMesh;
	}
}

// Builds the same structure twice, with and without a part for its mesh. With one, the cloud that
// has no part must drop out, leaving the mesh's 5 samples; without one, both objects follow the
// structure's similarity and give 5 + 4 = 9.
TEST(WarpSamples, PointCloudsWithoutAPartFollowOnlyWhenNoObjectHasOne)
{
	const auto build = [](bool meshPart) {
		GenericASC spine;
		auto l1 = std::make_unique<GenericAnatomicalStructure>("L1");
		l1->meshes().set("body", makeMesh(spherePoints(5, Eigen::Vector3d::Zero(), 10.0)));
		l1->pointclouds().set("cloud", makePointCloud(spherePoints(4, Eigen::Vector3d(0, 30, 0), 5.0)));
		spine.addAnatomicalStructure(std::move(l1));
		ASCDeformation deformation;
		AnatomicalStructureDeformation d(similarityAbout({0, 0, 0}, 0.1, {0, 0, 1}, {1, 0, 0}, 1.0));
		if (meshPart)
			d.meshDeformations()["body"] = AnatomicalStructurePointwiseDeformation(similarityAbout({0, 0, 0}, 0.0, {0, 0, 1}, {0, 2, 0}, 1.0));
		deformation.deformations()["L1"] = d;
		return *ApplyASCDeformation().buildDeformationData(spine, deformation, nullptr);
	};
	const Samples withPart = build(true);
	EXPECT_EQ(withPart.matrices.size(), 1u);
	EXPECT_EQ(withPart.size(), 5u);

	const Samples without = build(false);
	ASSERT_EQ(without.matrices.size(), 2u);
	ASSERT_EQ(without.size(), 9u);
	const ScaledIso3 c = similarityAbout({0, 0, 0}, 0.1, {0, 0, 1}, {1, 0, 0}, 1.0);
	const Points cloud = spherePoints(4, Eigen::Vector3d(0, 30, 0), 5.0);
	// The cloud's samples come after the five of the mesh, hence the offset.
	for (std::size_t i = 0; i < 4; ++i)
		EXPECT_LT((sampleImage(without, 5 + i) - c * cloud[i]).norm(), 1e-4);
}

TEST(WarpSamples, TheReferenceStandsInForMissingObjects)
{
	GenericASC source;
	auto s1 = std::make_unique<GenericAnatomicalStructure>("L1");
	// The structure names both meshes but they hold no vertices, so points for them can come only
	// from the reference. That one has a "body" but no "lonely".
	s1->meshes().set("body", std::make_unique<Mesh>("empty"));
	s1->meshes().set("lonely", std::make_unique<Mesh>("empty"));
	source.addAnatomicalStructure(std::move(s1));
	GenericASC reference;
	auto r1 = std::make_unique<GenericAnatomicalStructure>("L1");
	auto mesh = makeMesh(spherePoints(8, Eigen::Vector3d(5, 0, 0), 6.0));
	// A placement of its own makes the reference's local and world coordinates differ, so using
	// untransformed vertices would be noticed.
	mesh->setMatrixToWorld(StructureFixtures::similarity(0.2, {1, 0, 0}, {0, 1, 0}));
	r1->meshes().set("body", std::move(mesh));
	r1->pointclouds().set("extra", makePointCloud(spherePoints(3, Eigen::Vector3d(0, 20, 0), 2.0)));
	reference.addAnatomicalStructure(std::move(r1));

	ASCDeformation deformation(similarityAbout({0, 0, 0}, 0.1, {0, 1, 0}, {2, 0, 0}, 1.1));
	AnatomicalStructureDeformation d;
	d.meshDeformations()["body"] = AnatomicalStructurePointwiseDeformation(similarityAbout({0, 0, 0}, 0.0, {0, 0, 1}, {0, 0, 3}, 1.0));
	d.pointCloudDeformations()["extra"] = AnatomicalStructurePointwiseDeformation();
	deformation.deformations()["L1"] = d;

	// A substitute sample sits where the deformation came from and maps onto the reference's point.
	// An object that neither side holds gives nothing.
	Log::ScopedCapture capture;
	const auto s = ApplyASCDeformation().buildDeformationData(source, deformation, &reference);
	ASSERT_TRUE(s);
	EXPECT_EQ(capture.texts(Log::Warning),
			  std::vector<std::string>{"No Mesh 'lonely' of AnatomicalStructure L1 to sample its deformation from; skipped"});
	ASSERT_EQ(s->matrices.size(), 2u);
	ASSERT_EQ(s->size(), 8u + 3u);
	const Mesh& rm = *reference.anatomicalStructureByIdentifier("L1")->meshes().at("body").value();
	for (std::size_t i = 0; i < 8; ++i)
	{
		// The direction is the reverse of the usual one: the reference's point is the image, and
		// the sample's position is found by going back through the map.
		EXPECT_LT((sampleImage(*s, i) - toWorld(rm, rm.vertices()[i])).norm(), 1e-4);
		EXPECT_LT(s->displacements[i].head<3>().norm(), 1e-4f);
	}

	// Displacements need the structure's own object, and must fit it.
	const struct
	{
		const char* key;
		// The counts of 8 and 3 match the reference's objects, so the refusal comes from the
		// object missing in the source and not from a wrong number of displacements.
		Points displacements;
		const char* error;
	} failures[] = {
		{"body", Points(8, Eigen::Vector3d(0, 0, 1)), "Nonlinear deformation for non-present Mesh"},
		{"extra", Points(3, Eigen::Vector3d(0, 0, 1)), "Nonlinear deformation for non-present PointCloud"},
	};
	for (const auto& f : failures)
	{
		// A fresh copy for each case keeps the displacements of one from leaking into the next.
		ASCDeformation bad = deformation;
		auto& parts = std::string(f.key) == "body" ? bad.deformations()["L1"].meshDeformations() : bad.deformations()["L1"].pointCloudDeformations();
		parts[f.key].nonlinearPart() = f.displacements;
		// The capture spans the whole test, so earlier messages have to go before this case's
		// errors are compared as a complete list.
		capture.clear();
		EXPECT_FALSE(ApplyASCDeformation().buildDeformationData(source, bad, &reference));
		EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{f.error, "Failed to build deformation data for AnatomicalStructure L1"}));
	}
}

// Separates two outcomes: a structure that the collection lacks costs a warning and the rest is
// still built, while displacements that do not fit or are not finite make the whole call return
// nothing.
TEST(WarpSamples, BadEntriesAreSkippedOrRefusedWithAMessage)
{
	const auto spine = makeSpine();
	ASCDeformation deformation = makeSpineDeformation(*spine);
	deformation.deformations()["Kestrion.Spine.L9"] = AnatomicalStructureDeformation(similarityAbout({0, 0, 0}, 0.3, {0, 0, 1}, {5, 0, 0}, 1.0));
	{
		Log::ScopedCapture capture;
		const auto s = ApplyASCDeformation().buildDeformationData(*spine, deformation, nullptr);
		ASSERT_TRUE(s);
		EXPECT_EQ(s->matrices.size(), 10u);
		EXPECT_EQ(capture.sink().texts(Log::Warning),
				  std::vector<std::string>{"No AnatomicalStructure Kestrion.Spine.L9 to sample its deformation from; skipped"});
	}

	// Refers to the entry inside the deformation, so the edits below change what the next calls
	// receive.
	auto& part = deformation.deformations()["Kestrion.Spine.L1"].meshDeformations()["body"];
	part.nonlinearPart()->resize(3);
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(ApplyASCDeformation().buildDeformationData(*spine, deformation, nullptr));
		const auto texts = capture.sink().texts(Log::Error);
		EXPECT_EQ(texts, (std::vector<std::string>{"Nonlinear deformation of Mesh 'body' has 3 displacements for 60 points",
												   "Failed to build deformation data for AnatomicalStructure Kestrion.Spine.L1"}));
	}
	// Restores the right count of 60, so that the call gets past the count check and fails on the
	// NaN values instead.
	part.nonlinearPart()->assign(60, Eigen::Vector3d(std::numeric_limits<double>::quiet_NaN(), 0, 0));
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(ApplyASCDeformation().buildDeformationData(*spine, deformation, nullptr));
		EXPECT_EQ(capture.sink().texts(Log::Error).back(), "Failed to build deformation data for AnatomicalStructure Kestrion.Spine.L1");
	}
}

TEST(WarpSamples, InvertingTwiceRestoresAndInvertedSamplesLeadBack)
{
	const auto spine = makeSpine();
	// Samples are matched by index throughout this test, so inversion must keep their order.
	const Samples forward = *ApplyASCDeformation().buildDeformationData(*spine, makeSpineDeformation(*spine), nullptr);
	Samples inverted = forward;
	ApplyASCDeformation::invertDeformationData(inverted);
	for (std::size_t i = 0; i < forward.size(); ++i)
	{
		// The inverted sample sits at the former image and leads back to the former position.
		EXPECT_LT((inverted.positions[i].head<3>().cast<double>() - sampleImage(forward, i)).norm(), 1e-4);
		// If q = M·(p + d) is the new position and M⁻¹ the new matrix, leading back to p requires
		// a new displacement d' = M·p − q, which is −d turned and scaled by M's linear part.
		// Merely negating d would fail for groups that rotate or scale.
		EXPECT_LT((sampleImage(inverted, i) - forward.positions[i].head<3>().cast<double>()).norm(), 1e-3);
	}
	Samples twice = inverted;
	ApplyASCDeformation::invertDeformationData(twice);
	for (std::size_t i = 0; i < forward.size(); ++i)
	{
		EXPECT_TRUE(twice.positions[i].isApprox(forward.positions[i], 1e-5f));
		EXPECT_LT((twice.displacements[i] - forward.displacements[i]).norm(), 1e-4f);
	}
	// No tolerance here: inverting the matrices numerically twice would in general leave rounding
	// differences.
	EXPECT_EQ(twice.matrices, forward.matrices);
}

TEST(WarpSamples, TheBlendIsAnInverseDistanceMeanOfTheLocalMaps)
{
	Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
	a.topRightCorner<3, 1>() = Eigen::Vector3d(5, 0, 0);
	Eigen::Matrix4d b = StructureFixtures::similarity(0.5, {0, 0, 1}, {0, -7, 1}, 1.2);
	const Samples s = makeSamples({a, b}, {{Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0, 2), 0},
										   {Eigen::Vector3d(10, 0, 0), Eigen::Vector3d(1, 0, 0), 1},
										   {Eigen::Vector3d(3000, 0, 0), Eigen::Vector3d::Zero(), 1}});

	// Within 1e-4 of a sample, that sample's weight (1e16) decides.
	EXPECT_TRUE(ApplyASCDeformation::mapForward(Eigen::Vector3d(0, 0, 5e-5), s).isApprox(Eigen::Vector3d(5, 0, 2 + 5e-5), 1e-6));
	// Between the samples, the weights are 1/r⁴ of the distances; the far one weighs 1e-12.
	const Eigen::Vector3d x(4, 0, 0);
	// The point is 4 away from the first sample and 6 from the second, which gives 1/256 ≈ 0.0039
	// and 1/1296 ≈ 0.00077, a ratio of about 5 to 1. The third is 2996 away, where 1/r⁴ would be
	// about 1.2e-14; the weight used is the floor of 1e-12, reached at a distance of 1000.
	const double w0 = 1.0 / std::pow(4.0, 4);
	const double w1 = 1.0 / std::pow(6.0, 4);
	const double w2 = 1e-12;
	// Each local map is applied to x plus that sample's displacement: (4, 0, 0) + (0, 0, 2) for
	// the first, (4, 0, 0) + (1, 0, 0) for the second, and x itself for the third.
	const Eigen::Vector3d expected = (w0 * (a * Eigen::Vector4d(4, 0, 2, 1)).head<3>() + w1 * (b * Eigen::Vector4d(5, 0, 0, 1)).head<3>() +
									  w2 * (b * Eigen::Vector4d(4, 0, 0, 1)).head<3>()) /
									 (w0 + w1 + w2);
	EXPECT_LT((ApplyASCDeformation::mapForward(x, s) - expected).norm(), 1e-5);

	// One affine map everywhere: forward is the map, backward its inverse.
	Samples affine = makeSamples({b}, {{Eigen::Vector3d(0, 0, 0), Eigen::Vector3d::Zero(), 0}, {Eigen::Vector3d(9, 2, 1), Eigen::Vector3d::Zero(), 0}});
	// Both samples share one matrix and have no displacement, so the weights cancel and the mean
	// is that map at any point.
	const Eigen::Vector3d y = ApplyASCDeformation::mapForward(Eigen::Vector3d(3, 4, 5), affine);
	EXPECT_LT((y - (b * Eigen::Vector4d(3, 4, 5, 1)).head<3>()).norm(), 1e-5);
	EXPECT_LT((ApplyASCDeformation::mapBackward(y, affine) - Eigen::Vector3d(3, 4, 5)).norm(), 1e-5);

	// leftMultiply puts S after every local map.
	const ScaledIso3 t = similarityAbout({1, 1, 1}, 0.3, {1, 0, 0}, {0, 0, 4}, 0.9);
	// Changes the samples in place. y was computed before this and still holds the image under the
	// old map, so t·y is the expected new image.
	ApplyASCDeformation::leftMultiply(t, affine);
	EXPECT_LT((ApplyASCDeformation::mapForward(Eigen::Vector3d(3, 4, 5), affine) - t * y).norm(), 1e-4);

	// Without samples there is no weight to divide by. The result must be NaN, so that a caller
	// can tell it from a real point.
	const Samples empty;
	EXPECT_TRUE(ApplyASCDeformation::mapForward(x, empty).hasNaN());
	EXPECT_TRUE(ApplyASCDeformation::mapBackward(x, empty).hasNaN());
}

TEST(WarpSamples, TheBackwardBlendWeighsEachSampleByTheDistanceToWhereItsMapPlacesIt)
{
	// Group 0 turns by 90° about z, then moves by (100, 0, 0); sample A at the origin with
	// d = (5, 0, 0) is centred at M·p + d = (105, 0, 0): not at p, nor at M·(p + d) = (100, 5, 0).
	// Sample B of the identity group 1 sits at (103, 0, 0).
	Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
	turn.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	turn.topRightCorner<3, 1>() = Eigen::Vector3d(100, 0, 0);
	const Eigen::Vector3d d(5, 0, 0);
	const Samples s = makeSamples({turn, Eigen::Matrix4d::Identity()},
		{{Eigen::Vector3d::Zero(), d, 0}, {Eigen::Vector3d(103, 0, 0), Eigen::Vector3d::Zero(), 1}});
	// Solves y = M·(x + d) for x, giving x = M⁻¹·y − d. For y = (105, 0, 0), removing the shift
	// leaves (5, 0, 0), turning back gives (0, −5, 0), and subtracting d gives (−5, −5, 0).
	const auto backA = [&](const Eigen::Vector3d& y) { return Eigen::Vector3d((turn.inverse() * y.homogeneous()).head<3>() - d); };

	// At A's centre its weight (1e16) decides.
	const Eigen::Vector3d atA(105, 0, 0);
	EXPECT_LT((ApplyASCDeformation::mapBackward(atA, s) - backA(atA)).norm(), 1e-5);
	// In between, 1/r⁴ of the distances to the centres: 0.5 to A, 1.5 to B.
	const Eigen::Vector3d y(104.5, 0, 0);
	// The weights are 16 for A and about 0.198 for B. A sends y to (−5, −4.5, 0) and B, being the
	// identity, returns y itself, so the blend is about (−3.66, −4.45, 0). Distances measured to
	// another centre for A would change this clearly.
	const double wA = 1.0 / std::pow(0.5, 4);
	const double wB = 1.0 / std::pow(1.5, 4);
	EXPECT_LT((ApplyASCDeformation::mapBackward(y, s) - (wA * backA(y) + wB * y) / (wA + wB)).norm(), 1e-4);
}

TEST(WarpSamples, CheckNamesWhatMakesSamplesUnusable)
{
	// A valid set with one sample and one group. Each case below starts from a copy and spoils one
	// thing, so the message can be tied to that fault.
	const Samples good = makeSamples({Eigen::Matrix4d::Identity()}, {{Eigen::Vector3d(1, 2, 3), Eigen::Vector3d::Zero(), 0}});
	EXPECT_EQ(ApplyASCDeformation::checkDeformationData(good), "");
	Samples s = good;
	s.displacements.clear();
	EXPECT_EQ(ApplyASCDeformation::checkDeformationData(s), "1 positions but 0 displacements");
	s = good;
	// Groups count from zero, so with a single matrix 0 is the only valid number and 1 is already
	// one too many.
	s.positions[0].w() = 1.0f;
	EXPECT_EQ(ApplyASCDeformation::checkDeformationData(s), "sample 0 names group 1 of 1");
	s = good;
	s.positions[0].x() = std::numeric_limits<float>::infinity();
	EXPECT_EQ(ApplyASCDeformation::checkDeformationData(s), "sample 0 is not finite");
	s = good;
	s.inverseMatrices.clear();
	EXPECT_EQ(ApplyASCDeformation::checkDeformationData(s), "1 group matrices but 0 inverses");
}
}
}
