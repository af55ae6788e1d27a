#include "ImageMathFixtures.h"

#include "anatomy/imagemath/ModuleExpressions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "host/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Kestrion;
using namespace Kestrion::ImageMath;
using namespace Kestrion::ImageMath::Expressions;
using Testing::imageOf;
using Testing::rowOf;
using Testing::valuesOf;

namespace
{
const double notANumber = std::numeric_limits<double>::quiet_NaN();

template <typename T>
double stored(double value)
{
	const auto image = imageOf<T>(1, 1, 1, 1);
	ImageLeaf{*image} = Number(value);
	return valuesOf<T>(*image).front();
}

// Distance union evaluated by hand.
double unite(double a, double b)
{
	const double m = std::min(std::abs(a), std::abs(b));
	const double s = std::min(a, b);
	return m * (s < 0 ? -1.0 : (s > 0 ? 1.0 : 0.0));
}
}

TEST(ImageMathAssign, IntegerTargetsRoundHalvesAwayFromZeroWithoutClamping)
{
	struct Row
	{
		double value;
		double asByte;
		double asUnsignedByte;
		double asInt;
		double asUnsignedInt;
	};
	const Row rows[] = {
		{2.5, 3, 3, 3, 3},
		{-2.5, -3, 253, -3, 4294967293.0},
		{0.49, 0, 0, 0, 0},
		{2.49, 2, 2, 2, 2},
		{300.0, 44, 44, 300, 300},
		{-1.0, -1, 255, -1, 4294967295.0},
		{4294967295.0, -1, 255, -1, 4294967295.0},
		{notANumber, 0, 0, 0, 0},
	};
	for (const Row& row : rows)
	{
		EXPECT_EQ(stored<char>(row.value), row.asByte) << row.value;
		EXPECT_EQ(stored<unsigned char>(row.value), row.asUnsignedByte) << row.value;
		EXPECT_EQ(stored<int>(row.value), row.asInt) << row.value;
		EXPECT_EQ(stored<unsigned int>(row.value), row.asUnsignedInt) << row.value;
	}
	EXPECT_EQ(stored<short>(-40000.0), 25536.0);
	EXPECT_EQ(stored<unsigned short>(2.5), 3.0);
	EXPECT_EQ(stored<float>(2.5), 2.5);
	EXPECT_EQ(stored<float>(0.1), static_cast<double>(0.1f));
	EXPECT_EQ(stored<double>(0.1), 0.1);
	EXPECT_TRUE(std::isnan(stored<float>(notANumber)));
}

TEST(ImageMathAssign, IntensityMappingAppliesOnReadingAndWritingUnlessRaw)
{
	// storage = (original + 1) · 2
	const auto source = rowOf<short>({10, 20});
	source->setShiftScale(1.0, 2.0);
	const auto target = rowOf<short>({0, 0});
	target->setShiftScale(1.0, 2.0);
	ImageLeaf{*target} = ImageLeaf(*source);
	EXPECT_EQ(valuesOf<short>(*target), (std::vector<double>{10, 20}));
	ImageLeaf{*target} = Number(2.25);
	EXPECT_EQ(valuesOf<short>(*target), (std::vector<double>{7, 7}));  // (2.25 + 1) · 2 = 6.5
	ImageLeaf{*target, true} = Number(2.25);
	EXPECT_EQ(valuesOf<short>(*target), (std::vector<double>{2, 2}));
	ImageLeaf{*target, true} = ImageLeaf(*source);
	EXPECT_EQ(valuesOf<short>(*target), (std::vector<double>{4, 9}));  // the originals, stored raw

	const auto wide = rowOf<unsigned int>({4294967295.0});
	const auto copy = rowOf<unsigned int>({0});
	ImageLeaf{*copy, true} = ImageLeaf(*wide, true);
	EXPECT_EQ(valuesOf<unsigned int>(*copy).front(), 4294967295.0);
}

TEST(ImageMathAssign, OperationsFollowIeeeOrderRules)
{
	const double inf = std::numeric_limits<double>::infinity();
	EXPECT_TRUE(std::isnan(ImgOps::min::apply(notANumber, 3.0)));
	EXPECT_EQ(ImgOps::min::apply(3.0, notANumber), 3.0);
	EXPECT_TRUE(std::isnan(ImgOps::max::apply(notANumber, 0.0)));
	EXPECT_EQ(ImgOps::max::apply(0.0, notANumber), 0.0);
	EXPECT_TRUE(std::signbit(ImgOps::min::apply(-0.0, 0.0)));
	EXPECT_FALSE(ImgOps::greater::apply(notANumber, 0.0));
	EXPECT_FALSE(ImgOps::lessEqual::apply(notANumber, 0.0));
	EXPECT_TRUE(ImgOps::lessEqual::apply(2.0, 2.0));
	EXPECT_EQ(ImgOps::abs::apply(-4.0), 4.0);
	EXPECT_TRUE(std::signbit(ImgOps::abs::apply(-0.0)));
	EXPECT_TRUE(std::isnan(ImgOps::abs::apply(notANumber)));
	EXPECT_EQ(ImgOps::sign::apply(-0.0), 0.0);
	EXPECT_EQ(ImgOps::sign::apply(notANumber), 0.0);
	EXPECT_EQ(ImgOps::sign::apply(-2.0), -1.0);
	EXPECT_TRUE(std::signbit(ImgOps::unaryMinus::apply(0.0)));
	EXPECT_EQ(ImgOps::divide::apply(1.0, 0.0), inf);
	EXPECT_EQ(ImgOps::exp::apply(0.0), 1.0);
}

TEST(ImageMathAssign, TheModulesExpressionsComputeTheirFormulas)
{
	const auto a = rowOf<double>({notANumber, 3.0, -0.0, -3.0, 1.0, 2.0});
	const auto b = rowOf<double>({3.0, notANumber, 5.0, 1.0, 1.0, -2.0});
	const DistanceUnion united = min(abs(ImageLeaf(*a)), abs(ImageLeaf(*b))) * sign(min(ImageLeaf(*a), ImageLeaf(*b)));
	const auto out = rowOf<double>({0, 0, 0, 0, 0, 0});
	ImageLeaf{*out} = united;
	const std::vector<double> unions = valuesOf<double>(*out);
	EXPECT_TRUE(std::isnan(unions[0]));
	EXPECT_EQ(unions[3], -1.0);
	EXPECT_EQ(unions[4], 1.0);
	EXPECT_EQ(unions[5], -2.0);

	// The mask of a NaN distance is 0.
	ImageLeaf{*a} = cast<float>(ImageLeaf(*a) <= 2.0);
	EXPECT_EQ(valuesOf<double>(*a), (std::vector<double>{0, 0, 1, 1, 1, 1}));

	// A NaN in the painted mask compares false: the label image keeps its value.
	const auto mask = rowOf<float>({notANumber, 0.6, 0.5});
	const auto labels = rowOf<float>({1, 2, 3});
	ImageLeaf{*labels} = select(resample(ConstImageLeaf(*mask), mask->descriptorWorld(), labels->descriptorWorld()) > 0.5, 9.0f,
		ImageLeaf(*labels));
	EXPECT_EQ(valuesOf<float>(*labels), (std::vector<double>{1, 9, 3}));

	// Refinement formulas: distance channel and weights (margin 2, decay 2).
	SharedImageSet set;
	set.add(std::shared_ptr<SharedImage>(imageOf<float>(5, 1, 1, 1, {-3, 0, 2, 4, 10})));
	SetLeaf{set} = -min(max(SetLeaf(set), 0), 4.0) / 4.0 + 1.0;
	EXPECT_EQ(valuesOf<float>(*set.get(0)), (std::vector<double>{1, 1, 0.5, 0, 0}));
	const auto w = rowOf<float>({1, 2, 4});
	const Weight weight = exp(-1.0 / 2.0 * select((ImageLeaf(*w) - 2.0) > 0.0, ImageLeaf(*w), 0.0));
	ImageLeaf{*w} = weight;
	EXPECT_EQ(valuesOf<float>(*w), (std::vector<double>{1, 1, static_cast<double>(static_cast<float>(std::exp(-2.0)))}));
}

TEST(ImageMathAssign, ThinAndThickStacksGiveTheSameResult)
{
	for (const int slices : {1, 8, 9, 17})
	{
		std::vector<double> a, b, expected;
		for (int i = 0; i < 3 * 4 * slices; ++i)
		{
			a.push_back(std::sin(i) * 10.0);
			b.push_back(std::cos(i * 0.7) * 10.0);
			expected.push_back(unite(static_cast<float>(a.back()), static_cast<float>(b.back())));
		}
		const auto u = imageOf<float>(3, 4, slices, 1, a);
		const auto v = imageOf<float>(3, 4, slices, 1, b);
		const std::uint64_t before = u->memModificationCount();
		EXPECT_TRUE(ImageLeaf(*u).assign(
			min(abs(ImageLeaf(*u)), abs(ImageLeaf(*v))) * sign(min(ImageLeaf(*u), ImageLeaf(*v)))));
		EXPECT_EQ(u->memModificationCount(), before + 1);
		const std::vector<double> got = valuesOf<float>(*u);
		for (std::size_t i = 0; i < got.size(); ++i)
			ASSERT_EQ(got[i], static_cast<double>(static_cast<float>(expected[i]))) << slices << " slices, element " << i;
	}
}

TEST(ImageMathAssign, ResamplingReadsTheNearestSourceVoxelClampedToTheGrid)
{
	// Double images keep the resampling on the CPU. Source: 4×4×8 voxels of 1 mm, each holding its linear index.
	std::vector<double> indices;
	for (int i = 0; i < 4 * 4 * 8; ++i)
		indices.push_back(i);
	const auto source = imageOf<double>(4, 4, 8, 1, indices);
	struct Row
	{
		Eigen::Vector3d world;
		Eigen::Vector3i rounded;
		Eigen::Vector3i read;
	};
	// Source pixel = world + (1.5, 1.5, 3.5).
	const Row rows[] = {
		{{-2.1, 2.0, 6.7}, {-1, 4, 10}, {0, 3, 7}},
		{{0.0, 0.99, -3.5}, {2, 2, 0}, {2, 2, 0}},
		{{-2.0, -1.5, 0.0}, {-1, 0, 4}, {0, 0, 4}},
		// Beyond the 32-bit range the rounded coordinate is the smallest integer; either edge is still read.
		{{3e9, 0.0, 0.0}, {std::numeric_limits<int>::min(), 2, 4}, {3, 2, 4}},
		{{-3e9, 0.0, 0.0}, {std::numeric_limits<int>::min(), 2, 4}, {0, 2, 4}},
	};
	for (const Row& row : rows)
	{
		const auto target = imageOf<double>(1, 1, 1, 1);
		Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
		placement.topRightCorner<3, 1>() = row.world;
		target->setMatrixToWorld(placement);
		const auto resampled = resample(ImageLeaf(*source), source->descriptorWorld(), target->descriptorWorld());
		EXPECT_EQ(resampled.toTyped<float>().nearestSourceVoxel(0, 0, 0), row.rounded);
		ImageLeaf{*target} = WeightResample(resampled);
		EXPECT_EQ(valuesOf<double>(*target).front(), source->descriptor().index(row.read.x(), row.read.y(), row.read.z()));
	}
	// A single-voxel source is read at every target voxel.
	const auto single = rowOf<double>({5.0});
	const auto wide = imageOf<double>(3, 3, 2, 1);
	ImageLeaf{*wide} = WeightResample(resample(ImageLeaf(*single), single->descriptorWorld(), wide->descriptorWorld()));
	EXPECT_EQ(valuesOf<double>(*wide), std::vector<double>(18, 5.0));
}

TEST(ImageMathAssign, ALinearlyFilteredOperandIsResampledTrilinearlyOnTheCpu)
{
	// Double images keep the resampling on the CPU; the GPU filters float images linearly, so the
	// CPU must too. Source: 4×2×2 voxels holding 10·x + 100·y + 1000·z, a linear function, so any
	// blend of its voxels is exact where the position lies within the voxel centres.
	std::vector<double> values;
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 4; ++x)
				values.push_back(10.0 * x + 100.0 * y + 1000.0 * z);
	const auto source = imageOf<double>(4, 2, 2, 1, values);
	struct Row
	{
		Eigen::Vector3d world;
		double value;
	};
	// Source pixel = world + (1.5, 0.5, 0.5); positions beyond the voxel centres clamp to them.
	const Row rows[] = {
		{{-1.25, -0.3, 0.1}, 2.5 + 20.0 + 600.0},
		{{0.0, 0.0, 0.0}, 15.0 + 50.0 + 500.0},
		{{-4.0, -2.0, 2.0}, 0.0 + 0.0 + 1000.0},
		{{2.5, 0.5, -0.75}, 30.0 + 100.0 + 0.0},
	};
	for (const Row& row : rows)
	{
		const auto target = imageOf<double>(1, 1, 1, 1);
		Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
		placement.topRightCorner<3, 1>() = row.world;
		target->setMatrixToWorld(placement);
		ImageLeaf{*target} = WeightResample(resample(ImageLeaf(*source, false, MagFilter::Linear, Wrap::ClampToEdge),
			source->descriptorWorld(), target->descriptorWorld()));
		EXPECT_NEAR(valuesOf<double>(*target).front(), row.value, 1e-9) << row.world.transpose();
	}
}

TEST(ImageMathAssign, PaintingALabelSetsEveryChannelWhereTheResampledMaskExceedsOneHalf)
{
	const auto mask = imageOf<unsigned char>(2, 2, 1, 1, {0, 1, 1, 0});
	const auto labels = imageOf<unsigned short>(2, 2, 1, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
	const LabelPaint paint =
		select(resample(ConstImageLeaf(*mask), mask->descriptorWorld(), labels->descriptorWorld()) > 0.5, 7.0f, ImageLeaf(*labels));
	ImageLeaf{*labels} = paint;
	// The mask is read as unsigned 16-bit through an exact copy.
	EXPECT_EQ(valuesOf<unsigned short>(*labels), (std::vector<double>{1, 1, 1, 7, 7, 7, 7, 7, 7, 4, 4, 4}));
}

TEST(ImageMathAssign, ProductsWithAMaskKeepTheMaskUnsignedByte)
{
	const auto image = rowOf<float>({1.5, 2.5, -3.0});
	const auto mask = rowOf<unsigned char>({1, 0, 2});
	ImageLeaf leaf(*image);
	leaf *= MaskLeaf(*mask);
	EXPECT_EQ(valuesOf<float>(*image), (std::vector<double>{1.5, 0, -6.0}));

	// The typed form views the image as float and the mask as unsigned 8-bit, whatever T is.
	const auto typed = (ImageLeaf(*image) * MaskLeaf(*mask)).toTyped<float>();
	static_assert(std::is_same_v<std::decay_t<decltype(typed.right())>, Array<TypedImage<unsigned char>, unsigned char, 0>>);
	EXPECT_EQ(typed.left().image(), image->mem());
	EXPECT_EQ(typed.right().image(), mask->mem());
}

TEST(ImageMathAssign, TypedFormsViewTheSameMemoryAndKeepTheLeafSettings)
{
	const auto image = rowOf<float>({1.0});
	const ExtraValue extra{1.0f, 2.0f, 3.0f, 4.0f};
	const ImageLeaf target(*image, true, MagFilter::Linear, Wrap::Repeat, extra);
	const auto typed = (ImageLeaf(*image) <= 2.0).toTyped<float>();
	EXPECT_EQ(typed.left().image(), target.toTyped<float>().image());
	const auto view = target.toTyped<float>();
	EXPECT_TRUE(view.rawValues());
	EXPECT_EQ(view.magFilter(), MagFilter::Linear);
	EXPECT_EQ(view.wrap(), Wrap::Repeat);
	EXPECT_EQ(view.extraValue(), extra);
	// Memory of another element type that does not fit gives a leaf without an image.
	const auto halves = rowOf<float>({0.5});
	EXPECT_EQ(ImageLeaf(*halves).toTyped<int>().image(), nullptr);
	EXPECT_NE(ImageLeaf(*halves).toTyped<double>().image(), nullptr);
}

TEST(ImageMathAssign, MismatchedOperandsAreRefusedVisiblyAndTheTargetIsKept)
{
	Log::ScopedCapture capture;
	const auto target = rowOf<float>({1, 2, 3});
	const auto shorter = rowOf<float>({1, 2});
	EXPECT_FALSE(ImageLeaf(*target).assign(
		min(abs(ImageLeaf(*target)), abs(ImageLeaf(*shorter))) * sign(min(ImageLeaf(*target), ImageLeaf(*target)))));
	const auto twoChannels = imageOf<float>(3, 1, 1, 2);
	ImageLeaf leaf(*target);
	EXPECT_FALSE(leaf.failed());
	EXPECT_TRUE((leaf = ImageLeaf(*twoChannels)).failed()) << "operator= tells its caller";
	EXPECT_FALSE((leaf = Number(4.0)).failed());
	EXPECT_EQ(valuesOf<float>(*target), (std::vector<double>{4, 4, 4}));
	const std::uint64_t marks = target->memModificationCount();
	EXPECT_TRUE((leaf = ImageLeaf(*shorter)).failed());
	EXPECT_EQ(target->memModificationCount(), marks) << "a refused evaluation marks nothing changed";
	EXPECT_EQ(valuesOf<float>(*target), (std::vector<double>{4, 4, 4}));
	const auto shorterMask = rowOf<unsigned char>({1, 1});
	EXPECT_FALSE((leaf = Number(4.0)).failed());
	EXPECT_TRUE((leaf *= MaskLeaf(*shorterMask)).failed()) << "so does operator*=";

	// A leaf that cannot be read is named as the cause, not the grids above it that it leaves
	// undefined: here the condition of a selection and the channel view of a sum.
	SharedImage noMemory(ImageDescriptor(PixelType::HalfFloat, 3, 1, 1, 1));
	const Weight weight = exp(-0.5 * select((ImageLeaf(noMemory) - 1.0) > 0.0, ImageLeaf(*target), 0.0));
	EXPECT_FALSE(ImageLeaf(*target).assign(weight));
	EXPECT_TRUE(sum(combineChannels(makeCoordinates(noMemory, CoordinateType::World), 1.0) *
					broadcastChannel(ConstImageLeaf(noMemory), 4))
					.size() == 0);
	EXPECT_EQ(capture.texts(Log::Error),
		(std::vector<std::string>{
			"Failed to evaluate an image expression: an image operand of 2x1x1 voxels with 1 channels does not match the grid "
			"of 3x1x1 voxels with 1 channels it is read on",
			"Failed to evaluate an image expression: an image operand of 3x1x1 voxels with 2 channels does not match the grid "
			"of 3x1x1 voxels with 1 channels it is read on",
			"Failed to evaluate an image expression: an image operand of 2x1x1 voxels with 1 channels does not match the grid "
			"of 3x1x1 voxels with 1 channels it is read on",
			"Failed to evaluate an image expression: an image operand of 2x1x1 voxels with 1 channels does not match the grid "
			"of 3x1x1 voxels with 1 channels it is read on",
			"Refused to allocate an image: pixel type 5131 has no memory image",
			"Failed to evaluate an image expression: an image operand has no memory",
			"Refused to allocate an image: pixel type 5131 has no memory image",
			"Failed to sum an image expression: an image operand has no memory"}));
}

TEST(ImageMathAssign, EveryLeafIsReadInItsOwnTypeAndTheResultStoredByTheTargetsRule)
{
	// Values are computed in double from each leaf's own elements, whatever the target's element
	// type can hold, and only then stored: rounded halves away from zero, low bits kept.
	const double inf = std::numeric_limits<double>::infinity();
	struct Row
	{
		const char* what;
		std::unique_ptr<SharedImage> target;
		std::unique_ptr<SharedImage> a;
		std::unique_ptr<SharedImage> b;
		std::vector<double> copied;
		std::vector<double> united;
	};
	Row rows[] = {
		{"int from float and short", rowOf<int>({7, 7, 7}), rowOf<float>({0.5, -2.5, 1.25}), rowOf<short>({300, -1, 2}), {1, -3, 1},
			{1, -1, 1}},
		{"unsigned byte from float and double", rowOf<unsigned char>({7, 7, 7}), rowOf<float>({0.5, 300, -0.25}),
			rowOf<double>({0.1, 1e10, 5}), {1, 44, 0}, {0, 44, 0}},
		{"short from double", rowOf<short>({7, 7, 7}), rowOf<double>({1e10, 900060001, -40000}), rowOf<char>({127, 127, -1}),
			{-7168, -11423, 25536}, {127, 127, -1}},
		{"float from double", rowOf<float>({7, 7, 7}), rowOf<double>({0.1, 1e-300, 1e300}), rowOf<unsigned int>({4294967295.0, 1, 2}),
			{static_cast<double>(0.1f), 0, inf}, {static_cast<double>(0.1f), 0, 2}},
		{"double from char and unsigned int", rowOf<double>({7, 7, 7}), rowOf<char>({-1, -128, 127}),
			rowOf<unsigned int>({4294967295.0, 1, 200}), {-1, -128, 127}, {-1, -1, 127}},
	};
	for (Row& row : rows)
	{
		const std::uint64_t marks = row.target->memModificationCount();
		EXPECT_TRUE(ImageLeaf(*row.target).assign(ImageLeaf(*row.a))) << row.what;
		EXPECT_EQ(valuesOf(*row.target), row.copied) << row.what;
		EXPECT_TRUE(ImageLeaf(*row.target).assign(
			min(abs(ImageLeaf(*row.a)), abs(ImageLeaf(*row.b))) * sign(min(ImageLeaf(*row.a), ImageLeaf(*row.b)))))
			<< row.what;
		EXPECT_EQ(valuesOf(*row.target), row.united) << row.what;
		EXPECT_EQ(row.target->memModificationCount(), marks + 2) << row.what;
	}
	// The distance union reads the target itself as one of its leaves in its own type as well.
	const auto bytes = rowOf<unsigned char>({200, 3});
	const auto halves = rowOf<float>({-0.5, 2.5});
	EXPECT_TRUE(ImageLeaf(*bytes).assign(
		min(abs(ImageLeaf(*bytes)), abs(ImageLeaf(*halves))) * sign(min(ImageLeaf(*bytes), ImageLeaf(*halves)))));
	EXPECT_EQ(valuesOf<unsigned char>(*bytes), (std::vector<double>{255, 3}));  // −0.5 → −1 → 255; 2.5 → 3
}

TEST(ImageMathAssign, AResamplingOntoAnotherGridThanTheTargetIsRefused)
{
	// A 2x2 grid written into a 4x4 image read the source's edge for the voxels beyond the grid
	// and reported success; inside a selection the same mismatch was already refused.
	const auto source = imageOf<double>(2, 2, 1, 1, {1, 2, 3, 4});
	const auto target = imageOf<double>(4, 4, 1, 1, std::vector<double>(16, 9.0));
	Log::ScopedCapture capture;
	EXPECT_FALSE(ImageLeaf(*target).assign(WeightResample(resample(ImageLeaf(*source), source->descriptorWorld(), source->descriptorWorld()))));
	EXPECT_EQ(capture.texts(), std::vector<std::string>{"Failed to evaluate an image expression: a resampling onto a grid of 2x2x1 "
														"voxels does not match the grid of 4x4x1 voxels it is read on"});
	EXPECT_EQ(valuesOf<double>(*target), std::vector<double>(16, 9.0));
}

TEST(ImageMathAssign, AResamplingOfTheTargetItselfReadsTheOldValues)
{
	// Shifting a row by one voxel in place (on the CPU: a double image) must not smear the first value along the row.
	const auto row = rowOf<double>({1, 2, 3, 4, 5});
	ImageDescriptorWorld shifted = row->descriptorWorld();
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	placement(0, 3) = 1.0;
	shifted.setMatrixToWorld(placement);
	ImageLeaf{*row} = WeightResample(resample(ImageLeaf(*row), shifted, row->descriptorWorld()));
	EXPECT_EQ(valuesOf<double>(*row), (std::vector<double>{1, 1, 2, 3, 4}));
}

namespace
{
/// Shifts a 64 MB image in place with 32 MB left, too little for the copy of the old values it
/// reads, and ends the process: 0 when the assignment was refused with its reason.
[[noreturn]] void shiftInPlaceWithLittleMemoryLeft()
{
	const auto image = imageOf<double>(1024, 1024, 8, 1);
	ImageDescriptorWorld shifted = image->descriptorWorld();
	Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
	placement(0, 3) = 1.0;
	shifted.setMatrixToWorld(placement);
	Log::ScopedCapture capture;
	Testing::capAddressSpace(std::uint64_t(32) << 20);
	const bool written = ImageLeaf(*image).assign(WeightResample(resample(ImageLeaf(*image), shifted, image->descriptorWorld())));
	const std::vector<std::string> errors{"Failed to evaluate an image expression: no memory to keep the values of the target that it reads"};
	_exit(!written && capture.texts(Log::Error) == errors ? 0 : 1);
}
}

TEST(ImageMathAssignDeathTest, AnInPlaceEvaluationWithoutMemoryForTheOldValuesIsRefused)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(shiftInPlaceWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}

TEST(ImageMathAssign, ImagesWithoutMemoryAreNotWrittenNorMarked)
{
	Log::ScopedCapture capture;
	SharedImage halfFloat(ImageDescriptor(PixelType::HalfFloat, 2, 2, 1, 1));
	EXPECT_FALSE(ImageLeaf(halfFloat).assign(Number(1.0)));
	EXPECT_EQ(halfFloat.memModificationCount(), 0u);
	SharedImage huge(ImageDescriptor(PixelType::Float, 1 << 20, 1 << 20, 1 << 10, 1));
	EXPECT_FALSE(ImageLeaf(huge).assign(Number(1.0)));
	EXPECT_EQ(huge.memModificationCount(), 0u);
}

TEST(ImageMathAssign, ImageSetsAreWrittenFrameByFrameForTheSelectedFrames)
{
	SharedImageSet set;
	for (int frame = 0; frame < 3; ++frame)
		set.add(std::shared_ptr<SharedImage>(imageOf<float>(2, 1, 1, 1, {-1.0 + frame, 2.0 + frame})));
	Selection selection;
	selection.setSelected(1);
	set.setSelection(selection);
	const DistanceChannel channel = -min(max(SetLeaf(set), 0), 4.0) / 4.0 + 1.0;
	EXPECT_TRUE(SetLeaf(set).assign(channel));
	EXPECT_EQ(valuesOf<float>(*set.get(0)), (std::vector<double>{-1, 2}));
	EXPECT_EQ(valuesOf<float>(*set.get(1)), (std::vector<double>{1, 0.25}));
	EXPECT_EQ(valuesOf<float>(*set.get(2)), (std::vector<double>{1, 4}));
	EXPECT_EQ(set.get(0)->memModificationCount(), 0u);

	// A set of one image serves every frame of the target.
	SharedImageSet single;
	single.add(std::shared_ptr<SharedImage>(rowOf<float>({2.0, 6.0})));
	set.setSelection(Selection());
	EXPECT_TRUE(SetLeaf(set).assign(-min(max(SetLeaf(single), 0), 4.0) / 4.0 + 1.0));
	for (int frame = 0; frame < 3; ++frame)
		EXPECT_EQ(valuesOf<float>(*set.get(frame)), (std::vector<double>{0.5, 0}));
}

TEST(ImageMathAssign, AnImageSetOperandWithoutTheTargetsFrameIsRefusedForThatFrame)
{
	// An operand set of two frames serves frames 0 and 1 of a target set of three; frame 2 has
	// nothing to read and keeps its elements. An empty operand set serves no frame.
	Log::ScopedCapture capture;
	SharedImageSet target;
	for (int frame = 0; frame < 3; ++frame)
		target.add(std::shared_ptr<SharedImage>(rowOf<float>({9.0, 9.0})));
	SharedImageSet two;
	for (int frame = 0; frame < 2; ++frame)
		two.add(std::shared_ptr<SharedImage>(rowOf<float>({2.0 * frame, 8.0})));
	EXPECT_FALSE(SetLeaf(target).assign(-min(max(SetLeaf(two), 0), 4.0) / 4.0 + 1.0));
	EXPECT_EQ(valuesOf<float>(*target.get(0)), (std::vector<double>{1, 0}));
	EXPECT_EQ(valuesOf<float>(*target.get(1)), (std::vector<double>{0.5, 0}));
	EXPECT_EQ(valuesOf<float>(*target.get(2)), (std::vector<double>{9, 9}));
	EXPECT_EQ(target.get(2)->memModificationCount(), 0u);

	SharedImageSet none;
	EXPECT_FALSE(SetLeaf(target).assign(-min(max(SetLeaf(none), 0), 4.0) / 4.0 + 1.0));
	EXPECT_EQ(valuesOf<float>(*target.get(2)), (std::vector<double>{9, 9}));
	// Frames run as parallel jobs: their messages come in any order.
	std::vector<std::string> errors = capture.texts(Log::Error);
	std::sort(errors.begin(), errors.end());
	EXPECT_EQ(errors,
		(std::vector<std::string>{"Failed to evaluate an image expression: an image set operand of 0 images has no frame 0",
			"Failed to evaluate an image expression: an image set operand of 0 images has no frame 1",
			"Failed to evaluate an image expression: an image set operand of 0 images has no frame 2",
			"Failed to evaluate an image expression: an image set operand of 2 images has no frame 2"}));
}

TEST(ImageMathAssign, FramesSharingImagesAreWrittenInFrameOrder)
{
	// One frame after the other, whatever the threads: 1 − clamp(d, 0, 4) / 4 of 2 is 0.5, of
	// 0.5 is 0.875, of 3 is 0.25.
	const auto filled = [](double value) {
		std::shared_ptr<SharedImage> image = imageOf<float>(32, 32, 32, 1);
		auto& memory = dynamic_cast<TypedImage<float>&>(*image->mem());
		std::fill(memory.pointer(), memory.pointer() + memory.size(), static_cast<float>(value));
		return image;
	};
	const auto uniform = [](const SharedImage& image, double value) {
		const std::vector<double> values = valuesOf<float>(image);
		return std::count(values.begin(), values.end(), value) == static_cast<std::ptrdiff_t>(values.size());
	};
	for (int run = 0; run < 20; ++run)
	{
		// A frame held twice: its second write reads what its first one wrote.
		const std::shared_ptr<SharedImage> shared = filled(2.0);
		SharedImageSet set;
		set.add(shared);
		set.add(shared);
		ASSERT_TRUE(SetLeaf(set).assign(-min(max(SetLeaf(set), 0), 4.0) / 4.0 + 1.0));
		ASSERT_TRUE(uniform(*shared, 0.875)) << "run " << run;

		// Frames read from another set holding them the other way round: frame 1 reads what
		// frame 0 wrote, and frame 0 reads frame 1 before that is written.
		SharedImageSet target, swapped;
		for (const std::shared_ptr<SharedImage>& image : {filled(3.0), filled(2.0)})
			target.add(image);
		swapped.add(target.getShared(1));
		swapped.add(target.getShared(0));
		ASSERT_TRUE(SetLeaf(target).assign(-min(max(SetLeaf(swapped), 0), 4.0) / 4.0 + 1.0));
		ASSERT_TRUE(uniform(*target.get(0), 0.5)) << "run " << run;
		ASSERT_TRUE(uniform(*target.get(1), 0.875)) << "run " << run;
	}
}
