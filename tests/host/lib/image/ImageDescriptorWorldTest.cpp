/*
 * Checks a descriptor that also has a place in the world, kept as two matrices that must remain
 * each other's inverse. Pixel, texture and image coordinates are taken to the world and compared
 * with positions worked out separately. Further tests cover which matrices are accepted, at very
 * large and very small scales too, and how isApprox() limits its comparison to the selected
 * fields.
 */
#include "ImageFixtures.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kestrion;
using Testing::apply;
using Testing::fixtureDescriptor;
using Testing::fixturePlacement;

TEST(ImageDescriptorWorld, PixelAndWorldRoundTripOnARotatedAnisotropicGrid)
{
	const ImageDescriptorWorld grid(fixtureDescriptor(), fixturePlacement());
	const Eigen::Matrix3d r = fixturePlacement().topLeftCorner<3, 3>();
	// The translation is written out rather than read from the placement, so the expected
	// positions do not rest on that part of the fixture.
	const Eigen::Vector3d t(10.0, -20.0, 5.0);

	// Voxel centres and corners pinned in image coordinates, then placed by hand.
	const std::pair<Eigen::Vector3d, Eigen::Vector3d> pins[] = {
		{{0, 0, 0}, {-0.75, -1.25, -1.5}},
		{{3, 2, 1}, {0.75, 1.25, 1.5}},
		{{2, 1, 0}, {0.25, 0.0, -1.5}},
		{{-0.5, -0.5, -0.5}, {-1.0, -1.875, -3.0}},
	};
	const Eigen::Matrix4d pixelToWorld = grid.pixelToWorldMatrix();
	const Eigen::Matrix4d worldToPixel = grid.worldToPixelMatrix();
	for (const auto& [pixel, image] : pins)
	{
		// Rotation comes before translation; the inverse route has to remove them in the opposite
		// order.
		const Eigen::Vector3d world = r * image + t;
		EXPECT_LT((apply(pixelToWorld, pixel) - world).norm(), 1e-12) << pixel.transpose();
		EXPECT_LT((apply(worldToPixel, world) - pixel).norm(), 1e-12) << pixel.transpose();
		EXPECT_LT((apply(grid.matrixFromWorld(), world) - image).norm(), 1e-12);
	}
	EXPECT_TRUE((worldToPixel * pixelToWorld).isApprox(Eigen::Matrix4d::Identity(), 1e-12));
}

TEST(ImageDescriptorWorld, TextureCoordinatesSpanTheWholeGrid)
{
	const ImageDescriptorWorld grid(fixtureDescriptor(), fixturePlacement());
	const Eigen::Matrix4d tex = grid.textureToWorldMatrix();
	const Eigen::Matrix4d pix = grid.pixelToWorldMatrix();
	// Texture coordinates run from the outer face of the first voxel to that of the last, so pixel
	// = texture·n − 0.5: 0 gives −0.5, and 1 gives 3.5 on the axis of 4 voxels.
	EXPECT_LT((apply(tex, {0, 0, 0}) - apply(pix, {-0.5, -0.5, -0.5})).norm(), 1e-12);
	EXPECT_LT((apply(tex, {1, 1, 1}) - apply(pix, {3.5, 2.5, 1.5})).norm(), 1e-12);
	// Texel centres are voxel centres.
	EXPECT_LT((apply(tex, {0.5 / 4, 0.5 / 3, 0.5 / 2}) - apply(pix, {0, 0, 0})).norm(), 1e-12);
	EXPECT_LT((apply(tex, {3.5 / 4, 1.5 / 3, 1.5 / 2}) - apply(pix, {3, 1, 1})).norm(), 1e-12);
}

TEST(ImageDescriptorWorld, TheTwoMatrixViewsStayInverse)
{
	ImageDescriptorWorld grid(fixtureDescriptor());
	EXPECT_EQ(grid.matrixToWorld(), Eigen::Matrix4d::Identity());

	Eigen::Matrix4d scaled = fixturePlacement();
	scaled.topLeftCorner<3, 3>() *= 250.0;
	ASSERT_TRUE(grid.setMatrixFromWorld(scaled));
	// The matrix that was set is kept bit for bit, hence the exact comparison; only the other view
	// is computed, and is compared with a tolerance.
	EXPECT_EQ(grid.matrixFromWorld(), scaled);
	EXPECT_TRUE((grid.matrixToWorld() * grid.matrixFromWorld()).isApprox(Eigen::Matrix4d::Identity(), 1e-12));
	ASSERT_TRUE(grid.setMatrixToWorld(fixturePlacement()));
	EXPECT_EQ(grid.matrixToWorld(), fixturePlacement());
	EXPECT_TRUE((grid.matrixToWorld() * grid.matrixFromWorld()).isApprox(Eigen::Matrix4d::Identity(), 1e-12));

	// Each matrix breaks one condition: a zero column removes the inverse, a nonzero entry in the
	// last row makes the matrix projective instead of affine, and the third has a NaN in its
	// translation.
	Eigen::Matrix4d singular = fixturePlacement();
	singular.col(2).head<3>().setZero();
	Eigen::Matrix4d projective = fixturePlacement();
	projective(3, 0) = 0.1;
	Eigen::Matrix4d notFinite = fixturePlacement();
	notFinite(0, 3) = std::nan("");
	Log::ScopedCapture capture;
	for (const Eigen::Matrix4d& bad : {singular, projective, notFinite})
	{
		EXPECT_FALSE(grid.setMatrixToWorld(bad));
		EXPECT_FALSE(grid.setMatrixFromWorld(bad));
	}
	// Both views are checked after the refusals, because a setter that stored one matrix before
	// rejecting it would leave the pair inconsistent.
	EXPECT_EQ(grid.matrixToWorld(), fixturePlacement());
	EXPECT_TRUE((grid.matrixToWorld() * grid.matrixFromWorld()).isApprox(Eigen::Matrix4d::Identity(), 1e-12));
	// Three matrices through two setters give six errors.
	EXPECT_EQ(capture.texts(Log::Error).size(), 6u);
	EXPECT_EQ(capture.texts(Log::Error).front(), "ImageDescriptorWorld::setMatrixToWorld: the matrix is not an invertible affine matrix");
}

TEST(ImageDescriptorWorld, ScaledRotationsOfEverySizeAreInvertible)
{
	// The determinant of a scaled rotation is the cube of its scale: past 2^±341 it leaves the
	// doubles though the matrix and its inverse are well within them.
	for (const int exponent : {-1000, -400, -100, 0, 100, 400, 1000})
	{
		SCOPED_TRACE(exponent);
		Eigen::Matrix4d scaled = fixturePlacement();
		// A power of two changes only the exponents of the entries, so scaling adds no rounding.
		// At 2^400 the determinant would be 2^1200, beyond the largest double, so it cannot decide
		// invertibility on its own.
		scaled.topLeftCorner<3, 3>() *= std::ldexp(1.0, exponent);
		ImageDescriptorWorld grid(fixtureDescriptor());
		Log::ScopedCapture capture;
		EXPECT_TRUE(grid.setMatrixToWorld(scaled));
		EXPECT_TRUE(capture.texts(Log::Error).empty());
		Eigen::Matrix4d unscaled = grid.matrixFromWorld();
		// The inverse carries the scale 2^−exponent. Multiplying its upper rows by 2^exponent
		// brings it back to ordinary size, where a product with the unscaled rotation can be
		// compared with the identity.
		unscaled.topRows<3>() *= std::ldexp(1.0, exponent);
		EXPECT_TRUE((unscaled.topLeftCorner<3, 3>() * fixturePlacement().topLeftCorner<3, 3>()).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
	}
	// A flattened one stays refused at every size.
	for (const int exponent : {-400, 0, 400})
	{
		Eigen::Matrix4d flat = fixturePlacement();
		// The third column differs from the first by only 1e-14 of the second, so the axes nearly
		// lie in a plane without being exactly dependent. Scaling by 2^±400 makes that remainder
		// huge or tiny in absolute terms, so the refusal has to be relative to the size of the
		// matrix.
		flat.col(2).head<3>() = flat.col(0).head<3>() + 1e-14 * flat.col(1).head<3>();
		flat.topLeftCorner<3, 3>() *= std::ldexp(1.0, exponent);
		ImageDescriptorWorld grid(fixtureDescriptor());
		Log::ScopedCapture capture;
		EXPECT_FALSE(grid.setMatrixToWorld(flat)) << exponent;
	}
}

TEST(ImageDescriptorWorld, IsApproxComparesOnlyTheChosenFields)
{
	const ImageDescriptorWorld a(fixtureDescriptor(), fixturePlacement());
	ImageDescriptorWorld b = a;
	// Type, channels and mapping now differ while the grid stays the same, so the outcome depends
	// on the chosen flags alone.
	b.setPixelType(PixelType::UnsignedByte);
	b.setChannels(1);
	b.setShiftScale(5.0, 2.0);
	const int grid = ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareSpacing |
					 ImageDescriptorWorld::CompareMatrix;
	// The numeric values of the flags are pinned: renumbering them would fail here even if the
	// names still worked.
	EXPECT_EQ(grid, 1 | 64 | 4096);
	EXPECT_TRUE(a.isApprox(b, grid));
	EXPECT_FALSE(a.isApprox(b));
	EXPECT_FALSE(a.isApprox(b, ImageDescriptorWorld::ComparePixelType));
	EXPECT_FALSE(a.isApprox(b, ImageDescriptorWorld::CompareChannels));
	EXPECT_FALSE(a.isApprox(b, ImageDescriptorWorld::CompareIntensityMapping));

	ImageDescriptorWorld moved = a;
	Eigen::Matrix4d m = fixturePlacement();
	// A shift of 1e-12 falls within the default tolerance. The later 1e-3 does not, and passes
	// only once the caller allows 1e-2.
	m(1, 3) += 1e-12;
	moved.setMatrixToWorld(m);
	EXPECT_TRUE(a.isApprox(moved, grid));
	m(1, 3) += 1e-3;
	moved.setMatrixToWorld(m);
	EXPECT_FALSE(a.isApprox(moved, grid));
	EXPECT_TRUE(a.isApprox(moved, grid, 1e-2));

	ImageDescriptorWorld resized = a;
	resized.setDimensions(Eigen::Vector3i(4, 3, 3));
	EXPECT_FALSE(a.isApprox(resized, grid));
	ImageDescriptorWorld respaced = a;
	// Only the z spacing changes, from 3 to 3.001; leaving CompareSpacing out of the mask makes
	// the two match again.
	respaced.setSpacing(Eigen::Vector3d(0.5, 1.25, 3.001), true);
	EXPECT_FALSE(a.isApprox(respaced, grid));
	EXPECT_TRUE(a.isApprox(respaced, ImageDescriptorWorld::CompareDimensions | ImageDescriptorWorld::CompareMatrix));
}
