#include "ImageMathFixtures.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "tests/support/LogCapture.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

using namespace Kestrion;
using namespace Kestrion::ImageMath;
using namespace Kestrion::ImageMath::Expressions;
using Testing::imageOf;
using Testing::valuesOf;

namespace
{
/// Sample values every element type holds exactly: small integers, fractions for floats.
template <typename T>
std::vector<double> samples(std::size_t count, int seed)
{
	std::vector<double> values;
	for (std::size_t i = 0; i < count; ++i)
	{
		const int k = static_cast<int>((i * 7 + static_cast<std::size_t>(seed) * 3) % 16);
		if constexpr (std::is_floating_point_v<T>)
			values.push_back((k - 6) * 0.625 + 0.1 * seed);
		else if constexpr (std::is_signed_v<T> || std::is_same_v<T, char>)
			values.push_back(k - 6);
		else
			values.push_back(k);
	}
	return values;
}

/// One image twice: one copy stays in memory, the other also gets its GPU copy, so that
/// expressions that may go to the GPU go there for it.
struct Twin
{
	std::unique_ptr<SharedImage> cpu;
	std::unique_ptr<SharedImage> gpu;
};

template <typename T>
Twin twin(int x, int y, int z, int c, int seed)
{
	const std::vector<double> values = samples<T>(static_cast<std::size_t>(x * y * z * c), seed);
	Twin result{imageOf<T>(x, y, z, c, values), imageOf<T>(x, y, z, c, values)};
	result.gpu->gl();
	return result;
}

/// Integer elements agree exactly, float ones within 1e-6 relative.
template <typename T>
void expectAgree(const SharedImage& cpu, const SharedImage& gpu, const char* what)
{
	const std::vector<double> expected = valuesOf<T>(cpu);
	const std::vector<double> got = valuesOf<T>(gpu);
	ASSERT_EQ(expected.size(), got.size());
	for (std::size_t i = 0; i < expected.size(); ++i)
	{
		if constexpr (std::is_floating_point_v<T>)
		{
			if (std::isnan(expected[i]) || std::isnan(got[i]))
				ASSERT_EQ(std::isnan(got[i]), std::isnan(expected[i])) << what << ", element " << i << ": " << got[i];
			else
				ASSERT_NEAR(got[i], expected[i], 1e-6 * std::max(1.0, std::abs(expected[i]))) << what << ", element " << i;
		}
		else
			ASSERT_EQ(got[i], expected[i]) << what << ", element " << i;
	}
}

/// Sums agree within 1e-6 of the sum of magnitudes.
void expectSumsAgree(const Eigen::VectorXd& cpu, const Eigen::VectorXd& gpu, const char* what)
{
	ASSERT_EQ(cpu.size(), gpu.size()) << what;
	for (Eigen::Index c = 0; c < cpu.size(); ++c)
		EXPECT_NEAR(gpu[c], cpu[c], 1e-6 * std::max(1.0, std::abs(cpu[c]))) << what << ", channel " << c;
}

/// A sum offered to the GPU only, to see that the GPU took it.
template <typename E>
struct GpuSum : internal::ReductionWrapperTpl<ImgOps::add, E>
{
	explicit GpuSum(const E& e)
		: internal::ReductionWrapperTpl<ImgOps::add, E>(e, ImgOps::add(), Selection())
	{
	}
	Eigen::VectorXd run() const
	{
		Eigen::VectorXd result;
		EXPECT_TRUE(this->reduceGl(result, nullptr));
		return result;
	}
};

template <typename T>
constexpr bool onGpu = !std::is_same_v<T, int> && !std::is_same_v<T, unsigned int> && !std::is_same_v<T, double>;
}

template <typename T>
class ImageMathGpu : public ::testing::Test
{
};
using ElementTypes = ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
TYPED_TEST_SUITE(ImageMathGpu, ElementTypes);

TYPED_TEST(ImageMathGpu, AssignmentsAgreeWithTheCpu)
{
	KESTRION_REQUIRE_GL();
	using T = TypeParam;
	// Every assignment the module compiles, on the CPU twin and (where the pixel type allows it)
	// the GPU twin; the GPU path marks no memory dirty.
	const auto check = [](const char* what, Twin& target, auto&& assign) {
		const std::uint64_t before = target.gpu->memModificationCount();
		assign(*target.cpu, false);
		assign(*target.gpu, true);
		EXPECT_EQ(target.gpu->memModificationCount() == before, onGpu<T>) << what;
		expectAgree<T>(*target.cpu, *target.gpu, what);
	};
	Twin a = twin<T>(4, 3, 2, 1, 1);
	Twin b = twin<T>(4, 3, 2, 1, 2);
	const auto other = [&](bool gpu) -> SharedImage& { return gpu ? *b.gpu : *b.cpu; };
	check("copy", a, [&](SharedImage& t, bool gpu) { ImageLeaf{t} = ImageLeaf(other(gpu)); });
	a = twin<T>(4, 3, 2, 1, 1);
	check("fill", a, [](SharedImage& t, bool) { ImageLeaf{t} = Number(3.0); });
	a = twin<T>(4, 3, 2, 1, 1);
	check("mask", a, [](SharedImage& t, bool) { ImageLeaf{t} = cast<float>(ImageLeaf(t) <= 2.0); });
	a = twin<T>(4, 3, 2, 1, 1);
	check("distance union", a, [&](SharedImage& t, bool gpu) {
		ImageLeaf{t} = min(abs(ImageLeaf(t)), abs(ImageLeaf(other(gpu)))) * sign(min(ImageLeaf(t), ImageLeaf(other(gpu))));
	});
	a = twin<T>(4, 3, 2, 1, 1);
	check("weight", a, [](SharedImage& t, bool) { ImageLeaf{t} = exp(-0.5 * select((ImageLeaf(t) - 1.0) > 0.0, ImageLeaf(t), 0.0)); });

	// A mask of unsigned bytes on the same grid.
	Twin mask = twin<unsigned char>(4, 3, 2, 1, 3);
	a = twin<T>(4, 3, 2, 1, 1);
	check("component product", a, [&](SharedImage& t, bool gpu) {
		ImageLeaf leaf(t);
		leaf *= MaskLeaf(gpu ? *mask.gpu : *mask.cpu);
	});

	// Resampling from a coarser grid, nearest voxel on both sides.
	Twin coarse = twin<T>(3, 3, 1, 1, 4);
	for (auto* image : {coarse.cpu.get(), coarse.gpu.get()})
		image->setSpacing(Eigen::Vector3d(1.3, 1.3, 1.0), true);
	a = twin<T>(4, 3, 2, 1, 1);
	check("label painting", a, [&](SharedImage& t, bool gpu) {
		SharedImage& m = gpu ? *coarse.gpu : *coarse.cpu;
		ImageLeaf{t} = select(resample(ConstImageLeaf(m), m.descriptorWorld(), t.descriptorWorld()) > 0.5, 7.0f, ImageLeaf(t));
	});
	a = twin<T>(4, 3, 2, 1, 1);
	check("weight resampling", a, [&](SharedImage& t, bool gpu) {
		SharedImage& m = gpu ? *coarse.gpu : *coarse.cpu;
		ImageLeaf{t} = WeightResample(resample(ImageLeaf(m), m.descriptorWorld(), t.descriptorWorld()));
	});

	// Image sets: the frames with GPU data go to the GPU.
	SharedImageSet cpuSet, gpuSet;
	for (int frame = 0; frame < 2; ++frame)
	{
		Twin f = twin<T>(4, 3, 1, 1, 5 + frame);
		cpuSet.add(std::shared_ptr<SharedImage>(std::move(f.cpu)));
		gpuSet.add(std::shared_ptr<SharedImage>(std::move(f.gpu)));
	}
	SetLeaf{cpuSet} = -min(max(SetLeaf(cpuSet), 0), 4.0) / 4.0 + 1.0;
	SetLeaf{gpuSet} = -min(max(SetLeaf(gpuSet), 0), 4.0) / 4.0 + 1.0;
	for (int frame = 0; frame < 2; ++frame)
	{
		EXPECT_EQ(gpuSet.get(frame)->memModificationCount() == 0, onGpu<T>);
		expectAgree<T>(*cpuSet.get(frame), *gpuSet.get(frame), "distance channel");
	}
}

TEST(ImageMathGpuResampling, TheWeightReadsAlikeOnTheCpuAndTheGpuWithEitherFilter)
{
	KESTRION_REQUIRE_GL();
	// The refinement carries its float weight image onto the field's grid with the linear filter;
	// the resampling goes to the GPU whenever there is one, so the CPU path runs here directly.
	Twin coarse = twin<float>(3, 3, 2, 1, 4);
	for (auto* image : {coarse.cpu.get(), coarse.gpu.get()})
		image->setSpacing(Eigen::Vector3d(1.3, 1.3, 1.7), true);
	for (const MagFilter filter : {MagFilter::Nearest, MagFilter::Linear})
	{
		Twin target = twin<float>(4, 3, 3, 1, 1);
		const auto weight = [&](SharedImage& m, SharedImage& t) {
			return WeightResample(resample(ImageLeaf(m, false, filter, Wrap::ClampToEdge), m.descriptorWorld(), t.descriptorWorld()));
		};
		ImageLeaf cpu(*target.cpu);
		ASSERT_TRUE(internal::assignAs<float>(cpu, weight(*coarse.cpu, *target.cpu)));
		target.cpu->setDirtyMem();
		ASSERT_TRUE(ImageLeaf(*target.gpu).assignGl(weight(*coarse.gpu, *target.gpu)));
		// The GPU's filter weights are single precision.
		const std::vector<double> expected = valuesOf<float>(*target.cpu);
		const std::vector<double> got = valuesOf<float>(*target.gpu);
		ASSERT_EQ(expected.size(), got.size());
		for (std::size_t i = 0; i < expected.size(); ++i)
			ASSERT_NEAR(got[i], expected[i], 1e-5) << (filter == MagFilter::Linear ? "linear" : "nearest") << ", element " << i;
	}
}

TEST(ImageMathGpuResampling, AResamplingOntoAnotherGridThanTheTargetIsRefusedAsOnTheCpu)
{
	KESTRION_REQUIRE_GL();
	// Float images send the resampling to the GPU, which wrote a 2x2 grid into a 4x4 image.
	Twin source = twin<float>(2, 2, 1, 1, 1);
	Twin target = twin<float>(4, 4, 1, 1, 2);
	const std::vector<double> before = valuesOf<float>(*target.gpu);
	const WeightResample weight(resample(ImageLeaf(*source.gpu), source.gpu->descriptorWorld(), source.gpu->descriptorWorld()));
	EXPECT_FALSE(ImageLeaf(*target.gpu).assignGl(weight));
	Log::ScopedCapture capture;
	EXPECT_FALSE(ImageLeaf(*target.gpu).assign(weight));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to evaluate an image expression: a resampling onto a grid of 2x2x1 "
														"voxels does not match the grid of 4x4x1 voxels it is read on"});
	EXPECT_EQ(valuesOf<float>(*target.gpu), before);
}

TYPED_TEST(ImageMathGpu, SumsAgreeWithTheCpu)
{
	KESTRION_REQUIRE_GL();
	using T = TypeParam;
	Twin image = twin<T>(5, 4, 3, 1, 1);
	Twin field = twin<float>(5, 4, 3, 3, 2);
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	placement.topRightCorner<3, 1>() = Eigen::Vector3d(3.0, -2.0, 1.5);
	for (auto* i : {image.cpu.get(), image.gpu.get(), field.cpu.get(), field.gpu.get()})
		i->setMatrixToWorld(placement);
	const auto centre = [](SharedImage& i) {
		return combineChannels(makeCoordinates(i, CoordinateType::World), 1.0) * broadcastChannel(ConstImageLeaf(i), 4);
	};
	const auto thresholded = [](SharedImage& i) {
		return combineChannels(makeCoordinates(i, CoordinateType::World), 1.0) * broadcastChannel(ConstImageLeaf(i) > 1.0, 4);
	};
	expectSumsAgree(sum(centre(*image.cpu)), sum(centre(*image.gpu)), "centre of mass");
	expectSumsAgree(sum(thresholded(*image.cpu)), sum(thresholded(*image.gpu)), "thresholded centre of mass");
	if constexpr (onGpu<T>)
	{
		expectSumsAgree(sum(centre(*image.cpu)), GpuSum<CentreOfMass>(centre(*image.gpu)).run(), "centre of mass on the GPU");
		expectSumsAgree(sum(thresholded(*image.cpu)), GpuSum<ThresholdedCentreOfMass>(thresholded(*image.gpu)).run(),
			"thresholded centre of mass on the GPU");
	}

	// The moments of a float displacement field weighted by a float image.
	Twin weight = twin<float>(5, 4, 3, 1, 3);
	const auto moments = [&](bool gpu) {
		SharedImage& u = gpu ? *field.gpu : *field.cpu;
		SharedImage& w = gpu ? *weight.gpu : *weight.cpu;
		const auto c = makeCoordinates(u, CoordinateType::World);
		const MomentS0 s0 = combineChannels(c, 1.0) * broadcastChannel(ImageLeaf(w), 4);
		const MomentS1 s1 = (c * c) * broadcastChannel(ImageLeaf(w), 3);
		const MomentS2 s2 = (c * channelView(c, {1, 2, 0})) * broadcastChannel(ImageLeaf(w), 3);
		const MomentT t1 = (broadcastChannel(channelView(ImageLeaf(u), {1}), 4) * combineChannels(c, 1.0)) * broadcastChannel(ImageLeaf(w), 4);
		if (gpu)
			return std::vector<Eigen::VectorXd>{GpuSum<MomentS0>(s0).run(), GpuSum<MomentS1>(s1).run(), GpuSum<MomentS2>(s2).run(),
				GpuSum<MomentT>(t1).run()};
		return std::vector<Eigen::VectorXd>{sum(s0), sum(s1), sum(s2), sum(t1)};
	};
	const std::vector<Eigen::VectorXd> cpu = moments(false);
	const std::vector<Eigen::VectorXd> gpu = moments(true);
	for (std::size_t i = 0; i < cpu.size(); ++i)
		expectSumsAgree(cpu[i], gpu[i], "moment");
}

TEST(ImageMathGpuAgreement, NaNsOutOfRangeStoresAndMixedTypesGiveTheCpusAnswer)
{
	KESTRION_REQUIRE_GL();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const auto pair = [](auto element, const std::vector<double>& values) {
		using T = decltype(element);
		Twin result{imageOf<T>(static_cast<int>(values.size()), 1, 1, 1, values), imageOf<T>(static_cast<int>(values.size()), 1, 1, 1, values)};
		result.gpu->gl();
		return result;
	};
	const auto gpuTook = [](Twin& t, std::uint64_t before) { return t.gpu->memModificationCount() == before; };

	// min and max keep a NaN of either operand where the CPU keeps it: a distance channel over
	// NaN voxels, and the distance union with NaN on either side.
	SharedImageSet cpuSet, gpuSet;
	Twin frame = pair(0.0f, {nan, -1, 2, 6, nan, 3});
	cpuSet.add(std::shared_ptr<SharedImage>(std::move(frame.cpu)));
	gpuSet.add(std::shared_ptr<SharedImage>(std::move(frame.gpu)));
	SetLeaf{cpuSet} = -min(max(SetLeaf(cpuSet), 0), 4.0) / 4.0 + 1.0;
	SetLeaf{gpuSet} = -min(max(SetLeaf(gpuSet), 0), 4.0) / 4.0 + 1.0;
	EXPECT_EQ(gpuSet.get(0)->memModificationCount(), 0u) << "the GPU evaluated the distance channel";
	expectAgree<float>(*cpuSet.get(0), *gpuSet.get(0), "distance channel over NaN");
	EXPECT_TRUE(std::isnan(valuesOf<float>(*cpuSet.get(0)).front()));
	Twin a = pair(0.0f, {nan, 3, nan, -2});
	Twin b = pair(0.0f, {3, nan, nan, 1});
	for (const bool gpu : {false, true})
	{
		SharedImage& x = gpu ? *a.gpu : *a.cpu;
		SharedImage& y = gpu ? *b.gpu : *b.cpu;
		ImageLeaf{x} = min(abs(ImageLeaf(x)), abs(ImageLeaf(y))) * sign(min(ImageLeaf(x), ImageLeaf(y)));
	}
	EXPECT_TRUE(gpuTook(a, 0));
	expectAgree<float>(*a.cpu, *a.gpu, "distance union over NaN");

	// Integers past float precision (30001² in float is 900060032): the GPU leaves them to the
	// CPU, which stores the low bits of the exact value.
	for (const auto& [value, kept] : {std::pair{1e10, -7168.0}, std::pair{30001.0 * 30001.0, -11423.0}})
	{
		Twin fill = pair(short(), {1, 2});
		for (SharedImage* t : {fill.cpu.get(), fill.gpu.get()})
			ImageLeaf{*t} = Number(value);
		EXPECT_EQ(valuesOf<short>(*fill.cpu), (std::vector<double>{kept, kept})) << value;
		expectAgree<short>(*fill.cpu, *fill.gpu, "an integer past float precision stored in short");
	}
	Twin small = pair(short(), {1, 2});
	const std::uint64_t unmarked = small.gpu->memModificationCount();
	ImageLeaf{*small.gpu} = Number(-8388607.5);
	EXPECT_TRUE(gpuTook(small, unmarked)) << "integers within float precision stay on the GPU";
	EXPECT_EQ(valuesOf<short>(*small.gpu), (std::vector<double>{0, 0}));  // −8388608 = −0x800000

	// A float leaf into an unsigned byte target, read in its own type on both paths.
	Twin bytes = pair((unsigned char)0, {9, 9, 9});
	Twin halves = pair(0.0f, {0.5, 2.5, -0.5});
	ImageLeaf{*bytes.cpu} = ImageLeaf(*halves.cpu);
	const std::uint64_t byteMarks = bytes.gpu->memModificationCount();
	ImageLeaf{*bytes.gpu} = ImageLeaf(*halves.gpu);
	EXPECT_TRUE(gpuTook(bytes, byteMarks));
	EXPECT_EQ(valuesOf<unsigned char>(*bytes.cpu), (std::vector<double>{1, 3, 255}));
	expectAgree<unsigned char>(*bytes.cpu, *bytes.gpu, "float into unsigned byte");
}

TEST(ImageMathGpuAgreement, IntensityMappingsCompareAndRoundAsOnTheCpu)
{
	KESTRION_REQUIRE_GL();
	// Stored 1 at scale 3 is the intensity 1/3, which float maps to 0.33333334: the GPU found it
	// above a threshold of 1/3 that the CPU finds it equal to. Mappings float applies exactly (a
	// CT intercept, a power-of-two scale) stay on the GPU.
	struct Mapping
	{
		double shift;
		double scale;
		bool onGpu;
	};
	for (const auto& [shift, scale, gpu] : {Mapping{0.0, 3.0, false}, Mapping{1024.0, 1.0, true}, Mapping{0.0, 0.25, true}})
	{
		Twin image{imageOf<short>(2, 2, 1, 1, {1, 2, 0, -1}), imageOf<short>(2, 2, 1, 1, {1, 2, 0, -1})};
		Twin mask{imageOf<float>(2, 2, 1, 1), imageOf<float>(2, 2, 1, 1)};
		for (SharedImage* i : {image.cpu.get(), image.gpu.get()})
			i->setShiftScale(shift, scale);
		image.gpu->gl();
		mask.gpu->gl();
		const double threshold = image.cpu->descriptor().storageToOriginal(1.0);
		const std::uint64_t marks = mask.gpu->memModificationCount();
		ImageLeaf{*mask.cpu} = cast<float>(ImageLeaf(*image.cpu) <= threshold);
		ImageLeaf{*mask.gpu} = cast<float>(ImageLeaf(*image.gpu) <= threshold);
		EXPECT_EQ(mask.gpu->memModificationCount() == marks, gpu) << "scale " << scale << ", shift " << shift;
		EXPECT_EQ(valuesOf<float>(*mask.cpu), (std::vector<double>{1, 0, 1, 1})) << "scale " << scale << ", shift " << shift;
		EXPECT_EQ(valuesOf<float>(*mask.gpu), valuesOf<float>(*mask.cpu)) << "scale " << scale << ", shift " << shift;
		const auto thresholded = [&](const SharedImage& i) {
			return combineChannels(makeCoordinates(i, CoordinateType::Image), 1.0) * broadcastChannel(ConstImageLeaf(i) > threshold, 4);
		};
		EXPECT_EQ(sum(thresholded(*image.gpu)), sum(thresholded(*image.cpu))) << "scale " << scale << ", shift " << shift;
	}

	// Storing into a short target at scale 10: 0.35f · 10 is 3.4999999 in double and 3.5 in float.
	Twin target{imageOf<short>(4, 1, 1, 1), imageOf<short>(4, 1, 1, 1)};
	const auto source = imageOf<float>(4, 1, 1, 1, {0.15, 0.25, 0.35, 1.05});
	source->gl();
	target.gpu->gl();
	for (SharedImage* t : {target.cpu.get(), target.gpu.get()})
	{
		t->setShiftScale(0.0, 10.0);
		ImageLeaf{*t} = ImageLeaf(*source);
	}
	EXPECT_EQ(valuesOf<short>(*target.cpu), (std::vector<double>{2, 3, 3, 10}));
	EXPECT_EQ(valuesOf<short>(*target.gpu), valuesOf<short>(*target.cpu));
}

TEST(ImageMathGpuDecisions, TheDeviceStrategyDecidesWhereAnAssignmentRuns)
{
	KESTRION_REQUIRE_GL();
	const auto image = imageOf<float>(4, 4, 1, 1, {1, 2, 3, 4});
	// Strategy 2 without GPU data: the CPU.
	EXPECT_FALSE(ImageLeaf(*image).assignGl(ImageLeaf(*image)));
	EXPECT_EQ(image->hasGl(), nullptr);
	// Strategy 1 goes to the GPU whatever the target holds.
	const auto source = imageOf<float>(4, 4, 1, 1, {5, 6});
	EXPECT_TRUE(ImageLeaf(*image).assignGl(WeightResample(resample(ImageLeaf(*source), source->descriptorWorld(), image->descriptorWorld()))));
	EXPECT_EQ(valuesOf<float>(*image).front(), 5.0);
	// A CPU-only target leaf never goes to the GPU, nor does an operand off its grid.
	const auto doubles = imageOf<double>(4, 4, 1, 1);
	doubles->gl();
	EXPECT_FALSE(ImageLeaf(*doubles).assignGl(Number(1.0)));
	const auto wrongGrid = imageOf<float>(2, 2, 1, 1);
	image->gl();
	EXPECT_FALSE(ImageLeaf(*image).assignGl(ImageLeaf(*wrongGrid)));
}

TEST(ImageMathGpuAgreement, ThresholdsBetweenTwoFloatsKeepTheVoxelsTheCpuKeeps)
{
	KESTRION_REQUIRE_GL();
	// 0.1 and 1/3 lie just below their nearest floats, 0.5 is one and −0.1 lies just above its
	// own: voxels holding the nearest float compare in double on the CPU, and the GPU must keep
	// or drop them alike, for the mask (≤) and for the thresholded centre of mass (>).
	// Infinite thresholds are floats themselves: +inf keeps an infinite voxel under the mask.
	const double inf = std::numeric_limits<double>::infinity();
	for (const double threshold : {0.1, 1.0 / 3.0, 0.5, -0.1, inf, -inf})
	{
		const float near = static_cast<float>(threshold);
		const std::vector<double> values{near, std::nextafter(near, 1.0f), std::nextafter(near, -1.0f), std::isinf(threshold) ? 0.0 : inf};
		Twin mask{imageOf<float>(2, 2, 1, 1, values), imageOf<float>(2, 2, 1, 1, values)};
		mask.gpu->gl();
		const std::uint64_t marks = mask.gpu->memModificationCount();
		for (SharedImage* image : {mask.cpu.get(), mask.gpu.get()})
			ImageLeaf{*image} = cast<float>(ImageLeaf(*image) <= threshold);
		EXPECT_EQ(mask.gpu->memModificationCount(), marks) << "the GPU made the mask";
		EXPECT_EQ(valuesOf<float>(*mask.gpu), valuesOf<float>(*mask.cpu)) << threshold;

		Twin counted{imageOf<float>(2, 2, 1, 1, values), imageOf<float>(2, 2, 1, 1, values)};
		counted.gpu->gl();
		const auto thresholded = [&](const SharedImage& image) {
			return combineChannels(makeCoordinates(image, CoordinateType::Image), 1.0) * broadcastChannel(ConstImageLeaf(image) > threshold, 4);
		};
		EXPECT_EQ(GpuSum(thresholded(*counted.gpu)).run(), sum(thresholded(*counted.cpu))) << threshold;
	}
}

TEST(ImageMathGpuDecisions, ACpuOnlyImageSetIsWrittenOnTheCpuInEveryFrame)
{
	KESTRION_REQUIRE_GL();
	// Frames with GPU data, the target leaf kept off the GPU: every frame is written in memory.
	SharedImageSet set;
	for (int frame = 0; frame < 2; ++frame)
	{
		set.add(std::shared_ptr<SharedImage>(imageOf<float>(2, 1, 1, 1, {-1.0 + 2.0 * frame, 6.0})));
		set.get(frame)->gl();
	}
	std::vector<std::uint64_t> marks;
	for (int frame = 0; frame < 2; ++frame)
		marks.push_back(set.get(frame)->memModificationCount());
	SetLeaf leaf(set);
	leaf.setDeviceStrategy(CpuOnly);
	EXPECT_TRUE(leaf.assign(-min(max(SetLeaf(set), 0), 4.0) / 4.0 + 1.0));
	for (int frame = 0; frame < 2; ++frame)
	{
		EXPECT_GT(set.get(frame)->memModificationCount(), marks[static_cast<std::size_t>(frame)]) << "frame " << frame << " went to the GPU";
		EXPECT_EQ(valuesOf<float>(*set.get(frame)), (std::vector<double>{1.0 - 0.25 * frame, 0.0}));
	}
}
