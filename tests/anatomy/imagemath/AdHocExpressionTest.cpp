// Expressions the module does not evaluate itself, compiled here for the cases they show.

#include "ImageMathFixtures.h"

#include "anatomy/imagemath/ArrayAssign.h"
#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/imagemath/ReductionImpl.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::ImageMath;
using namespace Kestrion::ImageMath::Expressions;
using Testing::imageOf;
using Testing::valuesOf;

TEST(ImageMathAdHoc, AChannelViewOfTheTargetReadsEveryChannelBeforeWritingAny)
{
	const auto pairs = imageOf<float>(2, 1, 1, 2, {1, 2, 3, 4});
	// Source and target share memory, and a voxel's channels lie side by side. Storing channel 0
	// before reading channel 1 would turn (1, 2) into (2, 2) instead of (2, 1).
	ImageLeaf{*pairs} = channelView(ImageLeaf(*pairs), {1, 0});
	EXPECT_EQ(valuesOf<float>(*pairs), (std::vector<double>{2, 1, 4, 3}));
}

TEST(ImageMathAdHoc, ASumOfNoChannelsIsEmpty)
{
	const auto image = imageOf<float>(2, 2, 1, 1);
	EXPECT_EQ(sum(broadcastChannel(ConstImageLeaf(*image), 0)).size(), 0);
}

namespace
{
/// Evaluates `expr` into `target` on the CPU alone.
template <typename E>
void assignOnCpu(SharedImage& target, const E& expr)
{
	ImageLeaf leaf(target);
	// Must come before the assignment, which evaluates at once and writes into the image's
	// elements. A temporary leaf would leave no place to set this.
	leaf.setDeviceStrategy(CpuOnly);
	leaf = expr;
}

void expectNear(const std::vector<double>& got, const std::vector<double>& expected, const char* what)
{
	// The loop indexes both vectors by one size, so a mismatch has to stop here. ASSERT returns
	// from this helper only; the calling test goes on.
	ASSERT_EQ(got.size(), expected.size()) << what;
	for (std::size_t i = 0; i < got.size(); ++i)
		EXPECT_NEAR(got[i], expected[i], 1e-5) << what << ", element " << i;
}
}

TEST(ImageMathAdHoc, OneImageReadLinearlyAndByNearestVoxelGivesTheCpusAnswerOnTheGpu)
{
	KESTRION_REQUIRE_GL();
	const std::vector<double> values{1, 5, 2, 8, 3, 9, 0, 4, 7};
	const auto source = imageOf<float>(3, 3, 1, 1, values);
	source->setSpacing(Eigen::Vector3d(1.3, 1.3, 1.0), true);
	source->gl();
	// Both orders: the GPU copy of the image has one filter setting for both leaves.
	for (const bool linearFirst : {true, false})
	{
		// With both grids centred, the target's columns fall at source x of about -0.15, 0.62,
		// 1.38 and 2.15. In the middle row (8, 3, 9) the second voxel is 4.92 linearly plus 3 by
		// nearest, 7.92; one filter for both leaves would give 9.85 or 6.
		const auto cpu = imageOf<float>(4, 3, 1, 1);
		const auto gpu = imageOf<float>(4, 3, 1, 1);
		const auto expr = [&](const SharedImage& target) {
			const auto linear = resample(ImageLeaf(*source, false, MagFilter::Linear, Wrap::ClampToEdge), source->descriptorWorld(),
				target.descriptorWorld());
			const auto nearest = resample(ImageLeaf(*source, false, MagFilter::Nearest, Wrap::ClampToEdge), source->descriptorWorld(),
				target.descriptorWorld());
			// Both arms have the same type because the filter is a runtime setting of the leaf.
			return internal::DeviceStrategyWrapperTpl(linearFirst ? linear + nearest : nearest + linear);
		};
		assignOnCpu(*cpu, expr(*cpu));
		ImageLeaf{*gpu} = expr(*gpu);
		// A CPU evaluation would have raised this count by one.
		EXPECT_EQ(gpu->memModificationCount(), 0u) << "the GPU evaluated it";
		expectNear(valuesOf<float>(*gpu), valuesOf<float>(*cpu), linearFirst ? "linear + nearest" : "nearest + linear");
	}
}

TEST(ImageMathAdHoc, ALinearResamplingBeyondItsSourceReadsTheEdgeWhateverTheWrap)
{
	KESTRION_REQUIRE_GL();
	// The target reaches past the source on x, where the CPU blends the edge voxels.
	const auto source = imageOf<float>(3, 3, 1, 1, {1, 5, 2, 8, 3, 9, 0, 4, 7});
	source->setSpacing(Eigen::Vector3d(1.3, 1.3, 1.0), true);
	source->gl();
	for (const Wrap wrap : {Wrap::Repeat, Wrap::MirroredRepeat, Wrap::ClampToBorder, Wrap::ClampToEdge})
	{
		SCOPED_TRACE(static_cast<unsigned int>(wrap));
		// Six columns put the first two at source x of about -0.92 and -0.15, both left of the
		// first voxel centre. A repeating texture would blend in the opposite edge there, about
		// 8.92 instead of 8 in the middle row.
		const auto cpu = imageOf<float>(6, 3, 1, 1);
		const auto gpu = imageOf<float>(6, 3, 1, 1);
		const auto expr = [&](const SharedImage& target) {
			return internal::DeviceStrategyWrapperTpl(
				resample(ImageLeaf(*source, false, MagFilter::Linear, wrap), source->descriptorWorld(), target.descriptorWorld()));
		};
		assignOnCpu(*cpu, expr(*cpu));
		ImageLeaf{*gpu} = expr(*gpu);
		expectNear(valuesOf<float>(*gpu), valuesOf<float>(*cpu), "wrap");
		EXPECT_EQ(valuesOf<float>(*cpu).front(), valuesOf<float>(*cpu)[1]) << "the edge voxel extends outwards";
	}
}
