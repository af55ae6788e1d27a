/*
 * Runs the ICP registration end to end on small synthetic anatomies and checks both what it
 * reports and what it moves. The usual test builds a fixed and a moving collection from the same
 * shapes under the same identifiers and keys, the fixed one carried by a known motion, and
 * compares their points index by index after the run. Refused and canceled runs are held against a
 * snapshot taken beforehand, and captured log texts are compared word for word. A successful run
 * changes the moving collection in place, so a test that needs the start again builds a new one.
 * Two tests drive AbstractMulticlassICP directly on raw point sets, which its run() moves in place
 * as well.
 */
#include "ICPSurfacePairs.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/icp/AbstractMulticlassICP.h"
#include "anatomy/registration/icp/ICP.h"
#include "anatomy/registration/icp/ICPPointSets.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ParameterNames.h"
#include "host/core/Properties.h"
#include "tests/support/TestProgress.h"
#include "host/lib/io/KestrionFile.h"
#include "host/graph/Graph.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Kestrion;
using namespace Kestrion::ICPTest;
using namespace Kestrion::ASCRegistrationMethods;
using AnatomyPlugin::ContentType;

namespace
{
// The matrix only places the mesh; the vertices are stored as given. Geometry that setGeometry
// refuses fails the calling test, but the mesh is still returned and the test goes on.
std::unique_ptr<Mesh> makeMesh(const MeshData& data, const Eigen::Matrix4d& matrix = Eigen::Matrix4d::Identity())
{
	auto mesh = std::make_unique<Mesh>("mesh");
	std::vector<Mesh::Face> faces(data.faces.begin(), data.faces.end());
	EXPECT_TRUE(mesh->setGeometry(data.vertices, faces));
	mesh->setMatrixToWorld(matrix);
	return mesh;
}

std::unique_ptr<PointCloud> makeCloud(const Points& points)
{
	return std::make_unique<PointCloud>(points, nullptr, nullptr, "cloud");
}

// The structures stand 45 mm apart along z. With the half axes below, the first two leave a gap of
// 45 - 12 - 13.2 = 19.8 mm before the bumps, so nearest points are found within the right
// structure.
Eigen::Vector3d centreOf(int i)
{
	return Eigen::Vector3d(0, 0, 45.0 * i);
}

// Each structure is a tenth of the first one's size larger than the one before, so no two have the
// same shape: i = 2 gives (26.4, 19.2, 14.4).
Eigen::Vector3d halfAxesOf(int i)
{
	return Eigen::Vector3d(22, 16, 12) * (1.0 + 0.1 * i);
}

/// Three vertebra-like structures; each holds under the key "body" a point cloud, a mesh and a
/// keypoint (the centre), every point mapped by `motion`.
std::unique_ptr<GenericASC> spine(const Eigen::Matrix4d& motion)
{
	auto collection = std::make_unique<GenericASC>();
	for (int i = 0; i < 3; ++i)
	{
		// The identifiers L1 to L3 do not depend on the motion, so two spines built with different
		// motions pair up structure by structure.
		auto structure = std::make_unique<GenericAnatomicalStructure>("L" + std::to_string(i + 1));
		structure->pointclouds().set("body", makeCloud(mapped(motion, bumpyEllipsoid(300, centreOf(i), halfAxesOf(i), i))));
		// The mesh takes the same centre, half axes and last argument as the cloud. The motion
		// goes into the vertices themselves, and the mesh keeps its identity matrix.
		MeshData mesh = bumpyMesh(10, 16, centreOf(i), halfAxesOf(i), i);
		mesh.vertices = mapped(motion, mesh.vertices);
		structure->meshes().set("body", makeMesh(mesh));
		structure->keypoints()["body"].set(mapped(motion, centreOf(i)));
		collection->addAnatomicalStructure(std::move(structure));
	}
	return collection;
}

/// Every keypoint, cloud point and mesh vertex of a collection in world coordinates, in order.
Points everyPoint(const AnatomicalStructureCollection& collection)
{
	// The order is fixed: by structure, and within one keypoints, then clouds, then meshes.
	// Collections built alike can therefore be compared index by index, and tests that pick out a
	// part of the result count on this order.
	Points out;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& s = collection.anatomicalStructure(i);
		for (const auto& [key, entry] : s.keypoints().entries)
			out.push_back(entry.value());
		// Clouds and meshes go through their matrix, so the result is the same whether a
		// registration rewrites the points or changes the matrix. Keypoints have no matrix and are
		// taken as they are.
		for (const auto& [key, entry] : s.pointclouds().entries)
			for (const auto& p : entry.value()->points())
				out.push_back(mapped(entry.value()->matrixToWorld(), p));
		for (const auto& [key, entry] : s.meshes().entries)
			for (const auto& p : entry.value()->vertices())
				out.push_back(mapped(entry.value()->matrixToWorld(), p));
	}
	return out;
}

// A turn of 4° about an oblique axis through the origin, followed by a shift of about 2 mm. The
// centre of L1 lies at the origin and feels the shift alone, while the structures further along z
// are carried further by the turn.
const Eigen::Matrix4d motion = affine(rotation(4, {1, 2, 3}), {1.5, -1.0, 0.8});

/// Root mean square distance over the pairs whose points are both finite.
double finiteRms(const Points& a, const Points& b)
{
	// Both points of a pair are dropped together, which keeps the two lists in step. The second
	// list must be at least as long as the first.
	Points x;
	Points y;
	for (size_t i = 0; i < a.size(); ++i)
		if (a[i].allFinite() && b[i].allFinite())
		{
			x.push_back(a[i]);
			y.push_back(b[i]);
		}
	return rms(x, y);
}

/// The collection as the native file writes it.
std::vector<char> fileBytes(AnatomicalStructureCollection& collection)
{
	// The static initialiser runs once per process, so the types and the plugin are registered a
	// single time however many tests ask for bytes. The stored result is checked again on each
	// call.
	static const bool blocksAdded = [] {
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		return KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	}();
	EXPECT_TRUE(blocksAdded);
	std::vector<char> bytes;
	DataList data;
	data.add(&collection);
	// The file writes into `bytes`, so the buffer must outlive it; the temporary ends with this
	// statement, before the bytes are returned.
	EXPECT_TRUE(KestrionFile(bytes).save(data));
	return bytes;
}
}

TEST(ICP, ParametersAreStoredWithTheirKeysAndNames)
{
	ICP icp;
	EXPECT_EQ(icp.identifier(), "ICP");
	EXPECT_EQ(icp.name(), "ICP");
	// The names are compared as an ordered list, so adding, renaming or reordering a parameter
	// fails here.
	EXPECT_EQ(Testing::parameterNames(icp), (std::vector<std::string>{"pointsetMode", "deformationModel", "correspondenceDirection", "maxIterations",
											  "minObjectInterdependence"}));
	EXPECT_EQ(icp.pointsetMode.value(), ICP::SinglePointSetPerStructure);
	EXPECT_EQ(icp.deformationModel.value(), ICPUtils::Rigid);
	EXPECT_EQ(icp.correspondenceDirection.value(), ICP::Symmetric);
	EXPECT_EQ(icp.maxIterations.value(), 500);
	EXPECT_EQ(icp.minObjectInterdependence.value(), 1.0);
	// The value lists are compared as literal text, uneven spaces after the commas included. The
	// position of a name in the list is the number stored for it, as the settings below show.
	EXPECT_EQ(icp.pointsetMode.attributes().at("values"), "SinglePointSetPerStructure, Everything");
	EXPECT_EQ(icp.deformationModel.attributes().at("values"), "Translation,Rigid,RigidScaling,VolumePreserving,FullAffine");
	EXPECT_EQ(icp.correspondenceDirection.attributes().at("values"), "ProjectOntoFixed, ProjectOntoMoving,Symmetric");
	EXPECT_EQ(icp.deformationModel.type(), 8u);

	Properties settings;
	// Settings carry the enums as plain integers: 4 is the fifth model, FullAffine, and 0 the
	// first direction, ProjectOntoFixed. Neither is the default, so a setting that was ignored
	// would show.
	settings.setParam("deformationModel", 4);
	settings.setParam("correspondenceDirection", 0);
	settings.setParam("minObjectInterdependence", 0.25);
	icp.configure(&settings);
	EXPECT_EQ(icp.deformationModel.value(), ICPUtils::FullAffine);
	EXPECT_EQ(icp.correspondenceDirection.value(), ICP::ProjectOntoFixed);
	Properties written;
	icp.configuration(&written);
	// Starts at a value that is no model, so a read that leaves it alone cannot pass for the
	// stored 4.
	int model = -1;
	EXPECT_TRUE(written.param("deformationModel", model));
	EXPECT_EQ(model, 4);
}

TEST(ICP, RefusesSettingsItCannotRunAndTouchesNothing)
{
	// Every case spoils one setting and keeps the others valid, so the message can only come from
	// that one. The limits are tried from both sides where there are two: below 0, above 1, and
	// NaN, for which a plain comparison with either limit is false.
	struct Case
	{
		int model;
		int direction;
		double interdependence;
		int iterations;
		std::string message;
	};
	const std::string outside = "Failed to run ICP: settings outside their range: ";
	const std::vector<Case> cases{
		{7, 2, 1.0, 500, "Failed to run ICP: the deformation model 7 is not one of 0 to 4."},
		{-1, 2, 1.0, 500, "Failed to run ICP: the deformation model -1 is not one of 0 to 4."},
		{1, 3, 1.0, 500, "Failed to run ICP: the correspondence direction 3 is not one of 0 to 2."},
		{1, 2, std::nan(""), 500, outside + "minObjectInterdependence = nan (from 0 to 1)"},
		{1, 2, -0.5, 500, outside + "minObjectInterdependence = -0.5 (from 0 to 1)"},
		{1, 2, 1.5, 500, outside + "minObjectInterdependence = 1.5 (from 0 to 1)"},
		{1, 2, 1.0, -5, outside + "maxIterations = -5 (at least 1)"},
		{1, 2, 1.0, 0, outside + "maxIterations = 0 (at least 1)"},
	};
	// Two collections that would register with valid settings, so a refusal is due to the
	// settings. The same pair serves all the cases, and the one comparison after the loop shows
	// whether any of them moved a point.
	auto fixed = spine(motion);
	auto moving = spine(Eigen::Matrix4d::Identity());
	const Points before = everyPoint(*moving);
	for (const Case& c : cases)
	{
		ICP icp;
		// The casts put numbers into the parameters that the enums have no name for, as a stored
		// setting could.
		icp.deformationModel = static_cast<ICPUtils::DeformationModel>(c.model);
		icp.correspondenceDirection = static_cast<ICP::CorrespondenceDirection>(c.direction);
		icp.minObjectInterdependence = c.interdependence;
		icp.maxIterations = c.iterations;
		Log::ScopedCapture capture(3);
		EXPECT_FALSE(icp.computeRegistration(*fixed, *moving));
		// Comparing the whole list also rules out a second message, such as one about the point
		// sets.
		EXPECT_EQ(capture.texts(), std::vector<std::string>{c.message});
	}
	EXPECT_EQ(everyPoint(*moving), before);
}

TEST(ICP, RegistersEveryObjectUnderTheRegisteredKey)
{
	// The two ends of the allowed range: at 1 the pairs of all structures count fully in each
	// one's fit, at 0 a structure is fitted to its own pairs alone. One motion was applied to the
	// whole spine, so both must find it.
	for (double interdependence : {1.0, 0.0})
	{
		SCOPED_TRACE(interdependence);
		// Built anew for each value, since the first run leaves its moving spine already
		// registered.
		auto fixed = spine(motion);
		auto moving = spine(Eigen::Matrix4d::Identity());
		ICP icp;
		icp.minObjectInterdependence = interdependence;
		ASSERT_TRUE(icp.computeRegistration(*fixed, *moving));
		// The cloud, the mesh and the keypoint of every structure followed the registration.
		EXPECT_LT(rms(everyPoint(*moving), everyPoint(*fixed)), 0.3);
	}
}

TEST(ICP, MeshPointSetsLieInTheWorld)
{
	// The same surfaces, stored once in world coordinates and once as local vertices placed by
	// their mesh's matrix: nothing is to be moved.
	const Eigen::Matrix4d placement = affine(rotation(30, {0, 1, 0}), {100, -40, 7});
	// Both sides describe the same world surface, so a point set that took local vertices without
	// their matrix would see an offset of more than 100 mm and move the meshes.
	auto fixed = std::make_unique<GenericASC>();
	auto moving = std::make_unique<GenericASC>();
	for (int i = 0; i < 2; ++i)
	{
		MeshData mesh = bumpyMesh(10, 16, centreOf(i), halfAxesOf(i), i);
		auto fixedStructure = std::make_unique<GenericAnatomicalStructure>("L" + std::to_string(i + 1));
		// On the fixed side the placement is in the vertices and the matrix stays the identity; on
		// the moving side below it is the other way round.
		fixedStructure->meshes().set("body", makeMesh(MeshData{mapped(placement, mesh.vertices), mesh.faces}));
		fixed->addAnatomicalStructure(std::move(fixedStructure));
		auto movingStructure = std::make_unique<GenericAnatomicalStructure>("L" + std::to_string(i + 1));
		movingStructure->meshes().set("body", makeMesh(mesh, placement));
		moving->addAnatomicalStructure(std::move(movingStructure));
	}
	const Points before = everyPoint(*moving);
	ICP icp;
	ASSERT_TRUE(icp.computeRegistration(*fixed, *moving));
	// The comparison is with the moving side's own start and not with the fixed side: the run has
	// to succeed and still leave the meshes where they were.
	EXPECT_LT(rms(everyPoint(*moving), before), 0.05);
}

TEST(ICP, WithoutUsablePointSetsTheMovingCollectionStays)
{
	auto fixed = spine(motion);
	const std::string noSets = "No suitable point sets found for computing ICP correspondences.";
	// Runs a default ICP against the shared fixed spine and checks three things: the refusal, the
	// exact messages in their order, and that no point moved. The fixed spine is captured by
	// reference and reused, so each call varies the moving side alone.
	auto expectRefusal = [&](AnatomicalStructureCollection& moving, const std::vector<std::string>& messages) {
		const Points before = everyPoint(moving);
		Log::ScopedCapture capture(3);
		ICP icp;
		EXPECT_FALSE(icp.computeRegistration(*fixed, moving));
		EXPECT_EQ(capture.texts(), messages);
		EXPECT_EQ(everyPoint(moving), before);
	};

	// No identifier in common.
	GenericASC strangers;
	// T12 is not among L1 to L3. Key and cloud are otherwise usable, so only the identifier keeps
	// the structures from pairing.
	strangers.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("T12"));
	strangers.anatomicalStructure(0).pointclouds().set("body", makeCloud(bumpyEllipsoid(50, {0, 0, 0}, {10, 10, 10})));
	expectRefusal(strangers, {noSets});

	// Every moving structure marked as not contributing.
	auto resting = spine(Eigen::Matrix4d::Identity());
	// These structures would register as they stand; the attribute alone takes them out. All three
	// have to be marked, since one that still contributes would give a usable pair.
	for (int i = 0; i < 3; ++i)
		resting->anatomicalStructure(i).attributes().setParam("_contributesToRegistration", false);
	expectRefusal(*resting, {noSets});

	// Shared keys whose objects hold no points: one warning per dropped pair.
	GenericASC hollow;
	// Only L1 and L2 are built, so L3 has no partner and gives no warning. The warnings come in
	// structure order, and the general message follows once nothing is left.
	for (int i = 0; i < 2; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("L" + std::to_string(i + 1));
		structure->pointclouds().set("body", makeCloud({}));
		hollow.addAnatomicalStructure(std::move(structure));
	}
	expectRefusal(hollow, {"Skipping empty point set for L1 body", "Skipping empty point set for L2 body", noSets});
}

TEST(ICP, ChoosesPointSetsByModeAndContribution)
{
	// The shape is always that of the first structure, so two calls that differ in the matrix
	// alone give clouds that match point by point.
	auto withCloud = [](const std::string& identifier, const std::string& key, const Eigen::Matrix4d& m) {
		auto structure = std::make_unique<GenericAnatomicalStructure>(identifier);
		structure->pointclouds().set(key, makeCloud(mapped(m, bumpyEllipsoid(300, centreOf(0), halfAxesOf(0)))));
		return structure;
	};
	// The moving side's first key is a graph "a", the fixed side's a cloud "b"; both share "b".
	GenericASC fixed;
	fixed.addAnatomicalStructure(withCloud("L1", "b", motion));
	GenericASC moving;
	moving.addAnatomicalStructure(withCloud("L1", "b", Eigen::Matrix4d::Identity()));
	// The graph becomes the first key of the moving structure. The single-set mode then looks for
	// "a" on the fixed side, finds nothing there and gives up, although "b" would have matched.
	auto graph = std::make_unique<Graph>("a");
	graph->addNode(Graph::NodeInfo{Eigen::Vector3d(0, 0, 0), 1.0});
	moving.anatomicalStructure(0).graphs().set("a", std::move(graph));
	{
		Log::ScopedCapture capture(3);
		ICP icp;
		EXPECT_FALSE(icp.computeRegistration(fixed, moving));
		EXPECT_EQ(capture.texts(), std::vector<std::string>{"No suitable point sets found for computing ICP correspondences."});
	}
	// With every key considered, the shared "b" is found, and "a", which has no partner, does no
	// harm.
	ICP everything;
	everything.pointsetMode = ICP::Everything;
	EXPECT_TRUE(everything.computeRegistration(fixed, moving));

	// Only the moving side's mark counts: a fixed structure marked false still takes part.
	GenericASC marked;
	// The mark is the same one that made the moving side drop out in the test above; here it
	// stands on the fixed side.
	marked.addAnatomicalStructure(withCloud("L1", "b", motion));
	marked.anatomicalStructure(0).attributes().setParam("_contributesToRegistration", false);
	GenericASC plain;
	plain.addAnatomicalStructure(withCloud("L1", "b", Eigen::Matrix4d::Identity()));
	ICP icp;
	EXPECT_TRUE(icp.computeRegistration(marked, plain));
	EXPECT_LT(rms(everyPoint(plain), everyPoint(marked)), 0.2);
}

TEST(ICPPointSets, KeysInStoreOrder)
{
	GenericAnatomicalStructure structure("L1");
	structure.graphs().set("B", std::make_unique<Graph>("g"));
	structure.pointclouds().set("A", makeCloud({{0, 0, 0}}));
	structure.meshes().set("A", makeMesh(bumpyMesh(4, 6, {0, 0, 0}, {1, 1, 1})));
	using Keys = std::map<std::string, ContentType>;
	// With `true` just one key comes back. It is "B", although "A" sorts first, because the graph
	// store is asked before the cloud store.
	EXPECT_EQ(ICPUtils::collectPointSetKeys(structure, true), (Keys{{"B", ContentType::Graphs}}));
	// With `false` all keys come back, and "A", held by a cloud and a mesh, is listed as the
	// cloud: the earlier store keeps the key.
	EXPECT_EQ(ICPUtils::collectPointSetKeys(structure, false), (Keys{{"A", ContentType::PointClouds}, {"B", ContentType::Graphs}}));
	EXPECT_TRUE(ICPUtils::collectPointSetKeys(GenericAnatomicalStructure("empty"), true).empty());
}

TEST(ICPPointSets, MeshComponentsAreSampledAndToppedUpWithVertices)
{
	// Three components: two round ones and a small flat triangle.
	MeshData first = bumpyMesh(8, 12, {0, 0, 0}, {10, 8, 6});
	const MeshData second = bumpyMesh(8, 12, {50, 0, 0}, {5, 5, 5});
	// Faces index into the joined vertex list, so those of an appended component are raised by the
	// number of vertices before it: a face (0, 1, 2) becomes (offset, offset + 1, offset + 2). The
	// count has to be taken before the insertion.
	const auto offset = static_cast<std::int64_t>(first.vertices.size());
	first.vertices.insert(first.vertices.end(), second.vertices.begin(), second.vertices.end());
	for (auto face : second.faces)
		first.faces.push_back({face[0] + offset, face[1] + offset, face[2] + offset});
	const auto tip = static_cast<std::int64_t>(first.vertices.size());
	// The triangle covers 0.5 square millimetres, next to nothing beside the round components, so
	// a share of samples by area alone could leave it without a point.
	first.vertices.insert(first.vertices.end(), {{0, 30, 0}, {1, 30, 0}, {0, 31, 0}});
	first.faces.push_back({tip, tip + 1, tip + 2});
	const Eigen::Matrix4d placement = affine(Eigen::Matrix3d::Identity(), {0, 0, 100});
	GenericAnatomicalStructure structure("L1");
	structure.meshes().set("body", makeMesh(first, placement));

	const Points points = ICPUtils::pointSetPoints(structure, "body", ContentType::Meshes);
	// Asking twice must give identical points in identical order: the sampling is repeatable, and
	// so is a registration built on it.
	EXPECT_EQ(ICPUtils::pointSetPoints(structure, "body", ContentType::Meshes), points);
	// Each block ends in at least one vertex of its component; the triangle's block is its
	// sampled points (all inside it) and one vertex.
	size_t nearTip = 0;
	for (const auto& p : points)
	{
		EXPECT_GT(p.z(), 80.0); // placed by the matrix
		// Only the triangle reaches y = 30; the round components end near 8 and 5. It lies flat at
		// z = 0 and is lifted by 100, which every point sampled on it has to keep.
		if (p.y() > 29.0)
		{
			++nearTip;
			EXPECT_NEAR(p.z(), 100.0, 1e-12);
		}
	}
	// One sampled point and one vertex are the least the triangle can contribute.
	EXPECT_GE(nearTip, 2u);
	EXPECT_GT(points.size(), 3000u);
	// An unknown key gives an empty set, which callers can treat like an object without points.
	EXPECT_TRUE(ICPUtils::pointSetPoints(structure, "missing", ContentType::Meshes).empty());
}

TEST(ICP, HandsBackWhatTheLoopFound)
{
	// A pure shift of the same points: the shift is found at once and found again twice, so the
	// loop stops after its third step with the moving points on the fixed ones.
	const Eigen::Matrix4d shift = affine(Eigen::Matrix3d::Identity(), {0.3, -0.3, 0.2});
	// The shift is about 0.47 mm long, short enough for each point to find its own counterpart as
	// the nearest one in the first step.
	auto fixed = spine(shift);
	auto moving = spine(Eigen::Matrix4d::Identity());
	ICP icp;
	icp.deformationModel = ICPUtils::Translation;
	ASSERT_TRUE(icp.computeRegistration(*fixed, *moving));
	const ICPUtils::MulticlassICPResult& result = icp.lastResult();
	EXPECT_EQ(result.outcome, ICPUtils::MulticlassICPResult::Registered);
	EXPECT_TRUE(result.converged);
	EXPECT_EQ(result.iterations, 3);
	EXPECT_LT(result.lastChange, 1e-9);
	ASSERT_EQ(result.finalDistances.size(), 3u);
	// One distance per pair of sets, and here one set per structure.
	for (double d : result.finalDistances)
		EXPECT_LT(d, 1e-9);
	EXPECT_LT(rms(everyPoint(*moving), everyPoint(*fixed)), 1e-9);
	// The text rounds the distance, so what is left below 1e-9 reads as 0 mm.
	const std::map<std::string, std::string> expected{{"L1", "ICP, converged after 3 iterations, 0 mm RMS to the fixed points"},
													  {"L2", "ICP, converged after 3 iterations, 0 mm RMS to the fixed points"},
													  {"L3", "ICP, converged after 3 iterations, 0 mm RMS to the fixed points"}};
	EXPECT_EQ(icp.lastRegistered(), expected);

	// Stopped by its limit before it could converge.
	auto again = spine(Eigen::Matrix4d::Identity());
	// The same object runs again, so the results read below must be those of the latest run. Two
	// steps cannot converge: even the exact shift above took a third one to be confirmed.
	icp.deformationModel = ICPUtils::Rigid;
	icp.maxIterations = 2;
	// Reaching the iteration limit still counts as success and moves the collection; only the
	// result and the text tell that the loop had not converged.
	ASSERT_TRUE(icp.computeRegistration(*spine(motion), *again));
	EXPECT_FALSE(icp.lastResult().converged);
	EXPECT_EQ(icp.lastResult().iterations, 2);
	EXPECT_GT(icp.lastResult().lastChange, 0.01);
	const std::string stopped = "ICP, stopped after 2 iterations without converging, ";
	// Only the beginning is compared, because the distance that follows depends on where the loop
	// was stopped.
	EXPECT_EQ(icp.lastRegistered().at("L2").substr(0, stopped.size()), stopped);
}

TEST(ICP, LeavesNonFinitePointsOutWithOneWarning)
{
	for (auto direction : {ICP::ProjectOntoFixed, ICP::Symmetric})
	{
		SCOPED_TRACE(direction);
		auto fixed = spine(motion);
		auto moving = spine(Eigen::Matrix4d::Identity());
		// One infinite point each in L1 and L2, of opposite sign and in different coordinates. The
		// single warning counts both, so it is given for the whole run and not per set.
		auto* cloud = fixed->anatomicalStructure(0).pointclouds().at("body").value().get();
		cloud->setPoint(7, {std::numeric_limits<double>::infinity(), 0, 0});
		fixed->anatomicalStructure(1).pointclouds().at("body").value()->setPoint(3, {0, -std::numeric_limits<double>::infinity(), 0});
		// Taken over the finite pairs, this shows that there was something to register: the start
		// has to be more than 2 mm off, the end less than 0.3.
		const double before = finiteRms(everyPoint(*moving), everyPoint(*fixed));
		ICP icp;
		icp.correspondenceDirection = direction;
		Log::ScopedCapture capture(3);
		ASSERT_TRUE(icp.computeRegistration(*fixed, *moving));
		EXPECT_EQ(capture.texts(), std::vector<std::string>{"Leaving 2 point(s) with a non-finite coordinate out of the ICP point sets."});
		EXPECT_EQ(icp.lastResult().outcome, ICPUtils::MulticlassICPResult::Registered);
		EXPECT_GT(before, 2.0);
		EXPECT_LT(finiteRms(everyPoint(*moving), everyPoint(*fixed)), 0.3);
	}
}

TEST(ICP, ALoopWhoseSearchIsRefusedMovesNothing)
{
	// The loop is driven directly, so the NaN reaches the search instead of being left out
	// beforehand, as ICP does for its fixed sets.
	std::vector<ICPUtils::PointsWithMetadata> fixed{{ContentType::PointClouds, "L1", "body", {{0, 0, 0}, {std::nan(""), 0, 0}}}};
	std::vector<ICPUtils::PointsWithMetadata> moving{{ContentType::PointClouds, "L1", "body", {{1, 0, 0}, {2, 0, 0}}}};
	const Points before = moving[0].points;
	ICPUtils::AffineLinearFit<ICPUtils::Translation> fit(1);
	ICPUtils::AbstractMulticlassICP<ICPUtils::AffineLinearFit<ICPUtils::Translation>> loop(fit, fixed, moving);
	// Keeps the log quiet; what is logged is not part of this check.
	Log::ScopedCapture quiet;
	const ICPUtils::MulticlassICPResult result = loop.run();
	EXPECT_EQ(result.outcome, ICPUtils::MulticlassICPResult::SearchRefused);
	// run() moves these points in place when it succeeds, so a refused search must leave exactly
	// the values it was given.
	EXPECT_EQ(moving[0].points, before);
}

TEST(ICP, ACancelMidRunLeavesTheMovingCollectionByteIdentical)
{
	auto fixed = spine(motion);
	auto moving = spine(Eigen::Matrix4d::Identity());
	// The saved bytes cover more than coordinates: a changed matrix, attribute or name that the
	// file stores would show up too.
	const std::vector<char> before = fileBytes(*moving);
	// Cancels the run at its second step, as the iteration count below confirms. It is declared
	// outside the block so that it outlives the ICP that holds a pointer to it.
	TestProgress progress(2, "Registering point sets (ICP)");
	{
		ICP icp;
		icp.setProgress(&progress);
		Log::ScopedCapture capture(3);
		EXPECT_FALSE(icp.computeRegistration(*fixed, *moving));
		EXPECT_TRUE(capture.texts().empty());
		EXPECT_EQ(icp.lastResult().outcome, ICPUtils::MulticlassICPResult::Canceled);
		EXPECT_EQ(icp.lastResult().iterations, 2);
		// No structure may be listed as registered, or a summary would report a motion that did
		// not take place.
		EXPECT_TRUE(icp.lastRegistered().empty());
	}
	EXPECT_EQ(fileBytes(*moving), before);
	// The task opened for the run must be closed on the canceled path as well.
	EXPECT_EQ(progress.openTasks(), 0);

	// Through a registration that moves the moving collection itself: a cancel is no failure.
	TestProgress again(2, "Registering point sets (ICP)");
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	// The built-in method is switched off, so the appended ICP is the only step that could move
	// anything.
	registration.p_registrationMethod = ASCRegistration::None;
	registration.appendToRegistrationSequence(std::make_unique<ICP>(), false);
	registration.p_registrationMode = ASCRegistration::MoveMoving;
	registration.setProgress(&again);
	Log::ScopedCapture capture(3);
	registration.compute();
	// A canceled registration ends in the failed state, but without a message and without a
	// summary, which is how it differs from a real failure.
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_TRUE(capture.texts().empty());
	EXPECT_TRUE(registration.summary().empty());
	EXPECT_EQ(fileBytes(*moving), before);
}

TEST(ICP, ARegistrationEndsWhereThePlainLoopEnds)
{
	// The method runs the extrapolated loop: on a vault sampled once and registered back onto
	// itself from 45°, where that loop once wandered off, it moves the cloud where the plain loop's
	// steps settle.
	const SurfacePair pair = makeSurfacePair(Surface::Skull, PairKind::SamePointsNoise02, 2000, 45.0);
	const auto collectionOf = [](const Points& points) {
		auto collection = std::make_unique<GenericASC>();
		auto structure = std::make_unique<GenericAnatomicalStructure>("vault");
		structure->pointclouds().set("surface", makeCloud(points));
		collection->addAnatomicalStructure(std::move(structure));
		return collection;
	};
	// With 45° the start is also shifted by 22.5 mm, half as many millimetres as degrees. The
	// fixed cloud carries no noise of its own; the moving one is the same sample with 0.2 mm of
	// it.
	auto fixed = collectionOf(pair.fixed);
	auto moving = collectionOf(pair.moving);
	ICP icp;
	ASSERT_TRUE(icp.computeRegistration(*fixed, *moving));
	EXPECT_TRUE(icp.lastResult().converged);

	// The reference loop gets its own copies of the raw points, because run() changes its moving
	// sets in place and must not start from what ICP has already registered.
	std::vector<ICPUtils::PointsWithMetadata> fixedSets{{ContentType::PointClouds, "vault", "surface", pair.fixed}};
	std::vector<ICPUtils::PointsWithMetadata> movingSets{{ContentType::PointClouds, "vault", "surface", pair.moving}};
	ICPUtils::AffineLinearFit<ICPUtils::Rigid> fit(1);
	ICPUtils::AbstractMulticlassICP<ICPUtils::AffineLinearFit<ICPUtils::Rigid>> plain(fit, fixedSets, movingSets);
	// Rigid and symmetric like ICP's defaults, so that both loops look for the same end. They
	// differ only in how they get there.
	plain.correspondenceDirection = ICP::Symmetric;
	// The limit is far above ICP's 500 and the loop's own stopping rule is off, which leaves the
	// end to the observer below.
	plain.maxIterations = 2000.0;
	plain.setAccelerated(false);
	plain.setStopWhenConverged(false);
	Eigen::Matrix4d last = Eigen::Matrix4d::Identity();
	// Returning false ends the loop. That happens once two successive transforms differ by less
	// than 1e-9 over all their entries; the first is compared with the identity. `last` has to be
	// updated after the comparison, or the difference would always be 0.
	plain.setStepObserver([&](int, const Eigen::Matrix4d& T) {
		const bool settled = (T - last).norm() < 1e-9;
		last = T;
		return !settled;
	});
	plain.run();
	// The reference has to end at the true motion first. Without this, two loops stuck at the same
	// wrong place would pass the comparison that follows.
	ASSERT_LT(rms(movingSets[0].points, mapped(pair.truth, pair.moving)), 0.05);
	// The collection holds a single cloud and nothing else, so its points come in the same order
	// as those of the raw set.
	EXPECT_LT(rms(everyPoint(*moving), movingSets[0].points), 0.01);
}

TEST(ICP, AFitThatCollapsesTheMovingPointsFailsAndMovesNothing)
{
	// A scaling fit whose pairs all end on one fixed point gives a scale of 0: far from the fixed
	// surface every moving point finds the same nearest point, and a fixed set of one place leaves
	// nothing else to find. The moving collection would shrink to a point.
	const Points surface = bumpyEllipsoid(300, {0, 0, 0}, {22, 16, 12});
	// The keypoint shares the key of the cloud, so the comparison also covers an object that
	// follows the registration without being part of a point set.
	const auto collectionOf = [](const Points& points) {
		auto collection = std::make_unique<GenericASC>();
		auto structure = std::make_unique<GenericAnatomicalStructure>("L1");
		structure->pointclouds().set("body", makeCloud(points));
		structure->keypoints()["body"].set(points.front());
		collection->addAnatomicalStructure(std::move(structure));
		return collection;
	};
	struct Case
	{
		const char* name;
		Points fixed;
		Points moving;
		ICP::CorrespondenceDirection direction;
	};
	// In the first case the moving surface is 1000 mm away, and one direction is enough to give
	// every moving point the same target. In the second the 20 fixed points coincide, so both
	// directions end on that place. Equal targets have no spread about their mean, and the best
	// scale onto them is 0.
	const std::vector<Case> cases{
		{"far apart, onto the fixed points", surface, mapped(affine(Eigen::Matrix3d::Identity(), {1000, 0, 0}), surface), ICP::ProjectOntoFixed},
		{"one fixed place, both ways", Points(20, Eigen::Vector3d(1, 2, 3)), surface, ICP::Symmetric},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto fixed = collectionOf(c.fixed);
		auto moving = collectionOf(c.moving);
		const Points before = everyPoint(*moving);
		ICP icp;
		// Only a model with a scale can collapse in this way; a rigid fit keeps the size whatever
		// the targets are.
		icp.deformationModel = ICPUtils::RigidScaling;
		icp.correspondenceDirection = c.direction;
		Log::ScopedCapture capture(4);
		EXPECT_FALSE(icp.computeRegistration(*fixed, *moving));
		// The message is the only one expected, and the exact comparison of points below shows
		// that the transform was dropped before it was applied.
		EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to run ICP: the fit collapsed the moving point sets (a transform that "
															 "cannot be inverted, as a scale of 0 where every target is one point); the "
															 "moving collection is left as it was."});
		EXPECT_EQ(icp.lastResult().outcome, ICPUtils::MulticlassICPResult::Collapsed);
		EXPECT_EQ(everyPoint(*moving), before);
	}
}

TEST(ICP, AMovingObjectWithANonFinitePointFailsBeforeAnyWork)
{
	// No deformation moves such a point: the object would stay where it is while the rest moved.
	const double inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		const char* message;
		// Changes one structure of a finished moving spine. It is applied to L2, the name the
		// messages have to give.
		std::function<void(AnatomicalStructure&)> spoil;
	};
	const std::vector<Case> cases{
		{"Failed to run ICP: the point cloud 'body' of L2 holds a point with a non-finite coordinate and cannot be moved; the moving "
		 "collection is left as it was.",
		 [&](AnatomicalStructure& s) { s.pointclouds().at("body").value()->setPoint(5, {inf, 0, 0}); }},
		{"Failed to run ICP: the keypoint 'body' of L2 holds a point with a non-finite coordinate and cannot be moved; the moving "
		 "collection is left as it was.",
		 // The store refuses an infinite keypoint; an edit can still leave one (with its error).
		 [&](AnatomicalStructure& s) {
			 // A valid value is set first, then one coordinate is overwritten within modify(),
			 // which gets past the check that set() makes.
			 auto& k = s.keypoints()["body"];
			 k.set(Eigen::Vector3d::Zero());
			 k.modify([&] { k.value().y() = -inf; });
		 }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		auto fixed = spine(motion);
		auto moving = spine(Eigen::Matrix4d::Identity());
		c.spoil(moving->anatomicalStructure(1));
		// Taken after the spoiling, so it holds the bad point as well, and the comparison drops
		// that index on both sides.
		const Points before = everyPoint(*moving);
		ICP icp;
		Log::ScopedCapture capture(3);
		EXPECT_FALSE(icp.computeRegistration(*fixed, *moving));
		EXPECT_EQ(capture.texts(), std::vector<std::string>{c.message});
		// The spoilt point reads as NaN in the world: the others are compared.
		EXPECT_EQ(finiteRms(everyPoint(*moving), before), 0.0);
	}
}

TEST(ICP, AMeshWithAnInfiniteVertexDropsItsPairWithAWarningOnly)
{
	// Its component has no finite area to sample: the pair of sets is left out, as one whose side
	// gave no points, and the other structures are registered.
	const auto meshes = [](const Eigen::Matrix4d& m, bool spoilt) {
		// The infinity is written after the motion is applied, so it stays in the x of one vertex
		// of L2.
		auto collection = std::make_unique<GenericASC>();
		for (int i = 0; i < 2; ++i)
		{
			MeshData mesh = bumpyMesh(10, 16, centreOf(i), halfAxesOf(i), i);
			mesh.vertices = mapped(m, mesh.vertices);
			if (spoilt && i == 1)
				mesh.vertices[7].x() = std::numeric_limits<double>::infinity();
			auto structure = std::make_unique<GenericAnatomicalStructure>("L" + std::to_string(i + 1));
			structure->meshes().set("body", makeMesh(mesh));
			collection->addAnatomicalStructure(std::move(structure));
		}
		return collection;
	};
	// The spoilt mesh is on the fixed side, which is only a target, so the run can go on without
	// it. A non-finite cloud point or keypoint on the moving side ends the run instead, as the
	// test above shows.
	auto fixed = meshes(motion, true);
	auto moving = meshes(Eigen::Matrix4d::Identity(), false);
	ICP icp;
	Log::ScopedCapture capture(3);
	EXPECT_TRUE(icp.computeRegistration(*fixed, *moving));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Skipping empty point set for L2 body"});
	// Looks at L1 alone. The fixed L2 has an infinite vertex, which would spoil a distance taken
	// over the whole collection.
	const auto vertices = [](const AnatomicalStructureCollection& c) {
		const Mesh& mesh = *c.anatomicalStructure(0).meshes().at("body").value();
		return mapped(mesh.matrixToWorld(), mesh.vertices());
	};
	EXPECT_LT(rms(vertices(*moving), vertices(*fixed)), 0.3);
}

TEST(ICP, FinalDistancesAreThoseOfTheRegisteredPointsInEveryDirection)
{
	// A pure shift of the same points is found exactly: every moving point ends on its fixed one.
	const Eigen::Matrix4d shift = affine(Eigen::Matrix3d::Identity(), {0.3, -0.3, 0.2});
	for (auto direction : {ICP::ProjectOntoFixed, ICP::ProjectOntoMoving, ICP::Symmetric})
	{
		SCOPED_TRACE(direction);
		auto fixed = spine(shift);
		auto moving = spine(Eigen::Matrix4d::Identity());
		ICP icp;
		icp.deformationModel = ICPUtils::Translation;
		icp.correspondenceDirection = direction;
		ASSERT_TRUE(icp.computeRegistration(*fixed, *moving));
		EXPECT_LT(rms(everyPoint(*moving), everyPoint(*fixed)), 1e-9);
		ASSERT_EQ(icp.lastResult().finalDistances.size(), 3u);
		// These distances must belong to the points as they finally lie. Distances kept from the
		// first search would be near 0.47 mm, the length of the shift.
		for (double d : icp.lastResult().finalDistances)
			EXPECT_LT(d, 1e-9);
		// The text speaks of the fixed points even when the pairs were searched from the fixed
		// side onto the moving one.
		EXPECT_EQ(icp.lastRegistered().at("L1"), "ICP, converged after 3 iterations, 0 mm RMS to the fixed points");
	}
}

TEST(ICP, ObjectsOfAPerObjectRunMoveByTheTransformsTheLoopFound)
{
	// L1's set takes its own transform from its pairs and, at half weight, those of a round L2, so
	// the loop finds the motion exactly; L1's points alone cannot tell it: a flat cloud cannot
	// tell a stretch from a similarity, a single point no turn. L1's cloud and the mesh under the
	// same key must still land where the loop registered them.
	Points flat;
	// The fifth of z added to y keeps points apart that would otherwise fall together: (x, 10, 5)
	// and (x, 10, -5) land at y = 11 and y = 9 instead of both at 10.
	for (const Eigen::Vector3d& p : bumpyEllipsoid(300, centreOf(0), halfAxesOf(0)))
		flat.emplace_back(p.x(), p.y() + 0.2 * p.z(), 0.0);
	struct Case
	{
		const char* name;
		ICPUtils::DeformationModel model;
		Eigen::Matrix4d motion;
		Points cloud;
	};
	// The first motion stretches x by 1.15 and shrinks y to about 0.87, which no similarity can do
	// and which only shows within the plane of the cloud. The second turns by 6°, of which a lone
	// point can tell nothing.
	const std::vector<Case> cases{
		{"a flat cloud, stretched", ICPUtils::FullAffine,
		 affine(Eigen::DiagonalMatrix<double, 3>(1.15, 1.0 / 1.15, 1.0) * rotation(3, {0, 0, 1}), {0.5, -0.4, 0.3}), flat},
		{"a single point, turned", ICPUtils::Rigid, affine(rotation(6, {1, 2, 3}), {0.5, -0.4, 0.3}), {centreOf(0)}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto collectionOf = [&c](const Eigen::Matrix4d& m) {
			auto collection = std::make_unique<GenericASC>();
			auto first = std::make_unique<GenericAnatomicalStructure>("L1");
			first->pointclouds().set("body", makeCloud(mapped(m, c.cloud)));
			// The cloud comes before the mesh under the shared key, so the mesh gives no pairs. It
			// only follows, and its extent shows a wrong turn or stretch that the cloud would
			// hide.
			MeshData mesh = bumpyMesh(10, 16, centreOf(0), halfAxesOf(0));
			mesh.vertices = mapped(m, mesh.vertices);
			first->meshes().set("body", makeMesh(mesh));
			collection->addAnatomicalStructure(std::move(first));
			auto round = std::make_unique<GenericAnatomicalStructure>("L2");
			round->pointclouds().set("body", makeCloud(mapped(m, bumpyEllipsoid(300, centreOf(1), halfAxesOf(1), 1))));
			collection->addAnatomicalStructure(std::move(round));
			return collection;
		};
		auto fixed = collectionOf(c.motion);
		auto moving = collectionOf(Eigen::Matrix4d::Identity());
		ICP icp;
		icp.deformationModel = c.model;
		// Halfway between one common fit and separate ones, so L1 gets a transform of its own
		// while L2 still supplies what L1's points leave open.
		icp.minObjectInterdependence = 0.5;
		ASSERT_TRUE(icp.computeRegistration(*fixed, *moving));
		// One set for each structure. L1's distance is checked first, to tell a loop that missed
		// from a loop that registered L1 and objects that did not follow.
		ASSERT_EQ(icp.lastResult().finalDistances.size(), 2u);
		ASSERT_LT(icp.lastResult().finalDistances[0], 0.01);
		// L1's cloud and mesh come first.
		const auto ofL1 = static_cast<std::ptrdiff_t>(c.cloud.size() + bumpyMesh(10, 16, centreOf(0), halfAxesOf(0)).vertices.size());
		const Points moved = everyPoint(*moving);
		const Points target = everyPoint(*fixed);
		EXPECT_LT(rms(Points(moved.begin(), moved.begin() + ofL1), Points(target.begin(), target.begin() + ofL1)), 0.01);
	}
}

TEST(ICP, AStructureWithAnObjectOnALineMovesByTheRegisteredTransform)
{
	// A rod of points on one line fixes no turn about itself: its own fit turns by the smallest
	// rotation onto the moved line, which is not the registered one. L1 holds a round cloud
	// besides the rod, L2 the rod alone. Their keypoint "tip", under a key of no point set, moves
	// with the structure's linear part and must land where the registration takes it.
	Points rod;
	// Fifteen points from z = -28 to z = 28, evenly spread about the origin.
	for (int i = 0; i < 15; ++i)
		rod.emplace_back(0.0, 0.0, -28.0 + 4.0 * i);
	// The tip stands about 30 mm off the rod's line, so a false turn about the rod shows up
	// clearly: 1° would carry it some 0.5 mm, against the 0.02 mm allowed.
	const Eigen::Vector3d tip(30, 5, 0);
	const auto collectionOf = [&](const Eigen::Matrix4d& m) {
		auto collection = std::make_unique<GenericASC>();
		auto first = std::make_unique<GenericAnatomicalStructure>("L1");
		first->pointclouds().set("body", makeCloud(mapped(m, bumpyEllipsoid(300, centreOf(0), halfAxesOf(0)))));
		first->pointclouds().set("rod", makeCloud(mapped(m, rod)));
		first->keypoints()["tip"].set(mapped(m, tip));
		collection->addAnatomicalStructure(std::move(first));
		auto second = std::make_unique<GenericAnatomicalStructure>("L2");
		// The rod is first moved to L2's place and then carried by the motion. The tip below is
		// built in the same order, so both keep their relative position.
		second->pointclouds().set("rod", makeCloud(mapped(m, mapped(affine(Eigen::Matrix3d::Identity(), centreOf(1)), rod))));
		// The sum is made a Vector3d explicitly, so that `mapped` receives a point and not an
		// unevaluated Eigen expression.
		second->keypoints()["tip"].set(mapped(m, Eigen::Vector3d(tip + centreOf(1))));
		collection->addAnatomicalStructure(std::move(second));
		auto round = std::make_unique<GenericAnatomicalStructure>("L3");
		round->pointclouds().set("body", makeCloud(mapped(m, bumpyEllipsoid(300, centreOf(2), halfAxesOf(2), 2))));
		collection->addAnatomicalStructure(std::move(round));
		return collection;
	};
	auto fixed = collectionOf(motion);
	auto moving = collectionOf(Eigen::Matrix4d::Identity());
	ICP icp;
	// With the single-set mode only one of L1's two clouds would take part; here the rod is
	// registered beside the round cloud.
	icp.pointsetMode = ICP::Everything;
	ASSERT_TRUE(icp.computeRegistration(*fixed, *moving));
	// The two cases differ in what the structure itself can tell: L1 has a round cloud that fixes
	// the turn, L2 has only the rod and depends on the transform the loop found with the others.
	for (const char* identifier : {"L1", "L2"})
	{
		SCOPED_TRACE(identifier);
		const Eigen::Vector3d moved = moving->anatomicalStructureByIdentifier(identifier)->keypoints().at("tip").value();
		const Eigen::Vector3d target = fixed->anatomicalStructureByIdentifier(identifier)->keypoints().at("tip").value();
		EXPECT_LT((moved - target).norm(), 0.02) << moved.transpose() << " instead of " << target.transpose();
	}
	// Covers the clouds too, including L3, which holds no rod.
	EXPECT_LT(rms(everyPoint(*moving), everyPoint(*fixed)), 0.02);
}
