/*
 * Checks averageDeformations on three levels: a pointwise part (a linear part with an optional
 * displacement list), a structure with mesh parts and keypoints, and a collection of structures.
 * The inputs are small enough to work out the weighted mean by hand; results are compared exactly,
 * or within 1e-9 where a linear part was fitted again to geometry. The tests also pin down what
 * stands in for a list, keypoint, part or structure that one input lacks, and how unusable weights
 * are replaced and logged. A log capture covers the calls made while it lives, so its place within
 * a test matters.
 */
#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformation/AverageDeformations.h"
#include "tests/support/LogCapture.h"
#include "tests/anatomy/deformation/DeformationFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::DeformationFixtures;
using Pointwise = AnatomicalStructurePointwiseDeformation;
using Weights = std::optional<std::vector<double>>;

namespace
{
// Gives where point i, at x, goes: its displacement is added first and the linear part applied to
// the sum, so displacements live in the frame before the linear motion. Without a list the linear
// part acts alone; with one, i must be a valid index, since operator[] checks nothing.
Eigen::Vector3d mapPointwise(const Pointwise& p, const Eigen::Vector3d& x, size_t i)
{
	return p.linearPart() * Eigen::Vector3d(p.nonlinearPart() ? Eigen::Vector3d(x + (*p.nonlinearPart())[i]) : x);
}
}

TEST(AveragePointwise, SumsDisplacementsAndPadsShorterLists)
{
	const Pointwise a(ScaledIso3::identity(), Points{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
	const Pointwise b(ScaledIso3::identity(), Points{{0, 2, 0}, {0, 2, 0}, {0, 2, 0}, {0, 2, 0}, {0, 2, 0}});
	const Pointwise none;
	// The lists hold 3 and 5 points. Point 0 is in both: 0.25·(1,0,0) + 0.75·(0,2,0) = (0.25, 1.5,
	// 0). Point 4 is in b alone, so a adds zero and (0, 1.5, 0) remains; the weight of b is not
	// raised to make up for it.
	const Pointwise average = averageDeformations({a, b}, Weights(std::vector<double>{0.25, 0.75}), std::monostate{});
	ASSERT_TRUE(average.nonlinearPart());
	ASSERT_EQ(average.nonlinearPart()->size(), 5u);
	EXPECT_EQ((*average.nonlinearPart())[0], Eigen::Vector3d(0.25, 1.5, 0));
	EXPECT_EQ((*average.nonlinearPart())[4], Eigen::Vector3d(0, 1.5, 0));

	// A typed null pointer, as a caller with an optional mesh would pass, unlike the
	// std::monostate above.
	const Mesh* noMesh = nullptr;
	// The mesh is a temporary that lives until the end of the full expression, so the raw pointer
	// is valid for the whole call.
	const Pointwise withoutLists = averageDeformations({none, none}, std::nullopt, StructureFixtures::makeMesh({{0, 0, 0}}).get());
	EXPECT_FALSE(withoutLists.nonlinearPart()) << "no list, no re-fit, even with geometry";
	EXPECT_TRUE(averageDeformations({a, none}, std::nullopt, noMesh).nonlinearPart()) << "a null object means no geometry";
	EXPECT_TRUE(averageDeformations({}, std::nullopt, std::monostate{}).linearPart().toMatrix().isIdentity());
}

TEST(AveragePointwise, RefitsAgainstTheObjectKeepingWhereItsPointsGo)
{
	const Points points = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 1, 2}};
	auto mesh = StructureFixtures::makeMesh(points);
	const ScaledIso3 turn = similarityTransform({0, 0, 0}, 0.6, {0, 0, 1}, {1, 1, 0}, 1.5);
	const Pointwise p(turn, Points{{0.2, 0, 0}, {0, 0.1, 0}, {0, 0, 0.3}, {0.1, 0.1, 0}});
	// Identical inputs give the input back: every point goes where it went.
	const Pointwise average = averageDeformations({p, p, p}, std::nullopt, mesh.get());
	// The split into linear part and displacements may differ from the input's, so the mapped
	// points are compared and not the two parts.
	ASSERT_TRUE(average.nonlinearPart());
	for (size_t i = 0; i < points.size(); ++i)
		EXPECT_LT((mapPointwise(average, points[i], i) - mapPointwise(p, points[i], i)).norm(), 1e-9) << i;
	// The fitted linear part takes what the displacements have in common.
	const Pointwise pure(turn, Points(4, Eigen::Vector3d(0.5, 0, 0)));
	// Four equal displacements c amount to a translation: turn·(x + c) is itself a similarity of
	// x. The fit can therefore take them up completely and leaves residuals of zero.
	const Pointwise refitted = averageDeformations({pure}, std::nullopt, mesh.get());
	for (const auto& d : *refitted.nonlinearPart())
		EXPECT_LT(d.norm(), 1e-9);

	// Geometry of another point count is not used for a re-fit.
	const Pointwise unfitted = averageDeformations({p}, std::nullopt, StructureFixtures::makeMesh({{0, 0, 0}}).get());
	// The mesh has one point and the list four. Exact equality shows that the displacements come
	// through unaltered, with no fit in between.
	EXPECT_EQ(unfitted.nonlinearPart(), p.nonlinearPart());
}

TEST(AverageStructure, KeypointsAndPartsMissingInSomeInputs)
{
	AnatomicalStructureDeformation a;
	a.keypointDeformations()["k"] = {Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(2, 0, 0)};
	a.keypointDeformations()["both"] = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 4, 0)};
	AnatomicalStructureDeformation b;
	b.keypointDeformations()["both"] = {Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(0, 2, 0)};
	b.meshDeformations()["m"] = Pointwise(ScaledIso3::identity(), Points{{1, 0, 0}});

	// For "both" the positions (0,0,0) and (2,0,0) average to (1,0,0), and the displacements
	// (0,4,0) and (0,2,0) to (0,3,0). For "k", held by a alone, the displacement (2,0,0) is halved
	// while the position is kept whole: halving that as well would move the keypoint's origin.
	const AnatomicalStructureDeformation average = averageDeformations({a, b}, Weights(std::vector<double>{0.5, 0.5}), nullptr);
	EXPECT_EQ(average.keypointDeformations().at("k"), std::make_pair(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(1, 0, 0)))
		<< "one holder: its position, half its displacement";
	EXPECT_EQ(average.keypointDeformations().at("both"), std::make_pair(Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 3, 0)));
	EXPECT_EQ(*average.meshDeformations().at("m").nonlinearPart(), (Points{{0.5, 0, 0}})) << "the missing part counts as the identity";

	Log::ScopedCapture capture;
	// A plain weighted sum would give (0,4,0) − (0,2,0) = (0,2,0); the expected zero shows that
	// weights without a usable sum are a case of their own.
	const AnatomicalStructureDeformation zero = averageDeformations({a, b}, Weights(std::vector<double>{1.0, -1.0}), nullptr);
	EXPECT_EQ(zero.keypointDeformations().at("both").second, Eigen::Vector3d::Zero()) << "weights summing to zero move nothing";
	// One weight for two inputs: the result is the mean (0,3,0), not the (0,4,0) of a alone.
	const AnatomicalStructureDeformation shortWeights = averageDeformations({a, b}, Weights(std::vector<double>{1.0}), nullptr);
	EXPECT_EQ(shortWeights.keypointDeformations().at("both").second, Eigen::Vector3d(0, 3, 0)) << "equal weights instead";
	// The capture spans both calls, so this also shows that the zero sum above logs no error.
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"averageDeformations: 1 weights for 2 deformations; using equal weights"});
}

TEST(AverageStructure, PartsAreExpressedRelativeToTheAverageAndRefitted)
{
	const auto reference = makeStructure("s");
	const Points meshPoints = AnatomyPluginUtils::getObjectAsVector(*reference, "a", ContentType::Meshes);
	AnatomicalStructureDeformation d(similarityTransform({1, 0, 0}, 0.3, {0, 1, 0}, {0, 0, 2}, 1.2));
	// Mesh "a" of the fixture has four points; the list needs the same count to be fitted against
	// it.
	d.meshDeformations()["a"] = Pointwise(similarityTransform({0, 0, 0}, -0.2, {1, 0, 0}, {1, 0, 0}, 0.9), Points(4, {0.1, 0.2, 0}));
	d.keypointDeformations()["a"] = {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0, 0, 1)};
	const AnatomicalStructureDeformation average = averageDeformations({d, d}, std::nullopt, reference.get());
	const Pointwise& before = d.meshDeformations().at("a");
	const Pointwise& after = average.meshDeformations().at("a");
	// The structure's linear part acts after that of the mesh. Averaging may shift motion from one
	// to the other, so the full chain is compared for each point.
	for (size_t i = 0; i < meshPoints.size(); ++i)
		EXPECT_LT((average.linearPart() * mapPointwise(after, meshPoints[i], i) - d.linearPart() * mapPointwise(before, meshPoints[i], i)).norm(), 1e-9);
	EXPECT_EQ(average.keypointDeformations(), d.keypointDeformations());
}

TEST(AverageCollection, IdentifiersMissingInAnInputPullTowardsTheIdentity)
{
	const ScaledIso3 shift = translationBy(Eigen::Vector3d(4, 0, 0));
	ASCDeformation a(shift);
	a.deformations()["only"] = AnatomicalStructureDeformation(shift);
	const ASCDeformation b;
	// The overloads taking values and pointers must agree; b holds no structure "only", so that
	// entry is averaged with the identity: (4,0,0) becomes (2,0,0).
	const ASCDeformation byValue = averageDeformations(std::vector<ASCDeformation>{a, b}, std::nullopt, nullptr);
	const ASCDeformation byPointer = averageDeformations(std::vector<const ASCDeformation*>{&a, &b}, std::nullopt, nullptr);
	for (const ASCDeformation* average : {&byValue, &byPointer})
	{
		EXPECT_EQ(average->linearPart().translation(), Eigen::Vector3d(2, 0, 0));
		EXPECT_EQ(average->deformations().at("only").linearPart().translation(), Eigen::Vector3d(2, 0, 0));
	}

	Log::ScopedCapture capture;
	// The capture begins after the averages above, and texts() is read without a level, so the one
	// expected message is all that this call may log.
	const ASCDeformation empty = averageDeformations(std::vector<ASCDeformation>{}, std::nullopt, nullptr);
	EXPECT_TRUE(empty.deformations().empty());
	// The identity that is returned carries no centre either.
	EXPECT_FALSE(empty.linearPart().center());
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Attempted to average zero deformations, returning identity"});
}

// A weight that is not a number, or infinite, would make every average NaN (and drop every keypoint
// displacement): such a list is refused as a short one is, with equal weights.
TEST(AverageDeformations, WeightsThatAreNotFiniteAreRefusedForEqualWeights)
{
	const ScaledIso3 shift = translationBy(Eigen::Vector3d(4, 0, 0));
	const Pointwise a(shift, Points{{2, 0, 0}});
	const Pointwise b(ScaledIso3::identity(), Points{{0, 2, 0}});
	AnatomicalStructureDeformation sa(shift);
	sa.keypointDeformations()["k"] = {Eigen::Vector3d::Zero(), Eigen::Vector3d(2, 0, 0)};
	const AnatomicalStructureDeformation sb;
	ASCDeformation ca(shift);
	ca.deformations()["s"] = sa;
	const ASCDeformation cb;
	// Results without weights are the yardstick: a refused list has to give the same values, bit
	// for bit.
	const Pointwise pointwiseEqual = averageDeformations({a, b}, std::nullopt, std::monostate{});
	const AnatomicalStructureDeformation structureEqual = averageDeformations({sa, sb}, std::nullopt, nullptr);
	const ASCDeformation collectionEqual = averageDeformations(std::vector<ASCDeformation>{ca, cb}, std::nullopt, nullptr);
	const double nan = std::nan("");
	const double inf = std::numeric_limits<double>::infinity();
	const std::vector<std::pair<std::vector<double>, std::string>> cases = {
		{{nan, 1.0}, "averageDeformations: the weights are not all finite (nan, 1); using equal weights"},
		{{0.5, inf}, "averageDeformations: the weights are not all finite (0.5, inf); using equal weights"},
	};
	for (const auto& [weights, error] : cases)
	{
		// A new capture for each case keeps the messages of the cases apart.
		Log::ScopedCapture capture;
		const Pointwise pointwise = averageDeformations({a, b}, weights, std::monostate{});
		EXPECT_EQ(pointwise.linearPart().toMatrix(), pointwiseEqual.linearPart().toMatrix()) << error;
		EXPECT_EQ(*pointwise.nonlinearPart(), *pointwiseEqual.nonlinearPart()) << error;
		const AnatomicalStructureDeformation structure = averageDeformations({sa, sb}, weights, nullptr);
		EXPECT_EQ(structure.linearPart().toMatrix(), structureEqual.linearPart().toMatrix()) << error;
		EXPECT_EQ(structure.keypointDeformations().at("k"), structureEqual.keypointDeformations().at("k")) << error;
		const ASCDeformation collection = averageDeformations(std::vector<ASCDeformation>{ca, cb}, weights, nullptr);
		// NaN compares unequal to itself, so a NaN on both sides would fail here and not pass as
		// equal.
		EXPECT_EQ(collection.linearPart().toMatrix(), collectionEqual.linearPart().toMatrix()) << error;
		EXPECT_TRUE(collection.allFinite()) << error;
		// Three calls, three errors. The collection holds structure "s" with a keypoint, yet its
		// average logs once: the weights are not reported again for the levels below.
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>(3, error));
	}
}
