/*
 * Checks how stored values and an owner matrix stay consistent. An entry has a world value and a
 * local value relative to the owner; updateWorldFromLocal moves world values along with the owner,
 * and updateLocalFromWorld leaves them in place and derives the local ones again. The stores hold
 * a pointer to a matrix in the test, so a test overwrites that matrix and then calls one of the
 * two updates. The later tests cover owners that cannot be inverted, where values stay put and a
 * pass logs a single error.
 */
#include "StoreRecorder.h"

#include "tests/support/LogCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
using Points = KeyValueStore<Eigen::Vector3d>;
using Meshes = KeyValueStore<std::unique_ptr<Mesh>>;

// Builds a rotation about z with uniform scale and a translation. The result is invertible as long
// as scale is not zero.
Eigen::Matrix4d pose(double angle, const Eigen::Vector3d& t, double scale = 1)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// The scale touches only the 3x3 block, so t is applied unscaled.
	m.topLeftCorner<3, 3>() = scale * Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	m.topRightCorner<3, 1>() = t;
	return m;
}

Eigen::Vector3d apply(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	// Appending 1 makes the translation count. Dropping the last component without dividing is
	// right because the matrices used here are affine.
	return (m * p.homogeneous()).head<3>();
}

// Opts an entry out of following the owner. This sends a changed signal itself, so it belongs
// before a recorder is attached.
void unsynchronize(KeyValueStore<Eigen::Vector3d>::Entry& entry)
{
	entry.modifyAttributes([](Properties& p) { p.setParam("synchronization", false); });
}

// Covers the attribute absent, false and true; absent behaves like true.
TEST(KeyValueStoreSync, KeypointsFollowOrStayUnderTheAttribute)
{
	Eigen::Matrix4d owner = pose(0.3, {1, 2, 3});
	Points store(&owner);
	store["a"].set({1, 0, 0});
	store["fixed"].set({0, 1, 0});
	unsynchronize(store["fixed"]);
	store["on"].set({0, 0, 1});
	store["on"].modifyAttributes([](Properties& p) { p.setParam("synchronization", true); });
	// Taken before the owner moves, since the expected world position is the new owner applied to
	// this unchanged local value.
	const Eigen::Vector3d local = store.at("a").localValue();
	EXPECT_LT((local - apply(owner.inverse(), {1, 0, 0})).norm(), 1e-12);

	StoreRecorder<Eigen::Vector3d> recorder(store);
	owner = pose(-0.8, {0, 5, 0}, 2);
	store.updateWorldFromLocal();
	// "fixed" is announced as well although it does not move. Events come in key order: a, fixed,
	// on.
	EXPECT_EQ(recorder.events.size(), 3u);
	EXPECT_EQ(recorder.events[1], "changed fixed (0 1 0)");
	EXPECT_LT((store.at("a").value() - apply(owner, local)).norm(), 1e-12);
	EXPECT_EQ(recorder.events[0], "changed a " + describe(store.at("a").value()));
	EXPECT_EQ(store.at("fixed").value(), Eigen::Vector3d(0, 1, 0));
	EXPECT_NE(store.at("on").value(), Eigen::Vector3d(0, 0, 1));

	// Drops the events of the first pass so that the emptiness check below concerns the opposite
	// direction alone, which sends nothing.
	recorder.take();
	const Eigen::Vector3d world = store.at("a").value();
	owner = pose(0.1, {0, 0, 0});
	store.updateLocalFromWorld();
	EXPECT_TRUE(recorder.events.empty());
	EXPECT_EQ(store.at("a").value(), world);
	EXPECT_LT((store.at("a").localValue() - apply(owner.inverse(), world)).norm(), 1e-12);
}

// Without an owner the local frame is the world frame. For a mesh the local value is a matrix, so
// it must equal the mesh's own matrix.
TEST(KeyValueStoreSync, NullOwnerLocalValuesEqualWorldValues)
{
	Points points(nullptr);
	points["a"].set({1, 2, 3});
	points.updateLocalFromWorld();
	EXPECT_EQ(points.at("a").localValue(), Eigen::Vector3d(1, 2, 3));
	Meshes meshes(nullptr);
	meshes.set("m", namedMesh("m"));
	meshes.at("m").value()->setMatrixToWorld(pose(0.2, {1, 1, 1}));
	meshes.updateLocalFromWorld();
	EXPECT_EQ(meshes.at("m").localValue(), pose(0.2, {1, 1, 1}));
}

TEST(KeyValueStoreSync, MeshesMoveThroughTheirOwnMatrix)
{
	Eigen::Matrix4d owner = pose(0, {1, 0, 0});
	Meshes store(&owner);
	store.set("m", namedMesh("m"));
	store.set("fixed", namedMesh("fixed"));
	store.at("fixed").modifyAttributes([](Properties& p) { p.setParam("synchronization", false); });
	store["empty"];
	// The mesh starts at the identity and the owner is shifted by 1 along x, so this is a shift by
	// -1.
	const Eigen::Matrix4d local = store.at("m").localValue();
	StoreRecorder<std::unique_ptr<Mesh>> recorder(store);

	owner = pose(0.5, {0, 3, 0}, 2);
	// The pass writes the new matrix into the mesh itself. That must neither surface as a store
	// signal nor alter the local matrix.
	store.updateWorldFromLocal();
	EXPECT_TRUE(recorder.events.empty());
	EXPECT_TRUE(store.at("m").value()->matrixToWorld().isApprox(owner * local));
	EXPECT_TRUE(store.at("m").localValue().isApprox(local));
	EXPECT_EQ(store.at("fixed").value()->matrixToWorld(), Eigen::Matrix4d::Identity());

	// A non-synchronised mesh keeps its local matrix when its own matrix changes.
	const Eigen::Matrix4d fixedLocal = store.at("fixed").localValue();
	store.at("fixed").value()->setMatrixToWorld(pose(1, {0, 0, 9}));
	EXPECT_EQ(store.at("fixed").localValue(), fixedLocal);
}

TEST(KeyValueStoreSync, DeformationKeypointPairMovesLikeAKeypoint)
{
	Eigen::Matrix4d owner = pose(0.4, {1, 2, 0}, 1.5);
	Points points(&owner);
	KeyValueStore<AnatomicalStructureDeformation> deformations(&owner);
	const Eigen::Vector3d p(3, -1, 2);
	points["k"].set(p);
	AnatomicalStructureDeformation deformation;
	// The source is a point and moves like the keypoint "k"; the displacement is a direction that
	// only rotates and scales. Its length of 1 makes the final norm equal to the scale ratio.
	deformation.keypointDeformations()["k"] = {p, Eigen::Vector3d(0, 0, 1)};
	deformations["d"].set(std::move(deformation));

	owner = pose(-1.1, {0, 0, 4}, 0.5);
	points.updateWorldFromLocal();
	deformations.updateWorldFromLocal();
	const auto& [source, displacement] = deformations.at("d").value().keypointDeformations().at("k");
	EXPECT_LT((source - points.at("k").value()).norm(), 1e-12);
	// Scaled by 0.5 / 1.5 with the structure.
	EXPECT_NEAR(displacement.norm(), 1.0 / 3.0, 1e-12);
}

TEST(KeyValueStoreSync, SingularOwnerKeepsValuesAndReportsOncePerPass)
{
	const std::string message = "Failed to convert entries: singular owner matrix";
	Eigen::Matrix4d owner = Eigen::Matrix4d::Zero();
	Points store(&owner);
	Log::ScopedCapture capture;
	// A fresh entry keeps its initial local value.
	store["a"].set({1, 2, 3});
	// Setting a value is a pass of its own, so two sets log the message twice, while the update
	// over both entries below logs it once. The world values are accepted either way.
	store["b"].set({4, 5, 6});
	EXPECT_TRUE(store.at("a").localValue().hasNaN());
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{message, message}));
	const auto record = capture.records().front();
	EXPECT_EQ(record.category, "AnatomyPlugin.KeyValueStore");

	capture.clear();
	store.updateLocalFromWorld();
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{message});

	// World from local with a finite singular matrix is defined; a non-finite one is not.
	owner = Eigen::Matrix4d::Identity();
	// Gives both entries finite local values under the identity first, so the failure that follows
	// stems from the NaN in the owner and not from leftover NaN local values.
	store.updateLocalFromWorld();
	owner(0, 0) = std::numeric_limits<double>::quiet_NaN();
	capture.clear();
	store.updateWorldFromLocal();
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{message});
	EXPECT_EQ(store.at("a").value(), Eigen::Vector3d(1, 2, 3));
	EXPECT_EQ(store.at("b").value(), Eigen::Vector3d(4, 5, 6));

	// Data objects: the mesh's own matrix change cannot be expressed locally either.
	owner = Eigen::Matrix4d::Zero();
	Meshes meshes(&owner);
	capture.clear();
	meshes.set("m", namedMesh("m"));
	// The second of two messages: inserting the mesh logs one, and the handler reacting to this
	// matrix change logs the other. The local matrix stays at its initial identity.
	meshes.at("m").value()->setMatrixToWorld(pose(0.3, {1, 1, 1}));
	EXPECT_EQ(meshes.at("m").localValue(), Eigen::Matrix4d::Identity());
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{message, message}));
	// A pass over several meshes reports once, their transformation handlers included.
	meshes.set("n", namedMesh("n"));
	capture.clear();
	meshes.updateWorldFromLocal();
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{message});
	EXPECT_TRUE(meshes.at("n").localValue().allFinite());

	// A move assignment into a singular store reports its pass once.
	Points source(nullptr);
	source["x"].set({1, 1, 1});
	source["y"].set({2, 2, 2});
	Points target(&owner);
	capture.clear();
	// The entries take their world values along, but their local values must be derived against
	// the target's owner. That fails for x and y together, giving one message and NaN local
	// values.
	target = std::move(source);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{message});
	EXPECT_TRUE(target.at("x").localValue().hasNaN());
	EXPECT_EQ(target.at("y").value(), Eigen::Vector3d(2, 2, 2));
}

TEST(KeyValueStoreSync, ValuesSetUnderASingularOwnerStayUntilItIsInvertible)
{
	// The local value of such an entry used to stay NaN (the identity for a mesh), so the next
	// move with content wrote NaN into the keypoint and snapped the mesh to the owner's matrix.
	Eigen::Matrix4d owner = Eigen::Matrix4d::Identity();
	// A zero z scale makes the matrix singular though still finite, so it could be multiplied but
	// not inverted.
	owner(2, 2) = 0;
	Points points(&owner);
	Meshes meshes(&owner);
	KeyValueStore<Eigen::Vector4d> planes(&owner);
	Log::ScopedCapture capture;
	const Eigen::Vector3d p(42, 1, 2);
	const Eigen::Matrix4d meshMatrix = pose(0.2, {0, 0, 7});
	const Eigen::Vector4d plane(0, 0, 1, -2);
	points["p"].set(p);
	// The matrix changes after insertion, so the handler for mesh changes also meets the singular
	// owner and cannot derive a local matrix.
	meshes.set("m", namedMesh("m"))->value()->setMatrixToWorld(meshMatrix);
	planes["q"].set(plane);

	// Still singular: nothing moves.
	points.updateWorldFromLocal();
	meshes.updateWorldFromLocal();
	EXPECT_EQ(points.at("p").value(), p);
	EXPECT_EQ(meshes.at("m").value()->matrixToWorld(), meshMatrix);

	// The first invertible move leaves every value where it is and derives the local values.
	const Eigen::Matrix4d m = pose(0.5, {1, 2, 3}, 2);
	owner = m;
	// These entries have no usable local value yet, so this pass derives one from the world value
	// instead of moving anything. The plane store was not updated while singular and must behave
	// the same.
	points.updateWorldFromLocal();
	meshes.updateWorldFromLocal();
	planes.updateWorldFromLocal();
	EXPECT_EQ(points.at("p").value(), p);
	EXPECT_EQ(meshes.at("m").value()->matrixToWorld(), meshMatrix);
	EXPECT_EQ(planes.at("q").value(), plane);

	// From then on they follow.
	const Eigen::Matrix4d n = pose(-1, {0, 5, 0});
	owner = n;
	points.updateWorldFromLocal();
	meshes.updateWorldFromLocal();
	planes.updateWorldFromLocal();
	// The local value derived under m is the inverse of m times p, so after the next move the
	// point lies at n times that.
	EXPECT_LT((points.at("p").value() - apply(n * m.inverse(), p)).norm(), 1e-9);
	EXPECT_TRUE(meshes.at("m").value()->matrixToWorld().isApprox(n * m.inverse() * meshMatrix));
	// Plane coefficients transform by the inverse transpose of the point transform, which keeps
	// points on the plane on it after the move.
	const Eigen::Vector4d expectedPlane = (n * m.inverse()).inverse().transpose() * plane;
	EXPECT_LT((planes.at("q").value() - expectedPlane).norm(), 1e-9);
}

TEST(KeyValueStoreSync, AValueKeptInTheWorldUnderASingularOwnerDoesNotJumpLater)
{
	// Local from world fails under the singular matrix: the old local value no longer says where
	// the point is, so the next move with content must not use it.
	Eigen::Matrix4d owner = pose(0.3, {1, 0, 0});
	Points points(&owner);
	const Eigen::Vector3d p(4, 5, 6);
	// The owner is invertible here, so a proper local value exists and becomes outdated only when
	// the update below fails.
	points["p"].set(p);
	Log::ScopedCapture capture;
	owner = Eigen::Matrix4d::Zero();
	points.updateLocalFromWorld();
	const Eigen::Matrix4d m = pose(1.1, {0, 2, 0});
	owner = m;
	points.updateWorldFromLocal();
	// Using the outdated local value would have moved the point to m times the inverse of the
	// first pose times p.
	EXPECT_EQ(points.at("p").value(), p);
	EXPECT_LT((points.at("p").localValue() - apply(m.inverse(), p)).norm(), 1e-12);
}
}
