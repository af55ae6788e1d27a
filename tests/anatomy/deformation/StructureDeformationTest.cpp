/*
 * Checks that a deformation created between two anatomical structures carries one onto the other,
 * and that applying it moves stored content in place or into another structure. The target comes
 * first and the source second in create; applyDeformation reads its first structure and writes its
 * destination, and its last flag allows missing entries to be created. A point takes its own
 * displacement, then its object's linear part, then the common linear part, then an optional outer
 * transform, and expectedPoints repeats that path for comparison. Later cases feed in non-finite
 * or overflowing values and receivers that delete things during the move.
 */
#include "anatomy/deformation/ApplyDeformation.h"
#include "host/core/SignalReceiver.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/deformation/DeformationFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace Kestrion;
using namespace Kestrion::DeformationFixtures;
using Pointwise = AnatomicalStructurePointwiseDeformation;

TEST(StructureDeformationCreate, NeedsACommonKey)
{
	// A structure without entries shares no key with anything, so create has to give nothing
	// whichever side it is on.
	GenericAnatomicalStructure empty("e");
	const auto full = makeStructure("s");
	EXPECT_FALSE(AnatomicalStructureDeformation::create(empty, *full, false));
	EXPECT_FALSE(AnatomicalStructureDeformation::create(*full, empty, false));

	// One common keypoint: a translation that factoring moves into the linear part.
	GenericAnatomicalStructure one("o");
	StructureFixtures::setKeypoint(one, "a", {5, 5, 5});
	// Keypoint "a" of the source lies at (1, 2, 3) and that of the target at (5, 5, 5), so the
	// whole difference is the shift (4, 3, 2). It has to end up in the linear part, leaving the
	// keypoint's own displacement at practically zero.
	auto created = AnatomicalStructureDeformation::create(one, *full, false);
	ASSERT_TRUE(created);
	EXPECT_TRUE((created->linearPart() * Eigen::Vector3d(1, 2, 3)).isApprox(Eigen::Vector3d(5, 5, 5)));
	EXPECT_LT(created->keypointDeformations().at("a").second.norm(), 1e-12);
	// The keypoint entry still exists although its displacement is almost zero, and an existing
	// part counts against isLinear. Cleaning with a tolerance drops it.
	created->clean(1e-9);
	EXPECT_TRUE(created->isLinear());
}

TEST(StructureDeformationCreate, OntoItselfIsTheIdentityAndMismatchesGiveIdentityParts)
{
	const auto s = makeStructure("s");
	auto self = AnatomicalStructureDeformation::create(*s, *s, false);
	ASSERT_TRUE(self);
	// Objects with the same key on both sides get a part even when nothing moved, so both meshes
	// are listed until clean removes the identity parts.
	EXPECT_EQ(self->getDeformationKeys().meshKeys, (std::set<std::string>{"a", "b"}));
	EXPECT_TRUE(self->linearPart().toMatrix().isIdentity(1e-9));
	self->clean(1e-9);
	EXPECT_TRUE(self->isLinear());

	auto other = makeStructure("s");
	// The replacement has four vertices, a different count from mesh "b" of the source, so points
	// cannot be paired by index. The key is still common, and the result is a part without
	// per-point displacements rather than a failure.
	other->meshes().set("b", StructureFixtures::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}}));
	// Both sides get the empty mesh, so the key is common and the counts agree at zero. This
	// separates having no points from having mismatched counts: the former gives no part, the
	// latter an identity part.
	other->meshes().set("empty", std::make_unique<Mesh>());
	s->meshes().set("empty", std::make_unique<Mesh>());
	const auto mismatch = AnatomicalStructureDeformation::create(*other, *s, false);
	ASSERT_TRUE(mismatch);
	ASSERT_EQ(mismatch->meshDeformations().count("b"), 1u) << "different counts still give a part";
	EXPECT_FALSE(mismatch->meshDeformations().at("b").nonlinearPart());
	EXPECT_EQ(mismatch->meshDeformations().count("empty"), 0u) << "objects without points give none";
}

// An object with a point that is not finite (objects keep infinite points) on either side would
// make its fit NaN and, through the common part, every part: it gives no part, with a warning.
TEST(StructureDeformationCreate, AnObjectWithoutFinitePointsGivesNoPart)
{
	constexpr double inf = std::numeric_limits<double>::infinity();
	const ScaledIso3 shift = translationBy({4, -3, 7});
	for (const bool onSource : {true, false})
	{
		SCOPED_TRACE(onSource ? "source" : "target");
		const auto source = makeStructure("s");
		const auto target = makeStructure("s");
		// Source and destination are the same object here, so the target becomes the fixture moved
		// by the shift. The non-finite values are put in afterwards, which leaves the true answer
		// for the remaining objects known.
		ASSERT_TRUE(applyDeformation(*target, AnatomicalStructureDeformation(shift), *target, false));
		(onSource ? *source : *target).meshes().set("b", StructureFixtures::makeMesh({{inf, 5, 5}, {6, 5, 5}, {5, 7, 5}}));
		(onSource ? *source : *target).pointclouds().at("a").value()->setPoint(1, {0, -inf, 1});
		// Capturing starts after the setup, so the list compared below holds what create logs. The
		// comparison also fixes the order, meshes before point clouds.
		Log::ScopedCapture capture;
		const auto created = AnatomicalStructureDeformation::create(*target, *source, false);
		ASSERT_TRUE(created);
		EXPECT_EQ(capture.texts(Log::Warning), (std::vector<std::string>{"Skipping meshes of s without a usable value: b",
																		 "Skipping point clouds of s without a usable value: a"}));
		EXPECT_TRUE(created->allFinite());
		EXPECT_EQ(created->getDeformationKeys().meshKeys, std::set<std::string>{"a"});
		EXPECT_TRUE(created->getDeformationKeys().pointCloudKeys.empty());
		// Mesh "a" and the other finite objects were moved by exactly the shift, so the common
		// part equals it once the two broken objects are left out of the fit.
		EXPECT_TRUE(created->linearPart().toMatrix().isApprox(shift.toMatrix(), 1e-9));
	}
}

// Two keypoints fix no turn about their line: a structure that was only shifted must not have its
// planes turned about it.
TEST(StructureDeformationCreate, TwoKeypointsShiftedMoveThePlanesByTheShift)
{
	const Eigen::Vector3d shift(4, -3, 7);
	// The four numbers are a normal and an offset w, with n·x + w = 0 for points on the plane. The
	// normal has length one, since 0.36 + 0.64 = 1.
	const Eigen::Vector4d plane(0.6, 0, 0.8, -5);
	// The line through the two keypoints points another way for each second keypoint. A stray turn
	// about that line would leave both keypoints where they belong, so it can be seen in the plane
	// alone.
	for (const Eigen::Vector3d& second : {Eigen::Vector3d(31, 42, 17), Eigen::Vector3d(-8, 5, 60), Eigen::Vector3d(12, -30, 2),
										  Eigen::Vector3d(50, 50, 50)})
	{
		GenericAnatomicalStructure source("s");
		GenericAnatomicalStructure target("s");
		StructureFixtures::setKeypoint(source, "a", {1, 2, 3});
		StructureFixtures::setKeypoint(source, "b", second);
		StructureFixtures::setKeypoint(target, "a", Eigen::Vector3d(1, 2, 3) + shift);
		StructureFixtures::setKeypoint(target, "b", second + shift);
		source.planes()["p"].set(plane);
		const auto created = AnatomicalStructureDeformation::create(target, source, false);
		ASSERT_TRUE(created);
		ASSERT_TRUE(applyDeformation(source, *created, source, false));
		// A shift leaves the normal as it is and lowers the offset by n·shift. Here that is 0.6·4
		// + 0.8·7 = 8, so w goes from -5 to -13.
		const Eigen::Vector4d expected(plane.x(), plane.y(), plane.z(), plane.w() - plane.head<3>().dot(shift));
		EXPECT_TRUE(source.planes().at("p").value().isApprox(expected, 1e-9))
			<< "second keypoint " << second.transpose() << ": " << source.planes().at("p").value().transpose();
	}
}

// An object whose points lie on one line fixes no turn about it: its own fit, averaged into the
// linear part, would turn the planes of a structure that a similarity carried onto another away
// from where that similarity takes them.
TEST(StructureDeformationCreate, ObjectsOnALineTakeTheTurnOfTheOthers)
{
	const ScaledIso3 truth = similarityTransform({10, 0, 0}, 0.5, {1, 2, 3}, {5, -2, 1}, 1.2);
	const Eigen::Vector4d plane(0, 0, 1, -2);
	// Builds the same structure with its points and plane carried by t, so source and target
	// differ by a known transform and by nothing else.
	const auto build = [&](const ScaledIso3& t) {
		auto s = std::make_unique<GenericAnatomicalStructure>("s");
		const auto moved = [&](Points points) {
			for (Eigen::Vector3d& p : points)
				p = t * p;
			return points;
		};
		// These five vertices do not lie in one plane, so this is the object that determines the
		// full rotation. The three objects that follow leave a turn open.
		s->meshes().set("body", StructureFixtures::makeMesh(moved({{10, 0, 0}, {14, 0, 0}, {10, 5, 0}, {10, 0, 6}, {12, 2, 2}})));
		// Two points give a direction but no turn about it. The single marker point below gives no
		// rotation at all.
		s->splines().set("axis", std::make_unique<Spline>(moved({{30, 0, 0}, {30, 4, 0}})));
		s->pointclouds().set("marker", StructureFixtures::makePointCloud(moved({{0, 8, 1}})));
		// The steps from the first node are (1, 1, 1) and (3, 3, 3), so the three nodes are
		// collinear. Having three points is therefore not enough to fix a turn.
		s->graphs().set("line", StructureFixtures::makeGraph(moved({{-5, 0, 0}, {-4, 1, 1}, {-2, 3, 3}})));
		// A plane moves by the inverse transpose of the point transform. With p' = T⁻ᵀp, the
		// product p'·(Tx) equals p·x, so points on the plane stay on it.
		s->planes()["p"].set(Eigen::Vector4d(t.inverse().toMatrix().transpose() * plane));
		return s;
	};
	const auto source = build(ScaledIso3::identity());
	const auto target = build(truth);
	for (const bool rigid : {false, true})
	{
		SCOPED_TRACE(rigid ? "rigid" : "scaled");
		// The rigid case needs a target of its own with scale 1.0, because a fit without scaling
		// could not reproduce the factor 1.2 in truth.
		const ScaledIso3 expected = rigid ? similarityTransform({10, 0, 0}, 0.5, {1, 2, 3}, {5, -2, 1}, 1.0) : truth;
		// The structure returned by build in the rigid case is a temporary. It lives until the end
		// of this full expression, which covers the call to create.
		const auto created = AnatomicalStructureDeformation::create(rigid ? *build(expected) : *target, *source, rigid);
		ASSERT_TRUE(created);
		for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(30, -20, 7)})
			EXPECT_LT((created->linearPart() * p - expected * p).norm(), 1e-9) << (created->linearPart() * p).transpose();
		GenericAnatomicalStructure moved("s");
		ASSERT_TRUE(applyDeformation(*source, *created, moved, true));
		const Eigen::Vector4d got = moved.planes().at("p").value();
		// The expected plane comes straight from the known transform, using the same inverse
		// transpose rule as in build.
		const Eigen::Vector4d want = expected.inverse().toMatrix().transpose() * plane;
		// Multiples of a plane vector describe the same plane, and a scaled transform changes the
		// length of the normal. Dividing by that length compares the planes themselves.
		EXPECT_LT((got / got.head<3>().norm() - want / want.head<3>().norm()).norm(), 1e-9) << got.transpose();
		// The two lists are compared index by index, which relies on both structures holding the
		// same keys with the same point counts. The size check guards the loop against reading
		// past the end.
		const Points before = allPoints(*source), after = allPoints(moved);
		ASSERT_EQ(before.size(), after.size());
		for (std::size_t i = 0; i < after.size(); ++i)
			EXPECT_LT((after[i] - expected * before[i]).norm(), 1e-9) << "point " << i;
	}
}

TEST(StructureDeformation, EmplacePointwiseDeformationPerKind)
{
	AnatomicalStructureDeformation d;
	const Points before = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
	const Points after = {{0, 0, 1}, {1, 0, 1}, {0, 2, 1}};
	// A keypoint entry describes one point, so lists of two are not taken. Images and planes have
	// no pointwise parts either, and the deformation is still linear after all three calls.
	d.emplacePointwiseDeformation("k", ContentType::Keypoints, {{0, 0, 0}, {1, 1, 1}}, {{1, 1, 1}, {2, 2, 2}});
	d.emplacePointwiseDeformation("k", ContentType::Images, before, after);
	d.emplacePointwiseDeformation("k", ContentType::Planes, before, after);
	EXPECT_TRUE(d.isLinear());

	// Mapping the points onto themselves still stores an entry, and isLinear looks at whether
	// parts exist, not at whether they move anything.
	d.emplacePointwiseDeformation("m", ContentType::Meshes, before, before);
	EXPECT_FALSE(d.isLinear()) << "an identity part is a part";
	d.emplacePointwiseDeformation("m", ContentType::Meshes, before, after);
	const Pointwise& part = d.meshDeformations().at("m");
	for (size_t i = 0; i < before.size(); ++i)
	{
		// The displacement is added before the linear part is applied, so it is expressed in the
		// coordinates of the undeformed object. A part that is purely linear has no displacement
		// list, hence the test before dereferencing it.
		const Eigen::Vector3d x = part.nonlinearPart() ? Eigen::Vector3d(before[i] + (*part.nonlinearPart())[i]) : before[i];
		EXPECT_LT((part.linearPart() * x - after[i]).norm(), 1e-9) << "the second emplacement replaces the first";
	}
	d.emplacePointwiseDeformation("g", ContentType::Graphs, before, {{1, 1, 1}});
	EXPECT_TRUE(d.graphDeformations().at("g").linearPart().toMatrix().isIdentity()) << "mismatched lists give the identity";
	// With one point on each side the entry is stored as position and displacement, not as two
	// positions: (1, 3, 1) - (1, 1, 1) gives (0, 2, 0).
	d.emplacePointwiseDeformation("k", ContentType::Keypoints, {{1, 1, 1}}, {{1, 3, 1}});
	EXPECT_EQ(d.keypointDeformations().at("k"), std::make_pair(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0, 2, 0)));
}

namespace
{
// Gives a deformation with parts for key "a" of the five kinds that can have them, mixing linear
// and pointwise ones. Other keys get no part and follow the common linear part alone. The length
// of a displacement list must equal the object's point count, for example four for mesh "a",
// because expectedPoints indexes it by point.
AnatomicalStructureDeformation bending(const AnatomicalStructure& s)
{
	AnatomicalStructureDeformation d(similarityTransform({1, 1, 1}, 0.4, {1, 0, 1}, {0, 2, 0}, 1.25));
	d.meshDeformations()["a"] = Pointwise(similarityTransform({0, 0, 0}, -0.2, {0, 1, 0}, {1, 0, 0}, 0.9),
										  Points{{0.1, 0, 0}, {0, 0.2, 0}, {0, 0, 0.3}, {0.1, 0.1, 0.1}});
	d.pointCloudDeformations()["a"] = Pointwise(ScaledIso3::identity(), Points{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}});
	// This part has no displacement list, which exercises the branch where an object moves by its
	// linear part alone.
	d.graphDeformations()["a"] = Pointwise(similarityTransform({0, 1, 0}, 0.3, {0, 0, 1}, {0, 0, 0}, 1.1));
	d.splineDeformations()["a"] = Pointwise(ScaledIso3::identity(), Points{{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}});
	// The recorded position is 9 off in each coordinate from where the keypoint really is. Code
	// that started from the recorded position instead of the current one would miss the expected
	// point by a wide margin.
	d.keypointDeformations()["a"] = {s.keypoints().at("a").value() + Eigen::Vector3d(9, 9, 9), Eigen::Vector3d(0, 0, 1)};
	return d;
}

/// Where every point of `s` must go under `outer` after `d`.
Points expectedPoints(const AnatomicalStructure& s, const ScaledIso3& outer, const AnatomicalStructureDeformation& d)
{
	// The order is meshes, point clouds, graphs, splines, keypoints, with keys in set order inside
	// a kind. It has to match allPoints, and some tests index into it directly, so a change here
	// shifts their expectations.
	Points expected;
	// The common linear part acts first and the outer transform second. Swapping the factors would
	// give another result as soon as rotations or shifts are involved.
	const ScaledIso3 t = outer * d.linearPart();
	const auto kind = [&](ContentType type, const AnatomicalStructureDeformation::PointwiseMap& parts, const std::set<std::string>& keys) {
		for (const auto& key : keys)
		{
			const Points points = AnatomyPluginUtils::getObjectAsVector(s, key, type);
			const auto part = parts.find(key);
			for (size_t i = 0; i < points.size(); ++i)
			{
				// An object without a part of its own still moves, by the common transform alone.
				if (part == parts.end())
				{
					expected.push_back(t * points[i]);
					continue;
				}
				const auto& displacements = part->second.nonlinearPart();
				// Reads from the inside out: displacement, the object's linear part, then the
				// common transform. For point cloud "a" of bending the linear part is the
				// identity, so its first point p goes to t * (p + (0, 0, 1)).
				expected.push_back(t * (part->second.linearPart() * Eigen::Vector3d(points[i] + (displacements ? (*displacements)[i] : Eigen::Vector3d::Zero()))));
			}
		}
	};
	kind(ContentType::Meshes, d.meshDeformations(), s.meshes().keys());
	kind(ContentType::PointClouds, d.pointCloudDeformations(), s.pointclouds().keys());
	kind(ContentType::Graphs, d.graphDeformations(), s.graphs().keys());
	kind(ContentType::Splines, d.splineDeformations(), s.splines().keys());
	for (const auto& key : s.keypoints().keys())
	{
		const auto pair = d.keypointDeformations().find(key);
		const Eigen::Vector3d x = s.keypoints().at(key).value();
		// The displacement is added to where the keypoint is now, not to the recorded position.
		expected.push_back(t * Eigen::Vector3d(x + (pair != d.keypointDeformations().end() ? pair->second.second : Eigen::Vector3d::Zero())));
	}
	return expected;
}
}

TEST(StructureApplyDeformation, MovesEveryStoreInPlaceOrIntoACopy)
{
	const auto source = makeStructure("s");
	// The two attributes are followed into the copy below, where they are treated differently: the
	// keypoint keeps its colour, while the stored deformation arrives without its note.
	source->keypoints().at("a").modifyAttributes([](Properties& p) { p.setParam("color", std::string("red")); });
	source->deformations().at("d").modifyAttributes([](Properties& p) { p.setParam("note", std::string("x")); });
	// The scale 0.8 multiplies with the 1.25 of bending to 1, so the combined common transform
	// keeps lengths, while the parts of the single objects still bring in scales of their own.
	const ScaledIso3 outer = similarityTransform({0, 0, 2}, -0.7, {1, 1, 0}, {3, 0, 0}, 0.8);
	const AnatomicalStructureDeformation d = bending(*source);
	// Computed before anything moves. The same list serves the in-place run further down, because
	// that structure is built by the same fixture.
	const Points expected = expectedPoints(*source, outer, d);

	GenericAnatomicalStructure copy("copy");
	EXPECT_TRUE(applyDeformation(*source, outer, d, copy, true));
	expectNear(allPoints(copy), expected, 1e-9, "copy");
	EXPECT_EQ(copy.keypoints().at("a").attributes().optionalParam<std::string>("color"), std::optional<std::string>("red")) << "attributes come along";
	EXPECT_FALSE(copy.deformations().at("d").attributes().optionalParam<std::string>("note")) << "but not for stored deformations";
	// The destination takes over the source's placement moved by the common transform, not its own
	// earlier matrix.
	EXPECT_TRUE(copy.matrixToWorld().isApprox((outer * d.linearPart()).toMatrix() * source->matrixToWorld()));

	const ScaledIso3 t = outer * d.linearPart();
	// Planes and images follow T alone.
	const Eigen::Vector3d onPlane(7, -2, 3);
	// A point on the original plane, once moved, has to satisfy the equation of the moved plane.
	// This checks the plane without assuming how its vector is scaled.
	EXPECT_NEAR(copy.planes().at("p").value().dot((t * onPlane).homogeneous()), 0.0, 1e-9);
	EXPECT_TRUE(copy.images().at("img").value()->matrixToWorld().isApprox(t.toMatrix() * source->images().at("img").value()->matrixToWorld()));
	// This overload moves a deformation instead of a structure. Its result is the reference for
	// the stored deformation, both in the copy and after the in-place run.
	AnatomicalStructureDeformation reexpressed;
	applyDeformation(source->deformations().at("d").value(), outer, d, reexpressed);
	EXPECT_TRUE(copy.deformations().at("d").value().linearPart().toMatrix().isApprox(reexpressed.linearPart().toMatrix()));
	EXPECT_EQ(copy.deformations().at("d").value().keypointDeformations(), reexpressed.keypointDeformations());

	auto inPlace = makeStructure("s");
	inPlace->keypoints().at("a").modifyAttributes([](Properties& p) { p.setParam("color", std::string("blue")); });
	EXPECT_TRUE(applyDeformation(*inPlace, outer, d, *inPlace, false));
	expectNear(allPoints(*inPlace), expected, 1e-9, "in place");
	EXPECT_EQ(inPlace->keypoints().at("a").attributes().optionalParam<std::string>("color"), std::optional<std::string>("blue"));
	EXPECT_TRUE(inPlace->deformations().at("d").value().linearPart().toMatrix().isApprox(reexpressed.linearPart().toMatrix()));

	// The store keeps the moved values when the structure itself moves afterwards.
	const Points before = allPoints(*inPlace);
	// A second move, this time through the structure's matrix, shows that the earlier results were
	// stored consistently with that matrix: the points have to follow it exactly.
	const ScaledIso3 move = similarityTransform({0, 0, 0}, 0.5, {0, 0, 1}, {1, 1, 1}, 1.0);
	inPlace->setMatrixToWorld(move.toMatrix() * inPlace->matrixToWorld(), true);
	expectNear(allPoints(*inPlace), transformed(before, move), 1e-9, "moved with the structure");
}

// A stored deformation moves with its structure so that it still does what it did: applied after
// the move, it takes every point where the move takes the points it moved before.
TEST(StructureApplyDeformation, AStoredDeformationStillDoesWhatItDidAfterTheMove)
{
	const auto source = makeStructure("s");
	// Copied out before any move, so the reference below uses the deformation as it was at the
	// start.
	const AnatomicalStructureDeformation stored = source->deformations().at("d").value();
	GenericAnatomicalStructure deformedFirst("s");
	ASSERT_TRUE(applyDeformation(*source, stored, deformedFirst, true));
	const ScaledIso3 move = similarityTransform({1, 2, 3}, 0.7, {1, 2, 3}, {4, 5, 6}, 1.7);
	// With D the stored deformation and M the move, the reference is M(D(x)). The moved
	// deformation D' must give the same from moved points, D'(M(x)) = M(D(x)). If D shifts by (1,
	// 0, 0) and M doubles sizes, D' shifts by (2, 0, 0).
	const Points expected = transformed(allPoints(deformedFirst), move);

	GenericAnatomicalStructure byDeformation("s");
	ASSERT_TRUE(applyDeformation(*source, AnatomicalStructureDeformation(move), byDeformation, true));
	GenericAnatomicalStructure afterDeformation("s");
	ASSERT_TRUE(applyDeformation(byDeformation, byDeformation.deformations().at("d").value(), afterDeformation, true));
	expectNear(allPoints(afterDeformation), expected, 1e-9, "moved by a deformation");

	const auto byMatrix = makeStructure("s");
	// The second route moves the structure by setting its matrix instead of applying a
	// deformation. Both routes have to re-express the stored deformation in the same way.
	byMatrix->setMatrixToWorld(move.toMatrix() * byMatrix->matrixToWorld(), true);
	GenericAnatomicalStructure afterMatrix("s");
	ASSERT_TRUE(applyDeformation(*byMatrix, byMatrix->deformations().at("d").value(), afterMatrix, true));
	expectNear(allPoints(afterMatrix), expected, 1e-9, "moved with its matrix");
}

TEST(StructureApplyDeformation, MissingKeysAreCreatedOnlyWhenAsked)
{
	const auto source = makeStructure("s");
	const AnatomicalStructureDeformation d = bending(*source);
	GenericAnatomicalStructure skipped("e");
	// Leaving out entries that the destination lacks is not a failure, so the call succeeds with
	// nothing created. The matrix is still updated.
	EXPECT_TRUE(applyDeformation(*source, d, skipped, false));
	EXPECT_TRUE(skipped.empty());
	EXPECT_TRUE(skipped.matrixToWorld().isApprox(d.linearPart().toMatrix() * source->matrixToWorld()));

	// Keys only the destination holds are left alone; existing objects are overwritten in place.
	GenericAnatomicalStructure partial("p");
	StructureFixtures::setKeypoint(partial, "own", {4, 4, 4});
	// Four vertices, as in the source mesh, since an existing object can take the moved points
	// only when the counts agree.
	partial.meshes().set("a", StructureFixtures::makeMesh({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
	// The address shows later that the vertices were written into the existing mesh. Replacing the
	// object would leave other holders of this pointer with a dangling one.
	const Mesh* kept = partial.meshes().at("a").value().get();
	EXPECT_TRUE(applyDeformation(*source, d, partial, false));
	EXPECT_EQ(partial.keypoints().at("own").value(), Eigen::Vector3d(4, 4, 4));
	EXPECT_EQ(partial.meshes().at("a").value().get(), kept);
	EXPECT_EQ(partial.meshes().size(), 1u);
	EXPECT_LT((AnatomyPluginUtils::getObjectAsVector(partial, "a", ContentType::Meshes)[1] -
			   expectedPoints(*source, ScaledIso3::identity(), d)[1]).norm(), 1e-9);
}

TEST(StructureApplyDeformation, APointCountMismatchFailsThatObjectOnly)
{
	const auto source = makeStructure("s");
	auto destination = makeStructure("s");
	// Three vertices against four in the source, so the moved points have no place to go. The mesh
	// must stay exactly as it was, not be partly overwritten.
	destination->meshes().set("a", StructureFixtures::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	const Points before = AnatomyPluginUtils::getObjectAsVector(*destination, "a", ContentType::Meshes);
	const AnatomicalStructureDeformation d = bending(*source);
	EXPECT_FALSE(applyDeformation(*source, d, *destination, false));
	EXPECT_EQ(AnatomyPluginUtils::getObjectAsVector(*destination, "a", ContentType::Meshes), before);
	const Points expected = expectedPoints(*source, ScaledIso3::identity(), d);
	// Mesh "a" fills entries 0 to 3 of the expected list, so entry 4 is the first vertex of mesh
	// "b". The last entry is keypoint "z", the final key of the final kind.
	EXPECT_LT((AnatomyPluginUtils::getObjectAsVector(*destination, "b", ContentType::Meshes)[0] - expected[4]).norm(), 1e-9)
		<< "the other mesh still moves";
	EXPECT_LT((destination->keypoints().at("z").value() - expected.back()).norm(), 1e-9);
}

// A receiver of a keypoint's move deletes the structure being moved (in place, or the copy it is
// moved into): the move must stop there.
TEST(StructureApplyDeformation, AStructureDeletedWhileItMovesEndsTheMove)
{
	for (const bool inPlace : {true, false})
	{
		const auto source = makeStructure("s");
		std::unique_ptr<GenericAnatomicalStructure> owned = makeStructure("s");
		// In place, the structure that is read and the one that is written are the same object, so
		// its deletion removes both at once.
		const AnatomicalStructure& from = inPlace ? *owned : *source;
		SignalReceiver receiver;
		// The reset destroys the structure while its keypoint store is still emitting. The
		// references passed to applyDeformation dangle from then on, so it has to notice the
		// deletion before touching them again.
		owned->keypoints().signalEntryChanged.connect(&receiver, [&](const std::string&, auto, auto&) { owned.reset(); });
		Log::ScopedCapture capture;
		EXPECT_FALSE(applyDeformation(from, AnatomicalStructureDeformation(translationBy({1, 2, 3})), *owned, false)) << inPlace;
		// Confirms that the receiver really ran; without it the test could not tell a deletion
		// from some other failure.
		EXPECT_FALSE(owned);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to apply deformation: the structure was deleted while it moved"})
			<< inPlace;
	}
}

// A receiver of a copy's arrival in the destination takes the source object out (the copy is left
// as it was made) or the copy itself (nothing is left to move): the move says so, and goes on.
TEST(StructureApplyDeformation, AnObjectTakenOutForItsCopyIsLeftAlone)
{
	for (const ContentType kind : {ContentType::Meshes, ContentType::Splines})
		for (const bool takeCopy : {false, true})
		{
			SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (takeCopy ? " copy taken" : " source taken"));
			const auto source = makeStructure("s");
			// A second spline is needed to show that the move continues after the first one was
			// disturbed. For meshes the fixture already has a "b".
			if (kind == ContentType::Splines)
				source->splines().set("b", std::make_unique<Spline>(Points{{4, 0, 0}, {5, 1, 0}}));
			Points object;
			AnatomyPluginUtils::appendObject(*source, "a", kind, object);
			Points other;
			AnatomyPluginUtils::appendObject(*source, "b", kind, other);
			GenericAnatomicalStructure out("o");
			SignalReceiver receiver;
			const auto takeOut = [&](auto& to, auto& from) {
				// The signal arrives when the copy has been inserted but not yet moved. Taking the
				// entry out at that moment removes either the source of the points or the object
				// they should be written to.
				to.signalEntryAdded.connect(&receiver, [&](const std::string& key, auto&) {
					if (key == "a")
						(takeCopy ? to : from).take(key);
				});
			};
			if (kind == ContentType::Meshes)
				takeOut(out.meshes(), source->meshes());
			else
				takeOut(out.splines(), source->splines());
			const ScaledIso3 shift = translationBy({1, 2, 3});
			EXPECT_FALSE(applyDeformation(*source, AnatomicalStructureDeformation(shift), out, true));
			Points copied;
			// If the copy was taken, the source object must be intact. If the source was taken,
			// the copy must still hold the unmoved points.
			AnatomyPluginUtils::appendObject(takeCopy ? *source : out, "a", kind, copied);
			expectNear(copied, object, 1e-12, "the object or its copy as made");
			Points moved;
			AnatomyPluginUtils::appendObject(out, "b", kind, moved);
			expectNear(moved, transformed(other, shift), 1e-12, "the other object moved");
		}
}

TEST(StructureApplyDeformation, NonFiniteValuesAreSkippedAndNothingIsLost)
{
	auto s = makeStructure("s");
	const Points before = allPoints(*s);
	const Eigen::Matrix4d matrix = s->matrixToWorld();
	Log::ScopedCapture capture;
	// One NaN in the translation is enough to spoil every moved point, so the call has to refuse
	// before it changes anything.
	const ScaledIso3 broken = translationBy(Eigen::Vector3d(std::nan(""), 0, 0));
	EXPECT_FALSE(applyDeformation(*s, broken, AnatomicalStructureDeformation(), *s, false));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to apply deformation: the linear part is not finite"});
	EXPECT_EQ(allPoints(*s), before);
	EXPECT_EQ(s->matrixToWorld(), matrix);

	// A scale of 0 (or one whose inverse overflows) collapses every point, and the planes and stored
	// deformations, which move by its inverse, could not follow.
	for (const double scale : {0.0, 1e-310})
	{
		// Clearing before each run makes the comparison cover that run alone. The value 1e-310 is
		// not zero, but its reciprocal 1e310 lies above the largest double, about 1.8e308.
		capture.clear();
		EXPECT_FALSE(applyDeformation(*s, similarityTransform({1, 2, 3}, 0.2, {0, 0, 1}, {1, 0, 0}, scale),
									  AnatomicalStructureDeformation(), *s, false))
			<< scale;
		EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to apply deformation: the linear part cannot be inverted"}) << scale;
		// Exact equality, not closeness: a refused move must not even write the values back.
		EXPECT_EQ(allPoints(*s), before) << scale;
		EXPECT_EQ(s->matrixToWorld(), matrix) << scale;
	}

	// Finite linear parts, but a plane that cannot be moved and a stored deformation that becomes NaN.
	capture.clear();
	s->planes()["nan"].exchange(Eigen::Vector4d(std::nan(""), 0, 1, 0));
	AnatomicalStructureDeformation nanStored;
	nanStored.keypointDeformations()["a"] = {Eigen::Vector3d(std::nan(""), 0, 0), Eigen::Vector3d::Zero()};
	s->deformations()["nan"].set(nanStored);
	// The linear part is finite, so the check made at the start passes and the bad values are met
	// entry by entry.
	AnatomicalStructureDeformation d(similarityTransform({0, 0, 0}, 0.1, {0, 0, 1}, {1, 0, 0}, 1.0));
	// The NaN sits in the displacement of "z" alone. This is what makes the call return false,
	// while the bad plane and the bad stored deformation are skipped with warnings.
	d.keypointDeformations()["z"] = {Eigen::Vector3d::Zero(), Eigen::Vector3d(std::nan(""), 0, 0)};
	GenericAnatomicalStructure out("out");
	EXPECT_FALSE(applyDeformation(*s, d, out, true)) << "keypoint z could not be moved";
	EXPECT_FALSE(out.planes().contains("nan"));
	EXPECT_TRUE(out.planes().contains("p"));
	EXPECT_FALSE(out.deformations().contains("nan"));
	EXPECT_TRUE(out.deformations().contains("d"));
	EXPECT_FALSE(out.keypoints().contains("z")) << "no empty entry is left behind";
	EXPECT_TRUE(out.keypoints().contains("a"));
	// Records are used instead of texts because the category is compared too, which shows that
	// messages come from both the store and the deformation code.
	const auto warnings = capture.records();
	std::vector<std::string> texts;
	for (const auto& r : warnings)
		texts.push_back(r.category + ": " + r.text);
	EXPECT_EQ(texts, (std::vector<std::string>{
						 "AnatomyPlugin.KeyValueStore: Attempted to insert invalid entry (nullptr/NaN) into KeyValueStore!",
						 "AnatomyPlugin.ASCDeformation: Skipping plane with non-finite value: nan",
						 "AnatomyPlugin.ASCDeformation: Skipping deformation with non-finite value: nan"}));
}

// Finite values that the move itself carries out of range (a huge keypoint, plane or stored
// deformation under a large or small scale): the move fails, naming the entry, which keeps its
// value in place and is not made in another destination; everything else still moves.
TEST(StructureApplyDeformation, AValueTheMoveMakesInfiniteFailsTheMove)
{
	static constexpr double huge = 1e300;
	using Value = std::optional<Eigen::VectorXd>;
	// One entry that overflows under its scale, with a way to add it and a way to read it back, so
	// the three kinds share one test body.
	struct Case
	{
		const char* key;
		double scale;
		std::function<void(AnatomicalStructure&)> add;
		/// The entry's value, empty when the structure lacks it.
		std::function<Value(const AnatomicalStructure&)> value;
	};
	AnatomicalStructureDeformation hugeStored;
	// The recorded position is the huge value here; the displacement is ordinary.
	hugeStored.keypointDeformations()["a"] = {Eigen::Vector3d(huge, 0, 0), Eigen::Vector3d(1, 0, 0)};
	// Points grow with the scale: 1e300 · 1e10 = 1e310 is beyond the range of a double. The plane
	// moves by the inverse, so its normal overflows under the small scale, 1e300 / 1e-10 = 1e310.
	const std::vector<Case> cases = {
		{"far", 1e10, [](AnatomicalStructure& s) { StructureFixtures::setKeypoint(s, "far", {huge, 0, 0}); },
		 [](const AnatomicalStructure& s) {
			 return s.keypoints().contains("far") ? Value(s.keypoints().at("far").value()) : std::nullopt;
		 }},
		{"steep", 1e-10, [](AnatomicalStructure& s) { s.planes()["steep"].set(Eigen::Vector4d(huge, 0, 0, 1)); },
		 [](const AnatomicalStructure& s) {
			 return s.planes().contains("steep") ? Value(s.planes().at("steep").value()) : std::nullopt;
		 }},
		{"mode", 1e10, [&](AnatomicalStructure& s) { s.deformations()["mode"].set(hugeStored); },
		 [](const AnatomicalStructure& s) {
			 if (!s.deformations().contains("mode"))
				 return Value();
			 const auto& [p, d] = s.deformations().at("mode").value().keypointDeformations().at("a");
			 // Position and displacement are stacked into one vector of six, so a change in either
			 // of them shows up in the comparison.
			 return Value((Eigen::VectorXd(6) << p, d).finished());
		 }},
	};
	for (const Case& c : cases)
		for (const bool inPlace : {true, false})
		{
			SCOPED_TRACE(std::string(c.key) + (inPlace ? " in place" : " into another structure"));
			const auto s = makeStructure("s");
			c.add(*s);
			const Value before = c.value(*s);
			const ScaledIso3 t = similarityTransform({0, 0, 0}, 0.0, {0, 0, 1}, {0, 0, 0}, c.scale);
			GenericAnatomicalStructure other("s");
			AnatomicalStructure& destination = inPlace ? static_cast<AnatomicalStructure&>(*s) : other;
			Log::ScopedCapture capture;
			EXPECT_FALSE(applyDeformation(*s, AnatomicalStructureDeformation(t), destination, true));
			EXPECT_EQ(capture.texts(Log::Error),
					  std::vector<std::string>{std::string("Failed to apply deformation: the move makes '") + c.key + "' not finite"});
			const Value after = c.value(destination);
			// In place the entry existed before and has to survive the failure. In the other
			// structure it would have been new, and a failed entry must not be created.
			EXPECT_EQ(after.has_value(), inPlace);
			if (inPlace && after)
			{
				// By the largest component: squared norms of these values overflow.
				EXPECT_LE((*after - *before).lpNorm<Eigen::Infinity>(), 1e-12 * before->lpNorm<Eigen::Infinity>())
					<< "the value stays as it was: " << after->transpose();
			}
			// The failure concerns one entry. Keypoint "a" and the stored deformation "d" have to
			// arrive regardless.
			ASSERT_TRUE(destination.keypoints().contains("a"));
			EXPECT_TRUE(destination.keypoints().at("a").value().isApprox(t * Eigen::Vector3d(1, 2, 3)));
			EXPECT_TRUE(destination.deformations().contains("d"));
		}
}

// A far structure scaled further, or a tiny one shrunk to nothing: its own matrix cannot follow, and
// every local value would be lost with it. Nothing moves.
TEST(StructureApplyDeformation, AMatrixTheMoveCannotKeepMovesNothing)
{
	struct Case
	{
		const char* name;
		double placementScale;
		double placementShift;
		double scale;
	};
	// The far case overflows in the matrix translation, 1e300 · 1e10 = 1e310. The tiny case
	// underflows, since 1e-300 · 1e-100 = 1e-400 rounds to zero and would leave a singular matrix.
	for (const Case& c : {Case{"far", 1.0, 1e300, 1e10}, Case{"tiny", 1e-300, 0.0, 1e-100}})
		for (const bool inPlace : {true, false})
		{
			SCOPED_TRACE(std::string(c.name) + (inPlace ? " in place" : " into another structure"));
			const auto s = makeStructure("s");
			Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
			placement.topLeftCorner<3, 3>() *= c.placementScale;
			placement(0, 3) = c.placementShift;
			s->setMatrixToWorld(placement, false);
			const Points before = allPoints(*s);
			GenericAnatomicalStructure other("s");
			AnatomicalStructure& destination = inPlace ? static_cast<AnatomicalStructure&>(*s) : other;
			// Taken after the placement is set and before the move, because a refused move must
			// leave the destination's matrix alone as well as the points.
			const Eigen::Matrix4d destinationMatrix = destination.matrixToWorld();
			Log::ScopedCapture capture;
			// Both scales have a finite inverse, so the transform itself is acceptable. The
			// refusal comes from the structure's matrix, as the message below confirms.
			EXPECT_FALSE(applyDeformation(*s, similarityTransform({0, 0, 0}, 0.0, {0, 0, 1}, {0, 0, 0}, c.scale),
										  AnatomicalStructureDeformation(), destination, true));
			EXPECT_EQ(capture.texts(Log::Error),
					  std::vector<std::string>{"Failed to apply deformation: the structure's matrix cannot be moved"});
			EXPECT_EQ(allPoints(*s), before);
			EXPECT_EQ(destination.matrixToWorld(), destinationMatrix);
			EXPECT_EQ(other.keypoints().size(), 0u);
		}
}

// A tiny structure shrunk further, or a large one grown further, keeps a matrix far from singular:
// it moves with all its content, and nothing is reported.
TEST(StructureApplyDeformation, AStructureOfAnyFiniteSizeMoves)
{
	// The resulting scales 1e-200 and 1e110 are ordinary doubles, but their cubes are not: 1e-600
	// becomes zero and 1e330 infinite. Judging the matrix by its determinant would therefore
	// reject structures that can be moved.
	for (const auto& [placementScale, scale] : {std::pair{1e-100, 1e-100}, std::pair{1e100, 1e10}})
		for (const bool inPlace : {true, false})
		{
			SCOPED_TRACE(std::to_string(placementScale) + (inPlace ? " in place" : " into another structure"));
			const auto s = makeStructure("s");
			Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
			placement.topLeftCorner<3, 3>() *= placementScale;
			s->setMatrixToWorld(placement, false);
			const Points before = allPoints(*s);
			GenericAnatomicalStructure other("s");
			AnatomicalStructure& destination = inPlace ? static_cast<AnatomicalStructure&>(*s) : other;
			const ScaledIso3 t = similarityTransform({0, 0, 0}, 0.4, {0, 0, 1}, {0, 0, 0}, scale);
			Log::ScopedCapture capture;
			EXPECT_TRUE(applyDeformation(*s, t, AnatomicalStructureDeformation(), destination, true));
			EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
			const Eigen::Matrix4d expected = t.toMatrix() * placement;
			EXPECT_LE((destination.matrixToWorld() - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.cwiseAbs().maxCoeff());
			const Points after = allPoints(destination);
			ASSERT_EQ(after.size(), before.size());
			for (std::size_t i = 0; i < before.size(); ++i)
			{
				const Eigen::Vector3d moved = t * before[i];
				EXPECT_LE((after[i] - moved).norm(), 1e-12 * moved.norm()) << i << ": " << after[i].transpose();
			}
		}
}

// A receiver of a moved object's own signals takes it out of its store, or deletes the structure:
// the move touches the freed object no more.
TEST(StructureApplyDeformation, AnObjectTakenOutAsItMovesIsLeftAlone)
{
	for (const ContentType kind : {ContentType::Meshes, ContentType::PointClouds, ContentType::Graphs})
		for (const bool transformation : {false, true})
			for (const bool deleteStructure : {false, true})
				for (const bool inPlace : {true, false})
				{
					const auto source = makeStructure("s");
					std::unique_ptr<GenericAnatomicalStructure> owned = makeStructure("s");
					const AnatomicalStructure& from = inPlace ? *owned : *source;
					SignalReceiver receiver;
					// The reaction shared by the kinds and signals below. It either deletes the
					// whole structure or takes out the very object whose signal is being emitted.
					const auto takeOut = [&] {
						// The signal may come again once the structure is gone, and the pointer
						// would then be null.
						if (!owned)
							return;
						if (deleteStructure)
							owned.reset();
						else if (kind == ContentType::Meshes)
							owned->meshes().take("a");
						else if (kind == ContentType::PointClouds)
							owned->pointclouds().take("a");
						else
							owned->graphs().take("a");
					};
					// The connection is made on the object that will be written to, in the
					// destination, which for the in-place runs is also the source.
					const auto watch = [&](auto& object) {
						if (transformation)
							object.signalTransformationChanged.connect(&receiver, [&](const Data*) { takeOut(); });
						else
							object.signalChanged.connect(&receiver, takeOut);
					};
					if (kind == ContentType::Meshes)
						watch(*owned->meshes().at("a").value());
					else if (kind == ContentType::PointClouds)
						watch(*owned->pointclouds().at("a").value());
					else
						watch(*owned->graphs().at("a").value());
					Log::ScopedCapture capture;
					const bool moved = applyDeformation(from, AnatomicalStructureDeformation(similarityTransform({1, 2, 3}, 0.3, {0, 0, 1}, {1, 0, 0}, 2.0)), *owned, false);
					const std::string where = std::to_string(static_cast<int>(kind)) + (transformation ? " placement" : " change") +
											  (deleteStructure ? " structure deleted" : " object taken") + (inPlace ? " in place" : "");
					// Only meshes have more to do once their placement changed.
					if (deleteStructure || !transformation || kind == ContentType::Meshes)
					{
						EXPECT_FALSE(moved) << where;
					}
					if (!deleteStructure)
					{
						// Stops the test here if the structure has vanished, since the next check
						// dereferences it.
						ASSERT_TRUE(owned) << where;
						// The three stores each start with an "a", and the receiver removes one of
						// them. A sum of 2 shows that it ran and that the other two objects are
						// still there.
						EXPECT_EQ(owned->meshes().contains("a") + owned->pointclouds().contains("a") + owned->graphs().contains("a"), 2) << where;
					}
				}
}
