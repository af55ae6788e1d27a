/*
 * Checks the algebra of a transform that turns and scales about an optional centre and then
 * translates; without a centre only the translation acts, whatever rotation and scale are stored.
 * Small cases with hand-computed points come first. The last test then draws random transforms in
 * each mix of centred and uncentred, and compares composition, inversion, conjugation and
 * re-centring with applying the parts one after another or with 4x4 matrices.
 */
#include "anatomy/similarity/ScaledIso3.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <random>

using namespace Kestrion;

namespace
{
// Sends the x axis to the y axis, which keeps the expected points easy to compute by hand.
const Eigen::Matrix3d quarterTurnZ = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();

struct Random
{
	std::mt19937 rng;
	std::uniform_real_distribution<double> coordinate{-5.0, 5.0};
	// Kept well away from zero, so that each drawn transform has a well-conditioned inverse.
	std::uniform_real_distribution<double> scale{0.5, 2.0};

	explicit Random(unsigned seed)
		: rng(seed)
	{
	}
	// A braced list evaluates left to right, so x, y and z are drawn in that order. The arguments
	// in parentheses below have no fixed order, so no test may rely on particular drawn values.
	Eigen::Vector3d point() { return {coordinate(rng), coordinate(rng), coordinate(rng)}; }
	Eigen::Matrix3d rotation()
	{
		// Normalising four draws gives a unit quaternion and so a proper rotation, though not one
		// spread evenly over all rotations.
		Eigen::Quaterniond q(coordinate(rng), coordinate(rng), coordinate(rng), coordinate(rng));
		return q.normalized().toRotationMatrix();
	}
	// An uncentred transform still stores a rotation and a scale, so the tests see that they stay inert.
	ScaledIso3 transform(bool centred)
	{
		ScaledIso3 t(point(), rotation(), point(), scale(rng));
		if (!centred)
		{
			// Everything but the centre is copied over.
			ScaledIso3 u = ScaledIso3::identity();
			u.orthogonal() = t.orthogonal();
			u.scale() = t.scale();
			u.translation() = t.translation();
			return u;
		}
		return t;
	}
};

Eigen::Vector3d applyMatrix(const Eigen::Matrix4d& m, const Eigen::Vector3d& x)
{
	// No division by the fourth coordinate: it stays 1 as long as the matrix is affine.
	return (m * x.homogeneous()).head<3>();
}

void expectNear(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const std::string& what)
{
	EXPECT_LT((a - b).norm(), 1e-9) << what << ": " << a.transpose() << " vs " << b.transpose();
}
}

TEST(ScaledIso3, IdentityAndCentredIdentityMoveNothing)
{
	const ScaledIso3 identity = ScaledIso3::identity();
	EXPECT_FALSE(identity.center());
	const ScaledIso3 empty(std::nullopt);
	EXPECT_FALSE(empty.center());
	EXPECT_EQ(empty.orthogonal(), identity.orthogonal());
	EXPECT_EQ(empty.translation(), identity.translation());
	EXPECT_EQ(empty.scale(), identity.scale());
	const ScaledIso3 centred(Eigen::Vector3d(1, 2, 3));
	ASSERT_TRUE(centred.center());
	const Eigen::Vector3d x(-4, 0.5, 7);
	EXPECT_EQ(identity * x, x);
	EXPECT_EQ(centred * x, x);
	EXPECT_TRUE(centred.toMatrix().isIdentity());
}

TEST(ScaledIso3, WithoutCentreOnlyTheTranslationActs)
{
	ScaledIso3 t = ScaledIso3::identity();
	t.orthogonal() = quarterTurnZ;
	t.scale() = 2.0;
	t.translation() = Eigen::Vector3d(1, 2, 3);
	EXPECT_EQ(t * Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(2, 2, 3));
	Eigen::Matrix4d translation = Eigen::Matrix4d::Identity();
	translation.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 3);
	EXPECT_EQ(t.toMatrix(), translation);
	// rotationMat, scaleMat and the effective getters report what acts on points, here nothing.
	// linearPart reports the stored s·R whether or not there is a centre.
	EXPECT_TRUE(t.rotationMat().isIdentity());
	EXPECT_TRUE(t.scaleMat().isIdentity());
	EXPECT_TRUE(t.linearPart().isApprox(2.0 * quarterTurnZ));
	EXPECT_TRUE(t.effectiveOrthogonal().isIdentity());
	EXPECT_EQ(t.effectiveScale(), 1.0);
	EXPECT_TRUE(t.effectiveLinearPart().isIdentity());
	// Even a centre at the origin differs from having none: it brings the stored rotation and
	// scale into effect.
	t.setCenter(Eigen::Vector3d::Zero());
	EXPECT_TRUE(t.effectiveLinearPart().isApprox(2.0 * quarterTurnZ)) << "with a centre R and s act";
	// Goes back to having no centre, this time through an empty optional.
	t = ScaledIso3(std::optional<Eigen::Vector3d>());
	t.orthogonal() = quarterTurnZ;
	t.scale() = 2.0;
	t.translation() = Eigen::Vector3d(1, 2, 3);

	// Composition, inversion and re-centring of translations drop the inert R and s.
	const ScaledIso3 product = t * t;
	EXPECT_FALSE(product.center());
	EXPECT_TRUE(product.orthogonal().isIdentity());
	EXPECT_EQ(product.scale(), 1.0);
	EXPECT_EQ(product.translation(), Eigen::Vector3d(2, 4, 6));
	EXPECT_EQ(t.inverse().translation(), Eigen::Vector3d(-1, -2, -3));
	ScaledIso3 recentred = t;
	recentred.recenter(Eigen::Vector3d(5, 5, 5));
	EXPECT_TRUE(recentred.orthogonal().isIdentity());
	EXPECT_EQ(recentred.scale(), 1.0);
	expectNear(recentred * Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(2, 2, 3), "recentred translation");
}

TEST(ScaledIso3, CentredTransformTurnsAndScalesAboutItsCentre)
{
	const ScaledIso3 t(Eigen::Vector3d(1, 0, 0), quarterTurnZ, Eigen::Vector3d::Zero(), 2.0);
	// Relative to the centre the point is (1, 0, 0); turned it is (0, 1, 0), scaled (0, 2, 0), and
	// moved back (1, 2, 0).
	expectNear(t * Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(1, 2, 0), "point");
	expectNear(t * Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1, 0, 0), "centre");
	expectNear(applyMatrix(t.toMatrix(), Eigen::Vector3d(2, 0, 0)), Eigen::Vector3d(1, 2, 0), "matrix");
	// Read from right to left: scale first, then turn, then translate.
	EXPECT_TRUE(t.toMatrix().isApprox(t.transMat() * t.rotationMat() * t.scaleMat()));

	// setCenter changes the map; recenter keeps it.
	ScaledIso3 moved = t;
	moved.setCenter(Eigen::Vector3d::Zero());
	// The same point about the origin turns to (0, 2, 0) and scales to (0, 4, 0).
	expectNear(moved * Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(0, 4, 0), "after setCenter");
	ScaledIso3 recentred = t;
	recentred.recenter(Eigen::Vector3d(-3, 4, 2));
	EXPECT_EQ(*recentred.center(), Eigen::Vector3d(-3, 4, 2));
	expectNear(recentred * Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(1, 2, 0), "after recenter");
}

TEST(ScaledIso3, CompositionInversionAndConjugationOverRandomTransforms)
{
	struct Case
	{
		bool aCentred;
		bool bCentred;
	};
	const Case cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
	// The fixed seed makes a failing trial repeatable.
	Random random(2024);
	for (const auto& c : cases)
	{
		const std::string name = std::string(c.aCentred ? "centred" : "uncentred") + " * " + (c.bCentred ? "centred" : "uncentred");
		for (int trial = 0; trial < 25; ++trial)
		{
			const ScaledIso3 a = random.transform(c.aCentred);
			const ScaledIso3 b = random.transform(c.bCentred);
			const ScaledIso3 ab = a * b;

			// Centre of a product: b's when it has one, else a's shifted by b's translation.
			if (c.bCentred)
				EXPECT_EQ(ab.center(), b.center()) << name;
			else if (c.aCentred)
				EXPECT_TRUE(ab.center()->isApprox(*a.center() - b.translation())) << name;
			else
				EXPECT_FALSE(ab.center()) << name;
			// Compared as matrices, the product must hold for the map as a whole, independent of
			// which centre was chosen to express it.
			EXPECT_TRUE(ab.toMatrix().isApprox(a.toMatrix() * b.toMatrix(), 1e-12)) << name;

			// a.conjugate(b) is b · a · b⁻¹: a carried into the space b maps to. A centre of a
			// therefore moves to its image under b, and the result is centred as soon as either
			// input is.
			const ScaledIso3 conjugated = a.conjugate(b);
			EXPECT_EQ(conjugated.center().has_value(), c.aCentred || c.bCentred) << name;
			if (c.aCentred)
				expectNear(*conjugated.center(), b * *a.center(), name + " conjugate centre");

			ScaledIso3 recentred = ab;
			const Eigen::Vector3d p = random.point();
			// Also applied to uncentred products, which gain the centre p without their map
			// changing.
			recentred.recenter(p);
			EXPECT_EQ(*recentred.center(), p) << name;

			// An affine map in space is fixed by four points not in one plane, so agreement on
			// four random points all but settles equality of the maps.
			for (int k = 0; k < 4; ++k)
			{
				const Eigen::Vector3d x = random.point();
				expectNear(ab * x, a * (b * x), name + " composition");
				expectNear(applyMatrix(ab.toMatrix(), x), ab * x, name + " matrix");
				// Both orders are tried, so the inverse must hold on the left and on the right.
				expectNear(a * (a.inverse() * x), x, name + " a * a⁻¹");
				expectNear((a.inverse() * a) * x, x, name + " a⁻¹ * a");
				expectNear(conjugated * x, b * (a * (b.inverse() * x)), name + " conjugate");
				expectNear(recentred * x, ab * x, name + " recenter");
			}
		}
	}
}
