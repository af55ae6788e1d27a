/*
 * Tests a single structure's life: its stores of keypoints, planes, meshes, images and other
 * content, the matrix that places it, its bounds, copies, deletion and stored configuration.
 * Content has a world value and a local one, and setMatrixToWorld's second argument decides which
 * of the two stays fixed: true carries content along, false leaves it where it is in the world.
 * Expected positions are worked out independently by applying the matrix change to the starting
 * points. Where a slot deletes the structure in mid-operation, the test calls through a raw
 * pointer and checks that nothing more is announced.
 */
#include "StructureFixtures.h"

#include "anatomy/objectpoints/ObjectPointVectors.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/core/Properties.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;
using AnatomyPlugin::ContentType;

namespace
{
// Appends a 1, multiplies and drops the fourth coordinate. There is no division by it, so the
// matrix must be affine.
Eigen::Vector3d affine(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	return (m * p.homogeneous()).head<3>();
}

// The box is checked for validity first, because an empty box has no meaningful corners to
// compare. The tolerance of isApprox is relative to the vectors' length, so an expected corner at
// the origin must be met exactly.
void expectBox(const Geometry::AlignedBox& box, const Eigen::Vector3d& min, const Eigen::Vector3d& max)
{
	ASSERT_TRUE(box.isValid());
	EXPECT_TRUE(box.min().isApprox(min, 1e-9)) << box.min().transpose();
	EXPECT_TRUE(box.max().isApprox(max, 1e-9)) << box.max().transpose();
}

// A structure, or a collection with content of its own, for the tests where a receiver deletes it.
std::unique_ptr<AnatomicalStructure> twoKeypointsAndAMesh(bool collection)
{
	std::unique_ptr<AnatomicalStructure> structure;
	if (collection)
		structure = std::make_unique<GenericASC>();
	else
		structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Heart");
	// Two keypoints, so that a test can tell whether an operation went on after the first: the
	// slots delete the structure at "a", and "b" must then not be reported.
	setKeypoint(*structure, "a", {1, 1, 1});
	setKeypoint(*structure, "b", {2, 2, 2});
	structure->meshes().set("m", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	return structure;
}
}

TEST(AnatomicalStructure, NewStructureIsEmptyWithIdentityAndBaseDescription)
{
	PlainStructure structure;
	EXPECT_TRUE(structure.empty());
	EXPECT_TRUE(structure.matrixToWorld().isIdentity());
	EXPECT_EQ(structure.describe(), "Unnamed Anatomical Structure");
	EXPECT_FALSE(structure.is2D());
	// The flag is passed on construction; without it the structure reports that it is not 2D.
	EXPECT_TRUE(PlainStructure(true).is2D());
}

TEST(AnatomicalStructure, AnEntryWithoutValueMakesItNonEmpty)
{
	PlainStructure structure;
	// Subscripting creates the entry even though no mesh is assigned. empty() therefore goes by
	// entries and not by whether they hold a value.
	structure.meshes()["never set"];
	EXPECT_FALSE(structure.empty());
}

TEST(AnatomicalStructure, ClearEmptiesStoresAndAttributesButKeepsMatrixAndFlag)
{
	GenericAnatomicalStructure structure("Kestrion.Heart");
	const Eigen::Matrix4d m = similarity(0.3, {0, 0, 1}, {1, 2, 3});
	structure.setMatrixToWorld(m, false);
	setKeypoint(structure, "a", {1, 1, 1});
	structure.meshes().set("m", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	structure.attributes().setParam("hidden", true);
	std::vector<std::string> removed;
	// Connected after the keypoint is set, so the list shows only what clear itself announces, and
	// it names the key that went.
	structure.keypoints().signalEntryRemoved.connect([&](const std::string& key, const Eigen::Vector3d&) { removed.push_back(key); });

	structure.clear();

	EXPECT_TRUE(structure.empty());
	EXPECT_EQ(structure.attributes().numParams(), 0u);
	EXPECT_EQ(structure.identifier(), "") << "registered parameters return to their defaults";
	EXPECT_TRUE(structure.matrixToWorld().isApprox(m));
	EXPECT_EQ(removed, std::vector<std::string>{"a"});
}

// Each removal of a clear is announced; a receiver may delete the structure, or the collection
// whose own content is cleared.
TEST(AnatomicalStructure, ClearEndsWhereAReceiverDeletesTheStructure)
{
	for (const bool collection : {false, true})
	{
		SCOPED_TRACE(collection ? "collection" : "structure");
		std::unique_ptr<AnatomicalStructure> structure = twoKeypointsAndAMesh(collection);
		std::vector<std::string> removed;
		SignalReceiver receiver;
		structure->keypoints().signalEntryRemoved.connect(&receiver, [&](const std::string& key, const Eigen::Vector3d&) {
			// The key is copied before the structure is deleted, because the reference may point
			// into the store that goes with it. Swapping the two statements could read freed
			// memory.
			removed.push_back(key);
			structure.reset();
		});
		bool deleted = false;
		structure->signalDeleted.connect(&receiver, [&] { deleted = true; });
		// The call goes through a raw pointer because the slot empties structure while clear is
		// still running. After the call cleared is dangling and must not be used.
		AnatomicalStructure* cleared = structure.get();
		cleared->clear();
		EXPECT_TRUE(deleted);
		// Only "a" is announced. The keypoint "b" was deleted along with the structure, so clear
		// must not go on to its entry or to the mesh.
		EXPECT_EQ(removed, std::vector<std::string>{"a"});
	}
}

TEST(AnatomicalStructure, SetMatrixMovesOrKeepsContent)
{
	const Eigen::Matrix4d m = similarity(0.7, {1, 1, 0}, {5, -2, 1}, 2.0);
	const Eigen::Vector3d p(1, 2, 3);

	PlainStructure moving;
	setKeypoint(moving, "a", p);
	setKeypoint(moving, "fixed", p);
	// This attribute exempts one keypoint from being carried along: under the same move "a" goes
	// to the transformed position while "fixed" stays at (1, 2, 3) in the world.
	moving.keypoints().at("fixed").attributes().setParam("synchronization", false);
	int matrixSignals = 0;
	moving.signalMatrixChanged.connect([&] { ++matrixSignals; });
	moving.setMatrixToWorld(m, true);
	EXPECT_TRUE(moving.keypoints().at("a").value().isApprox(affine(m, p)));
	EXPECT_TRUE(moving.keypoints().at("fixed").value().isApprox(p));
	EXPECT_EQ(matrixSignals, 1);

	PlainStructure staying;
	setKeypoint(staying, "a", p);
	staying.setMatrixToWorld(m, false);
	EXPECT_TRUE(staying.keypoints().at("a").value().isApprox(p));
	// With the content left in place, the world value is unchanged and the local one takes up the
	// difference. The matrix was the identity before, so the new local value is the inverse of m
	// applied to p.
	EXPECT_TRUE(staying.keypoints().at("a").localValue().isApprox(affine(m.inverse(), p)));

	// The same matrix again still announces itself.
	moving.setMatrixToWorld(m, true);
	EXPECT_EQ(matrixSignals, 2);
}

// Moved with its content by a matrix that shears and scales unevenly, a structure keeps its plane
// through its keypoints and its mesh's vertices on them: points move by the matrix change, planes
// by its inverse transpose. A collection's move carries its structures' content the same way.
TEST(AnatomicalStructure, AShearedMoveKeepsPlanesThroughKeypointsAndMeshes)
{
	Eigen::Matrix4d shear = Eigen::Matrix4d::Identity();
	// The columns differ in length and are not perpendicular, so this is no similarity. Under a
	// mere turn and even scaling, transforming a plane's normal like a direction would also pass;
	// here it would tilt the plane off the points.
	shear.topLeftCorner<3, 3>() << 1.2, 0.3, 0.0, 0.1, 0.9, 0.2, 0.0, -0.1, 1.1;
	shear.topRightCorner<3, 1>() << 4, -3, 2;
	const std::vector<Eigen::Vector3d> corners = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
	const auto fill = [&](AnatomicalStructure& s) {
		// The keys are "a", "b" and "c", one for each corner, and the checks below rebuild them
		// from the index in the same way.
		for (std::size_t i = 0; i < corners.size(); ++i)
			setKeypoint(s, std::string(1, static_cast<char>('a' + i)), corners[i]);
		// This is the equation in the note multiplied by 6: 6x + 3y + 2z - 6 = 0. The corner (0,
		// 2, 0) gives 6 - 6 = 0, and the other two corners cancel likewise.
		s.planes()["p"].set(Eigen::Vector4d(6, 3, 2, -6)); // x/1 + y/2 + z/3 = 1
		s.meshes().set("m", makeMesh(corners));
	};
	// Measures everything against the moved keypoints. A plane's dot product with a point extended
	// by 1 is zero when the point lies on it, and mesh vertices go through the mesh's own matrix
	// because they are stored in its frame.
	const auto expectCarried = [&](const AnatomicalStructure& s, const Eigen::Matrix4d& motion, const std::string& what) {
		const Eigen::Vector4d plane = s.planes().at("p").value();
		const Mesh& mesh = *s.meshes().at("m").value();
		for (std::size_t i = 0; i < corners.size(); ++i)
		{
			const Eigen::Vector3d k = s.keypoints().at(std::string(1, static_cast<char>('a' + i))).value();
			EXPECT_LT((k - affine(motion, corners[i])).norm(), 1e-9) << what << " keypoint " << i;
			EXPECT_NEAR(plane.dot(k.homogeneous()), 0.0, 1e-9) << what << " plane at keypoint " << i;
			EXPECT_LT((affine(mesh.matrixToWorld(), mesh.vertex(static_cast<Mesh::Index>(i))) - k).norm(), 1e-9) << what << " vertex " << i;
		}
	};

	PlainStructure structure;
	// Starting from a matrix other than the identity separates the change of matrix from the new
	// matrix. The content is filled in afterwards with world coordinates, so it moves by shear
	// times the inverse of the old matrix, not by shear alone.
	structure.setMatrixToWorld(similarity(0.3, {0, 0, 1}, {1, 2, 3}, 1.2), false);
	fill(structure);
	const Eigen::Matrix4d before = structure.matrixToWorld();
	structure.setMatrixToWorld(shear, true);
	expectCarried(structure, shear * before.inverse(), "structure");

	GenericASC collection;
	collection.setMatrixToWorld(similarity(-0.5, {1, 0, 0}, {4, 0, -2}, 0.7), true);
	auto member = std::make_unique<GenericAnatomicalStructure>("Kestrion.Heart");
	// The member has a frame of its own inside an already placed collection. Its content must
	// still move by the collection's change alone, whatever the member's matrix is.
	member->setMatrixToWorld(similarity(0.2, {0, 1, 0}, {0, 5, 0}), false);
	fill(*member);
	collection.addAnatomicalStructure(std::move(member));
	const Eigen::Matrix4d collectionBefore = collection.matrixToWorld();
	collection.setMatrixToWorld(shear, true);
	expectCarried(collection.anatomicalStructure(0), shear * collectionBefore.inverse(), "collection member");
}

// A matrix that carried a far but finite keypoint to infinity left it there: once its local value
// was derived from the infinite position, no move brought it back.
TEST(AnatomicalStructure, AMoveNeverCarriesAFiniteKeypointToInfinity)
{
	const Eigen::Vector3d far(1e300, 0, 0);
	// 1e300 times 1e10 would be 1e310, above the largest double of about 1.8e308. The shrinking
	// matrix meets the same limit from the other side: a local value of 1e300 divided by 1e-10
	// also overflows.
	const Eigen::Matrix4d grow = Eigen::Affine3d(Eigen::Scaling(1e10)).matrix();
	const Eigen::Matrix4d shrink = Eigen::Affine3d(Eigen::Scaling(1e-10)).matrix();
	// Each case moves the structure and then back, one of the moves with its content.
	const std::vector<std::pair<const char*, std::vector<std::pair<Eigen::Matrix4d, bool>>>> cases = {
		{"content out and the frame back", {{grow, true}, {Eigen::Matrix4d::Identity(), false}, {grow, true}, {Eigen::Matrix4d::Identity(), true}}},
		{"the frame out and content back", {{shrink, false}, {Eigen::Matrix4d::Identity(), true}}},
	};
	for (const auto& [name, moves] : cases)
	{
		PlainStructure structure;
		setKeypoint(structure, "far", far);
		for (const auto& [matrix, withContent] : moves)
		{
			structure.setMatrixToWorld(matrix, withContent);
			EXPECT_TRUE(structure.keypoints().at("far").value().allFinite()) << name;
		}
		// Compared exactly, not approximately: after the moves out and back the keypoint must hold
		// the very number it started with.
		EXPECT_EQ(structure.keypoints().at("far").value(), far) << name;
	}
}

// An infinite coordinate is no position: the frame conversions turn it into NaN (0 times
// infinity), so a keypoint that took one held NaN after the first move of its structure, still
// valid, and its local value did at once. Such a keypoint is refused like a NaN one.
TEST(AnatomicalStructure, AKeypointWithAnInfiniteCoordinateIsRefused)
{
	const double inf = std::numeric_limits<double>::infinity();
	// One infinite coordinate is enough for a refusal, whichever its position and sign, even if
	// the other two are ordinary numbers.
	for (const Eigen::Vector3d& infinite : {Eigen::Vector3d(inf, 0, 0), Eigen::Vector3d(1, -inf, 2)})
	{
		PlainStructure structure;
		setKeypoint(structure, "a", {1, 2, 3});
		auto& entry = structure.keypoints()["a"];
		EXPECT_FALSE(entry.set(infinite));
		EXPECT_EQ(entry.value(), Eigen::Vector3d(1, 2, 3));
		// A refused exchange hands the offered value back instead of the old one, so the caller
		// can tell that the entry kept what it had.
		EXPECT_EQ(entry.exchange(infinite), infinite);
		// A shift by 1 in x takes the kept position (1, 2, 3) to (2, 2, 3). This shows that the
		// refusals left a usable local value behind and not only a usable world value.
		structure.setMatrixToWorld(Eigen::Affine3d(Eigen::Translation3d(1, 0, 0)).matrix(), true);
		EXPECT_TRUE(entry.isValid());
		EXPECT_EQ(entry.value(), Eigen::Vector3d(2, 2, 3));
		EXPECT_FALSE(entry.localValue().hasNaN());
	}
}

// Moving the content announces each keypoint and plane it moves; a receiver may delete the
// structure, a collection included, and the move must end there.
TEST(AnatomicalStructure, SetMatrixEndsWhereAReceiverDeletesTheStructure)
{
	for (const bool collection : {false, true})
	{
		SCOPED_TRACE(collection ? "collection" : "structure");
		std::unique_ptr<AnatomicalStructure> structure = twoKeypointsAndAMesh(collection);
		std::vector<std::string> moved;
		int matrixSignals = 0;
		SignalReceiver receiver;
		structure->keypoints().signalEntryChanged.connect(&receiver, [&](const std::string& key, const Eigen::Vector3d&, auto&) {
			moved.push_back(key);
			structure.reset();
		});
		structure->signalMatrixChanged.connect(&receiver, [&] { ++matrixSignals; });
		// The slot empties structure during the move, so the call is made through a raw pointer
		// that is not used again.
		AnatomicalStructure* moving = structure.get();
		moving->setMatrixToWorld(similarity(0.7, {1, 1, 0}, {5, -2, 1}, 2.0), true);
		EXPECT_FALSE(structure);
		EXPECT_EQ(moved, std::vector<std::string>{"a"});
		// The matrix signal comes after the content has been moved. With the structure deleted at
		// its first keypoint there is no longer anything to send it from.
		EXPECT_EQ(matrixSignals, 0);
	}
}

TEST(AnatomicalStructure, MeshesFollowTheStructure)
{
	PlainStructure structure;
	Mesh* mesh = structure.meshes().set("m", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}))->value().get();
	const Eigen::Matrix4d m = similarity(0.2, {0, 1, 0}, {0, 0, 4});
	structure.setMatrixToWorld(m, true);
	// The mesh started at the identity in a structure at the identity, so after the move its own
	// matrix equals the structure's. The pointer taken before the move still names the stored
	// mesh, which is changed in place.
	EXPECT_TRUE(mesh->matrixToWorld().isApprox(m));
}

TEST(AnatomicalStructure, ImagesFollowATurnedStructureAndItsCollection)
{
	// Placed in a structure turned by 30° and scaled, an image set keeps its frame relative to the
	// structure through a move of the structure and one of its collection: every corner goes where
	// the motion takes it.
	const Eigen::Matrix4d owner = similarity(M_PI / 6, {-2, 1, 1}, {2, 2, 2}, 1.17);
	const Eigen::Matrix4d placement = similarity(0.35, {0, 1, 1}, {4, -2, 9});
	// The three low bits of k choose the sign along x, y and z; k = 5, binary 101, gives +x, -y,
	// +z. Half the extent is used because the image's frame has its origin at the image's centre:
	// 5 voxels of 0.7 give 1.75 to either side.
	const auto corners = [](const SharedImageSet& images) {
		std::vector<Eigen::Vector3d> out;
		const Eigen::Vector3d half = 0.5 * images.get(0)->descriptor().extent();
		for (int k = 0; k < 8; ++k)
			out.push_back(affine(images.get(0)->matrixToWorld(),
								 Eigen::Vector3d((k & 1 ? 1 : -1) * half.x(), (k & 2 ? 1 : -1) * half.y(), (k & 4 ? 1 : -1) * half.z())));
		return out;
	};
	GenericASC collection;
	collection.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("Kestrion.Heart"));
	AnatomicalStructure& structure = collection.anatomicalStructure(0);
	structure.setMatrixToWorld(owner, false);
	SharedImageSet* images = structure.images().set("ct", makeImageSet({5, 6, 7}, {0.7, 1.1, 2.3}))->value().get();
	// The pose is given in world coordinates after the set has joined the structure, so it differs
	// from the structure's own. Only its relation to the structure has to survive the moves.
	images->setMatrixToWorld(placement);
	const std::vector<Eigen::Vector3d> before = corners(*images);

	const Eigen::Matrix4d motion = similarity(-0.4, {1, -1, 2}, {-3, 1, 5});
	// Multiplying motion onto the old matrix makes the change of matrix exactly motion, as owner
	// cancels against its inverse.
	structure.setMatrixToWorld(motion * owner, true);
	const std::vector<Eigen::Vector3d> moved = corners(*images);
	for (std::size_t k = 0; k < 8; ++k)
		EXPECT_LT((moved[k] - affine(motion, before[k])).norm(), 1e-9) << "structure moved, corner " << k;

	const Eigen::Matrix4d collectionMotion = similarity(0.5, {2, -1, 1}, {5, 6, 7}, 1.1);
	// The collection still has the identity matrix here, so the change equals collectionMotion.
	// The comparison starts from the corners after the first move, because the two moves add up.
	collection.setMatrixToWorld(collectionMotion, true);
	for (std::size_t k = 0; k < 8; ++k)
		EXPECT_LT((corners(*images)[k] - affine(collectionMotion, moved[k])).norm(), 1e-9) << "collection moved, corner " << k;
}

TEST(AnatomicalStructure, KeypointBoundsInAFrame)
{
	PlainStructure structure;
	setKeypoint(structure, "a", {1, 2, 3});
	setKeypoint(structure, "b", {-1, 0, 5});
	expectBox(structure.bounds(Eigen::Matrix4d::Identity(), {ContentType::Keypoints}), {-1, 0, 3}, {1, 2, 5});

	Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
	frame.topRightCorner<3, 1>() = Eigen::Vector3d(10, 0, 0);
	// The result is in the frame's coordinates. With the frame's origin at x = 10, world x from -1
	// to 1 becomes -11 to -9, while y and z are unchanged.
	expectBox(structure.bounds(frame, {ContentType::Keypoints}), {-11, 0, 3}, {-9, 2, 5});

	// Only the requested kinds count: the structure has keypoints, but asking for planes alone or
	// for nothing gives an empty box.
	EXPECT_TRUE(structure.bounds(Eigen::Matrix4d::Identity(), {ContentType::Planes}).isEmpty());
	EXPECT_TRUE(structure.bounds(Eigen::Matrix4d::Identity(), {}).isEmpty());
}

TEST(AnatomicalStructure, BoundsOfEveryPointKind)
{
	auto collection = makeThreeStructureCollection();
	const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
	const AnatomicalStructure& l1 = collection->anatomicalStructure(0);
	const AnatomicalStructure& l2 = collection->anatomicalStructure(1);
	const AnatomicalStructure& l3 = collection->anatomicalStructure(2);

	expectBox(l1.bounds(identity, {ContentType::Meshes}), {0, 0, 0}, {1, 1, 0});
	expectBox(l2.bounds(identity, {ContentType::PointClouds}), {-1, 0, 2}, {2, 2, 5});
	expectBox(l2.bounds(identity, {ContentType::Splines}), {0, -4, 0}, {0, 4, 0});
	expectBox(l3.bounds(identity, {ContentType::Graphs}), {3, 3, 3}, {4, 4, 4});
	// Neither of these two kinds adds an extent, although the same structure does have bounds when
	// its point clouds or splines are asked for.
	EXPECT_TRUE(l2.bounds(identity, {ContentType::Deformations, ContentType::Final}).isEmpty());

	// A mesh placed by its own matrix is bounded where it is in the world.
	Mesh& mesh = *collection->anatomicalStructure(0).meshes().at("body").value();
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	// Row 2, column 3 is the z part of the translation. The vertices stay as they are, and the box
	// rises from z = 0 to z = 7 through the mesh's matrix alone.
	shift(2, 3) = 7;
	mesh.setMatrixToWorld(shift);
	expectBox(l1.bounds(identity, {ContentType::Meshes}), {0, 0, 7}, {1, 1, 7});
}

TEST(AnatomicalStructure, ImageBoundsAreTheCornersOfAFlatImage)
{
	PlainStructure structure;
	structure.images().set("ct", makeImageSet({10, 20, 1}, {1, 1, 1}));
	// The box is centred on the image: 10 and 20 voxels of size 1 give ±5 and ±10. A single slice
	// counts as having no thickness, so z is 0 and not ±0.5.
	expectBox(structure.bounds(Eigen::Matrix4d::Identity(), {ContentType::Images}), {-5, -10, 0}, {5, 10, 0});
}

TEST(AnatomicalStructure, ImageBoundsAreAllInTheRequestedFrame)
{
	// The image set's own box used to be merged in world coordinates whatever the frame, so a
	// frame away from the image stretched the box back to the world position.
	PlainStructure structure;
	structure.images().set("ct", makeImageSet({10, 20, 4}, {1, 1, 1}));
	const Eigen::Matrix4d frame = similarity(0.5, {0, 0, 1}, {100, 50, -20});
	const Geometry::AlignedBox inFrame = structure.bounds(frame, {ContentType::Images});
	// The expected box is the world box carried into the frame. That is exact here only because
	// the image is not turned: its world box has the same eight corners as the image itself, so
	// boxing them in the frame gives the same result.
	const Geometry::AlignedBox expected =
		structure.bounds(Eigen::Matrix4d::Identity(), {ContentType::Images}).transformed(frame.inverse());
	expectBox(inFrame, expected.min(), expected.max());
}

TEST(AnatomicalStructure, ImageBoundsInATurnedImagesOwnFrameAreItsExtent)
{
	// An image turned by 30° about a slanted axis, asked for in its own frame: the box is the
	// image's extent, not the box around its world box, which the turn makes larger.
	PlainStructure structure;
	SharedImageSet* images = structure.images().set("ct", makeImageSet({10, 20, 4}, {1, 1, 1}))->value().get();
	const Eigen::Matrix4d pose = similarity(M_PI / 6, {1, 2, 3}, {40, -15, 8});
	images->setMatrixToWorld(pose);
	// The image's pose and the requested frame cancel out, which leaves half the size on either
	// side: 10, 20 and 4 voxels give ±5, ±10 and ±2.
	expectBox(structure.bounds(pose, {ContentType::Images}), {-5, -10, -2}, {5, 10, 2});
}

TEST(AnatomicalStructure, BoundsSkipEntriesWithoutValue)
{
	PlainStructure structure;
	structure.meshes()["no mesh"];
	structure.pointclouds()["no cloud"];
	structure.images()["no image"];
	structure.graphs()["no graph"];
	structure.splines()["no spline"];
	structure.keypoints()["no point"];
	setKeypoint(structure, "real", {1, 1, 1});
	const std::vector<ContentType> all = {ContentType::Meshes, ContentType::PointClouds, ContentType::Keypoints,
		ContentType::Splines, ContentType::Images, ContentType::Graphs};
	// The one set keypoint shrinks the box to a single point. An unset entry counted at the origin
	// would have pulled the lower corner down to zero.
	expectBox(structure.bounds(Eigen::Matrix4d::Identity(), all), {1, 1, 1}, {1, 1, 1});
}

TEST(AnatomicalStructure, CopyTakesEntriesOnly)
{
	GenericAnatomicalStructure source("Kestrion.Liver");
	source.setMatrixToWorld(similarity(0.4, {0, 0, 1}, {1, 0, 0}), false);
	setKeypoint(source, "a", {1, 2, 3});
	source.meshes().set("m", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	source.attributes().setParam("hidden", true);
	int signals = 0;
	source.signalMatrixChanged.connect([&] { ++signals; });

	GenericAnatomicalStructure copy(source);
	EXPECT_EQ(copy.identifier(), "Kestrion.Liver");
	// A copy starts at the identity and without attributes, although the source has both a matrix
	// and an attribute. Its keypoint still reads (1, 2, 3) below, so it is the world position that
	// is carried over, not the local value.
	EXPECT_TRUE(copy.matrixToWorld().isIdentity());
	EXPECT_EQ(copy.attributes().numParams(), 0u);
	EXPECT_TRUE(copy.keypoints().at("a").value().isApprox(Eigen::Vector3d(1, 2, 3)));
	ASSERT_TRUE(copy.meshes().contains("m"));
	EXPECT_NE(copy.meshes().at("m").value().get(), source.meshes().at("m").value().get());
	// Changing the copy must not reach the slot connected to the source: connections stay with the
	// object they were made on, so signals remains 0.
	copy.setMatrixToWorld(Eigen::Matrix4d::Identity(), true);
	EXPECT_EQ(signals, 0);
	EXPECT_EQ(source.keypoints().size(), 1u);
	EXPECT_TRUE(PlainStructure(PlainStructure(true)).is2D()) << "a copy keeps the 2D flag";
}

TEST(AnatomicalStructure, CloneIsDeepAndOfTheSameType)
{
	PlainStructure source(true, "x");
	const Eigen::Matrix4d m = similarity(0.4, {0, 1, 1}, {1, 5, 0});
	source.setMatrixToWorld(m, false);
	setKeypoint(source, "a", {1, 2, 3});
	source.images().set("ct", makeImageSet({4, 4, 4}, {1, 1, 1}));
	source.attributes().setParam("_frozen", true);

	std::unique_ptr<AnatomicalStructure> copy = source.clone();
	// The clone is returned as the base type, so the cast checks which type was really built.
	// Unlike the copy above, a clone also takes over the matrix and the attributes.
	ASSERT_NE(dynamic_cast<PlainStructure*>(copy.get()), nullptr);
	EXPECT_TRUE(copy->matrixToWorld().isApprox(m));
	EXPECT_EQ(copy->attributes(), source.attributes());
	EXPECT_TRUE(copy->keypoints().at("a").value().isApprox(Eigen::Vector3d(1, 2, 3)));
	ASSERT_TRUE(copy->images().contains("ct"));
	EXPECT_NE(copy->images().at("ct").value().get(), source.images().at("ct").value().get());
	EXPECT_FALSE(copy->is2D()) << "the copy has the flag its type's construction gives";
}

TEST(AnatomicalStructure, CopiesKeepEntriesWithoutValueWithoutValue)
{
	// Readers take a valid keypoint for a position: an unset one made valid at NaN by a copy went
	// into object points, fits and deformations as a point.
	const auto withUnsetEntries = [] {
		// The three unset entries exist under their keys without ever having held a value, next to
		// one ordinary keypoint that proves copying works. Clone and copy read from a temporary
		// that is deleted once the expression ends, so their results must not depend on it.
		auto source = std::make_unique<PlainStructure>(false, "Kestrion.Liver");
		source->keypoints()["unset"];
		source->planes()["unset"];
		source->deformations()["unset"];
		setKeypoint(*source, "set", {1, 2, 3});
		return source;
	};
	const std::vector<std::pair<std::string, std::function<std::unique_ptr<AnatomicalStructure>()>>> copies = {
		{"clone", [&] { return withUnsetEntries()->clone(); }},
		{"copy", [&] { return std::make_unique<PlainStructure>(*withUnsetEntries()); }},
		{"conversion", [&] {
			 auto collection = std::make_unique<GenericASC>();
			 // Ownership passes to the collection and comes back with the take on the next line,
			 // so the structure outlives the local collection.
			 collection->addAnatomicalStructure(withUnsetEntries());
			 return collection->takeAnatomicalStructure(&collection->anatomicalStructure(0));
		 }}};
	for (const auto& [name, make] : copies)
	{
		SCOPED_TRACE(name);
		const std::unique_ptr<AnatomicalStructure> copy = make();
		ASSERT_TRUE(copy);
		// Presence is asserted before the entry is read: the key has to survive the copy even
		// though there is no value to go with it.
		ASSERT_TRUE(copy->keypoints().contains("unset"));
		EXPECT_FALSE(copy->keypoints().at("unset").isValid());
		ASSERT_TRUE(copy->planes().contains("unset"));
		EXPECT_FALSE(copy->planes().at("unset").isValid());
		ASSERT_TRUE(copy->deformations().contains("unset"));
		EXPECT_FALSE(copy->deformations().at("unset").isValid());
		EXPECT_TRUE(AnatomyPluginUtils::getObjectAsVector(*copy, "unset", ContentType::Keypoints).empty());
		ASSERT_TRUE(copy->keypoints().at("set").isValid());
		EXPECT_TRUE(copy->keypoints().at("set").value().isApprox(Eigen::Vector3d(1, 2, 3)));
	}
}

TEST(AnatomicalStructure, DeletionIsAnnouncedOnceWhileEverythingIsIntact)
{
	auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L4");
	setKeypoint(*structure, "a", {1, 2, 3});
	// The slot uses this raw pointer because reset() empties the unique_ptr before it deletes the
	// object, so structure would already be null inside the slot.
	const AnatomicalStructure* base = structure.get();
	int calls = 0;
	std::string seenIdentifier;
	std::size_t seenKeypoints = 0;
	// Reaching a virtual member from the slot must find the whole object.
	structure->signalDeleted.connect([&] {
		++calls;
		// In C++ a virtual call from a base destructor no longer reaches the derived class.
		// Reading the full identifier here therefore requires the signal to be sent before the
		// derived part is torn down.
		seenIdentifier = base->identifier();
		seenKeypoints = base->keypoints().size();
	});
	structure.reset();
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(seenIdentifier, "Kestrion.Spine.L4");
	EXPECT_EQ(seenKeypoints, 1u);
}

TEST(AnatomicalStructure, ConfigurationWritesAttributesAndParameters)
{
	GenericAnatomicalStructure source("Kestrion.Spine.C1");
	source.attributes().setParam("hidden", true);
	Properties stored;
	source.configuration(&stored);
	// Attributes and registered parameters go into two separate groups, and the identifier is
	// stored as a parameter. The pointers are asserted because the next lines read through them.
	ASSERT_NE(stored.subProperties("attributes"), nullptr);
	ASSERT_NE(stored.subProperties("parameters"), nullptr);
	std::string identifier;
	EXPECT_TRUE(stored.subProperties("parameters")->param("identifier", identifier));
	EXPECT_EQ(identifier, "Kestrion.Spine.C1");

	GenericAnatomicalStructure restored;
	restored.attributes().setParam("kept", 1.0);
	restored.configure(&stored);
	EXPECT_EQ(restored.identifier(), "Kestrion.Spine.C1");
	EXPECT_EQ(restored.attributes().optionalParam<bool>("hidden"), true);
	EXPECT_TRUE(restored.attributes().hasParam("kept")) << "configure merges, it does not replace";

	// This configuration has no group of parameters at all. A missing group leaves the present
	// values alone, so the identifier restored before must still be there.
	Properties onlyAttributes;
	onlyAttributes.addSubProperties("attributes")->setParam("x", 2.0);
	restored.configure(&onlyAttributes);
	EXPECT_EQ(restored.identifier(), "Kestrion.Spine.C1");
	EXPECT_TRUE(restored.attributes().hasParam("x"));
}
