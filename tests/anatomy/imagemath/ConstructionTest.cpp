/*
 * Builds expression nodes over small in-memory images and checks what they report about themselves
 * before any result is stored: pixel type, grid, channels, image count, device strategy and shader
 * name. Operators and helpers such as min, select and resample copy their operands into a new
 * node, which then derives its own answers from those copies. The tests therefore look both at
 * single leaves and at how answers change on the way up a tree or through a copy. Device strategy
 * 0 means CPU only, 1 asks for the GPU outright, and 2 takes the GPU when the target already has
 * data there.
 */
#include "ImageMathFixtures.h"

#include "anatomy/imagemath/ModuleExpressions.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Kestrion;
using namespace Kestrion::ImageMath;
using namespace Kestrion::ImageMath::Expressions;
using Testing::imageOf;

namespace
{
// Takes the pixel type at run time, unlike imageOf<T>, so a table of types can drive one loop. The
// grid is x by 2 by 2 voxels, and no element values are supplied.
std::unique_ptr<SharedImage> emptyImage(PixelType type, int channels = 1, int x = 2)
{
	return std::make_unique<SharedImage>(ImageDescriptor(type, x, 2, 2, channels));
}
}

TEST(ImageMathNodes, ImageLeavesMayGoToTheGpuOnlyForTexturePixelTypesOfAtMostFourChannels)
{
	struct Row
	{
		PixelType type;
		int channels;
		int strategy;
	};
	// Either condition alone rules the GPU out: Int, UnsignedInt and Double give 0 even with one
	// channel, and Float drops from 2 to 0 when its channels go from four to five.
	const Row rows[] = {{PixelType::Float, 1, 2}, {PixelType::Int, 1, 0}, {PixelType::UnsignedInt, 1, 0},
		{PixelType::Double, 1, 0}, {PixelType::Byte, 1, 2}, {PixelType::UnsignedShort, 1, 2}, {PixelType::HalfFloat, 1, 2},
		{static_cast<PixelType>(5127), 1, 2}, {PixelType::Float, 4, 2}, {PixelType::Float, 5, 0}};
	for (const Row& row : rows)
	{
		const auto image = emptyImage(row.type, row.channels);
		const ImageLeaf leaf(*image);
		EXPECT_EQ(leaf.deviceStrategy(), row.strategy) << pixelTypeCode(row.type) << " x" << row.channels;
		// A plain leaf hands its strategy on when copied. Parents hold copies of their operands,
		// so a strategy lost here would be lost to each tree built from the leaf.
		EXPECT_EQ(ImageLeaf(leaf).deviceStrategy(), row.strategy);
		EXPECT_EQ(leaf.numImages(), 1);
	}
	// A typed leaf and every copy of one are CPU only, whatever the conversion gave it.
	const auto image = imageOf<float>(2, 2, 2, 1);
	auto typedLeaf = ImageLeaf(*image).toTyped<float>();
	// typedLeaf is initialised straight from the returned value, so no copy constructor runs at
	// this point and the 2 survives. The explicit copy in the next statement turns it into 0.
	EXPECT_EQ(typedLeaf.deviceStrategy(), 2);
	EXPECT_EQ(decltype(typedLeaf)(typedLeaf).deviceStrategy(), 0);
}

TEST(ImageMathNodes, CopiedLeavesStartUnnamedWhileCopiedScalarsKeepTheirNames)
{
	const auto image = imageOf<float>(2, 2, 2, 1);
	const ImageLeaf leaf(*image);
	Number scalar(2.0);
	EXPECT_EQ(leaf.variableName(), "uninitialized");
	EXPECT_EQ(scalar.variableName(), "uninitialized");
	// Passing true assigns names before the text is made, and does so on a const leaf too: naming
	// changes a node without changing its value.
	leaf.evalString(true);
	scalar.evalString(true);
	EXPECT_EQ(leaf.variableName(), "array0");
	EXPECT_EQ(ImageLeaf(leaf).variableName(), "uninitialized");
	EXPECT_EQ(Number(scalar).variableName(), "scalardouble0");
	EXPECT_TRUE(Number(scalar).declaresUniform());

	// Operands are copied into their parents the same way.
	const auto comparison = leaf <= 1.0;
	// lhs() returns the interface, which has to be cast down to reach the name. The cast is
	// unchecked and holds because the left operand is known to be an image leaf.
	EXPECT_EQ(static_cast<const internal::ArrayGlBase*>(comparison.lhs())->variableName(), "uninitialized");
	const Binary<ImgOps::lessEqual, ImageLeaf, Number> named(leaf, scalar);
	EXPECT_EQ(static_cast<const Number*>(named.rhs())->variableName(), "scalardouble0");
}

TEST(ImageMathNodes, ResultPixelTypesFollowTheOperatorAndTheOperandsStaticTypes)
{
	const auto doubles = emptyImage(PixelType::Double);
	const auto shorts = imageOf<short>(2, 2, 2, 1);
	const auto floats = emptyImage(PixelType::Float);
	const auto bytes = emptyImage(PixelType::UnsignedByte);
	// Comparisons yield UnsignedByte whatever they compare, here doubles.
	EXPECT_EQ((ImageLeaf(*doubles) > 1.0).resultPixelType(), PixelType::UnsignedByte);
	EXPECT_EQ((ImageLeaf(*doubles) <= 1.0).imgDesc().pixelType(), PixelType::UnsignedByte);
	// The same short image gives two answers. Leaves typed at run time keep Short, while leaves
	// whose type is known at compile time are computed in Double.
	EXPECT_EQ(min(ImageLeaf(*shorts), ImageLeaf(*shorts)).resultPixelType(), PixelType::Short);
	const auto typedShorts = ImageLeaf(*shorts).toTyped<short>();
	EXPECT_EQ(min(typedShorts, typedShorts).resultPixelType(), PixelType::Double);
	EXPECT_EQ((ImageLeaf(*floats) * MaskLeaf(*bytes)).resultPixelType(), PixelType::Float);
	EXPECT_EQ((ImageLeaf(*floats) - 2.0).resultPixelType(), PixelType::Float);
	// Operand order matters when one side is a run-time typed leaf. With the leaf on the left, as
	// in the subtraction above, its Float is kept; with the double scalar on the left the result
	// is Double.
	EXPECT_EQ((2.0 * ImageLeaf(*floats)).resultPixelType(), PixelType::Double);
	EXPECT_EQ(abs(ImageLeaf(*floats)).resultPixelType(), PixelType::Float);
	EXPECT_EQ(max(typedShorts, 0).resultPixelType(), PixelType::Double);
	// A view of a comparison has a static type; a view of a run-time typed leaf has none.
	const auto coordinates = makeCoordinates(*floats, CoordinateType::World);
	// The broadcast leaf has no static type to contribute, so the product takes the pixel type its
	// left operand reports.
	EXPECT_EQ((combineChannels(coordinates, 1.0) * broadcastChannel(ConstImageLeaf(*floats), 4)).resultPixelType(),
		combineChannels(coordinates, 1.0).imgDesc().pixelType());
	EXPECT_EQ((combineChannels(coordinates, 1.0) * broadcastChannel(ConstImageLeaf(*floats) > 0.5, 4)).resultPixelType(),
		PixelType::Double);
	// The double constant on the left makes the product Double, and exp passes that type on
	// although the image holds floats.
	const auto weight = exp(-0.5 * select((ImageLeaf(*floats) - 1.0) > 0.0, ImageLeaf(*floats), 0.0));
	EXPECT_EQ(weight.resultPixelType(), PixelType::Double);
	// A unary copy keeps the stored type; a binary copy works it out again.
	const auto negated = -ImageLeaf(*floats);
	EXPECT_EQ(decltype(negated)(negated).resultPixelType(), PixelType::Float);
}

TEST(ImageMathNodes, QueriesCombineTheOperandsAnswers)
{
	const auto floats = imageOf<float>(3, 2, 2, 1);
	const auto floats3 = imageOf<float>(3, 2, 2, 3);
	const auto ints = imageOf<int>(3, 2, 2, 1);
	const Number scalar(1.0);
	// A scalar poses as an image of one voxel and one channel in its own element type, yet counts
	// as no image.
	EXPECT_EQ(scalar.imgDesc(), ImageDescriptor(PixelType::Double, 1, 1, 1, 1));
	EXPECT_EQ(scalar.numImages(), 0);
	EXPECT_EQ(scalar.deviceStrategy(), 2);
	EXPECT_EQ(Scalar<int>(0).imgDesc(), ImageDescriptor(PixelType::Int, 1, 1, 1, 1));

	// One CPU-only leaf makes the whole expression CPU only.
	EXPECT_EQ(min(abs(ImageLeaf(*floats)), abs(ImageLeaf(*floats))).deviceStrategy(), 2);
	EXPECT_EQ(min(abs(ImageLeaf(*floats)), abs(ImageLeaf(*ints))).deviceStrategy(), 0);
	EXPECT_EQ((ImageLeaf(*floats) > 1.0).numImages(), 1);
	// The cast leaves the reported descriptor as the comparison gave it, so it cannot be used to
	// read off the cast's target type.
	EXPECT_EQ(cast<float>(ImageLeaf(*floats) <= 1.0).imgDesc(), (ImageLeaf(*floats) <= 1.0).imgDesc());

	// Views: at most four channels for the GPU.
	EXPECT_EQ(broadcastChannel(ImageLeaf(*floats), 4).deviceStrategy(), 2);
	EXPECT_EQ(broadcastChannel(ImageLeaf(*floats), 5).deviceStrategy(), 0);
	EXPECT_EQ(broadcastChannel(ImageLeaf(*floats), 4).imgDesc().channels(), 4);
	// Zero channels is accepted and yields an empty view; a negative count throws instead.
	EXPECT_EQ(broadcastChannel(ImageLeaf(*floats), 0).imgDesc().channels(), 0);
	EXPECT_THROW(broadcastChannel(ImageLeaf(*floats), -1), std::length_error);

	// A selection counts the wider branch's channels and answers for all three operands.
	const auto painted = select(ConstImageLeaf(*floats) > 0.5, 3.0f, ImageLeaf(*floats3));
	EXPECT_EQ(painted.imgDesc().channels(), 3);
	EXPECT_EQ(painted.imgDesc().dimensions(), Eigen::Vector3i(3, 2, 2));
	// The image count is not a sum: the condition and the last branch each read one image, and the
	// answer is still 1.
	EXPECT_EQ(painted.numImages(), 1);
	EXPECT_EQ(select(ConstImageLeaf(*ints) > 0.5, 3.0f, ImageLeaf(*floats)).deviceStrategy(), 0);

	// Homogeneous coordinates: three coordinate channels and the constant.
	const auto homogeneous = combineChannels(makeCoordinates(*floats, CoordinateType::World), 1.0);
	EXPECT_EQ(homogeneous.imgDesc().channels(), 4);
	// The two lists are read in pairs: output channel i takes channel channelIndices[i] of operand
	// channelOperands[i]. Channels 0 to 2 are thus channels 0, 1 and 2 of the coordinates, and
	// channel 3 is channel 0 of the constant.
	EXPECT_EQ(homogeneous.channelOperands(), (std::vector<int>{0, 0, 0, 1}));
	EXPECT_EQ(homogeneous.channelIndices(), (std::vector<int>{0, 1, 2, 0}));
	EXPECT_EQ(homogeneous.deviceStrategy(), 2);
	EXPECT_EQ(homogeneous.numImages(), 1);
	EXPECT_EQ((makeCoordinates(*floats, CoordinateType::World) * makeCoordinates(*floats, CoordinateType::World)).deviceStrategy(), 2);
	const auto operands = homogeneous.operands();
	// Has to stop the test on failure, because the next statement indexes both entries.
	ASSERT_EQ(operands.size(), 2u);
	EXPECT_NE(operands[0], operands[1]);
}

TEST(ImageMathNodes, ResamplingReportsTheTargetGridWithTheSourcesPixelTypeAndChannels)
{
	const auto mask = imageOf<unsigned char>(2, 2, 2, 1);
	// Type and channel count differ from the mask's on purpose of the check below: the result
	// takes 5x4x3 from this descriptor, but UnsignedByte and one channel from the source.
	ImageDescriptorWorld target(ImageDescriptor(PixelType::Float, 5, 4, 3, 3));
	const auto resampled = resample(ConstImageLeaf(*mask), mask->descriptorWorld(), target);
	EXPECT_EQ(resampled.imgDesc(), ImageDescriptor(PixelType::UnsignedByte, 5, 4, 3, 1));
	EXPECT_EQ(resampled.sourceDescriptors().size(), 1u);
	EXPECT_EQ(resampled.targetDescriptors().size(), 1u);
	EXPECT_TRUE(resampled.deformations().empty());
	EXPECT_TRUE(resampled.deformationValues().empty());
	EXPECT_EQ(decltype(resampled)(resampled).variableName(), "uninitialized");

	// Over an operand of no images the lists still hold one entry; an option fills its lists.
	const internal::ResampleTpl<Number> constant(Number(1.0), target, target,
		std::make_pair(std::shared_ptr<Deformation>(), internal::DeformationValue(0.5)));
	EXPECT_EQ(constant.sourceDescriptors().size(), 1u);
	// The deformation passed in is a null pointer and still fills one entry, so the length of this
	// list does not tell whether a deformation is there.
	EXPECT_EQ(constant.deformations().size(), 1u);
	EXPECT_EQ(constant.deformationValues(), std::vector<internal::DeformationValue>{0.5});

	// The strategy wrapper asks for the GPU when the leaf allows it at all.
	const auto floats = imageOf<float>(2, 2, 2, 1);
	const auto doubles = imageOf<double>(2, 2, 2, 1);
	const WeightResample wrapped(resample(ImageLeaf(*floats), floats->descriptorWorld(), target));
	// The float leaf on its own answers 2; the wrapper turns that into 1. A strategy of 0, as for
	// the double image below, passes through unchanged.
	EXPECT_EQ(wrapped.deviceStrategy(), 1);
	EXPECT_EQ(wrapped.imgDesc(), ImageDescriptor(PixelType::Float, 5, 4, 3, 1));
	EXPECT_EQ(WeightResample(resample(ImageLeaf(*doubles), doubles->descriptorWorld(), target)).deviceStrategy(), 0);
	EXPECT_EQ(wrapped.toTyped<float>().cap(), 1);
}

TEST(ImageMathNodes, ImageSetLeavesAnswerForTheSetAndTheirFrameCopiesForOneImage)
{
	SharedImageSet set;
	for (int i = 0; i < 5; ++i)
		set.add(imageOf<float>(2, 2, 1, 1));
	const SetLeaf leaf(set);
	// A falling ramp: values are clamped to 0..4, negated, divided by 4 and raised by 1. A voxel
	// of 0 gives 1, one of 2 gives 0.5, and one of 6 is clamped to 4 and gives 0.
	const auto channel = -min(max(leaf, 0), 4.0) / 4.0 + 1.0;
	// The node type records the nesting and the type of each scalar, so writing 0.0 for 0 or
	// reordering the operators would stop this from compiling. The const comes from the
	// declaration and has to be stripped first.
	static_assert(std::is_same_v<std::remove_const_t<decltype(channel)>, DistanceChannel>);
	EXPECT_EQ(channel.numImages(), 5);
	EXPECT_EQ(channel.resultPixelType(), PixelType::Float);
	EXPECT_EQ(channel.deviceStrategy(), 2);
	// The set leaf counts all five images, while a copy made for one frame counts just that
	// frame's image and keeps the strategy.
	EXPECT_EQ(channel.frameCopy(3).numImages(), 1);
	EXPECT_EQ(channel.frameCopy(3).deviceStrategy(), 2);
	// An empty set gives a CPU-only leaf without reading an image.
	SharedImageSet empty;
	EXPECT_EQ(SetLeaf(empty).deviceStrategy(), 0);
	EXPECT_EQ(SetLeaf(empty).numImages(), 0);
}

TEST(ImageMathNodes, AccessorsPointIntoTheNodeAndCopiesIntoTheCopy)
{
	const auto image = imageOf<float>(2, 2, 2, 1);
	const auto comparison = ImageLeaf(*image) <= 0.5;
	// Serves to call the non-const accessors. The object itself is const, so writing through this
	// reference would be undefined behaviour.
	auto& mutableComparison = const_cast<std::remove_const_t<decltype(comparison)>&>(comparison);
	EXPECT_EQ(comparison.lhs(), mutableComparison.lhs());
	// The address is converted to the interface type before comparing, since a base class need not
	// start at the same address as the node.
	EXPECT_EQ(comparison.lhs(), static_cast<const internal::GlExprInterface*>(&comparison.left()));
	EXPECT_TRUE(comparison.lhs()->children().empty());
	EXPECT_EQ(comparison.rhs(), static_cast<const internal::GlExprInterface*>(&comparison.right()));
	const auto copy = comparison;
	// A copy must point at its own operands. Pointers carried over from the original would dangle
	// once the original is destroyed.
	EXPECT_NE(copy.lhs(), comparison.lhs());
	EXPECT_EQ(copy.lhs(), static_cast<const internal::GlExprInterface*>(&copy.left()));

	const LabelPaint painted = select(resample(ConstImageLeaf(*image), image->descriptorWorld(), image->descriptorWorld()) > 0.5,
		2.0f, ImageLeaf(*image));
	const auto* condition = painted.condition();
	// Crosses from one interface of the node to another, which needs a dynamic cast. It gives null
	// if the condition is no binary node, hence the assertion before op() is called.
	const auto* comparisonNode = dynamic_cast<const internal::BinaryOpBase*>(condition->exprInterface());
	ASSERT_NE(comparisonNode, nullptr);
	EXPECT_NE(dynamic_cast<const ImgOps::greater*>(comparisonNode->op()), nullptr);
	EXPECT_EQ(condition->children().size(), 2u);
}

TEST(ImageMathNodes, DestroyingThroughEitherInterfaceDestroysTheWholeNode)
{
	const auto image = imageOf<float>(2, 2, 2, 1);
	const DistanceUnion expr = min(abs(ImageLeaf(*image)), abs(ImageLeaf(*image))) * sign(min(ImageLeaf(*image), ImageLeaf(*image)));
	// The node is deleted through a base pointer, here and again below through the other
	// interface. Both bases need a virtual destructor, or the operands held inside would not be
	// destroyed properly.
	internal::GlExprInterface* gl = new DistanceUnion(expr);
	delete gl;
	ExprInterface* cpu = new LabelPaint(select(
		resample(ConstImageLeaf(*image), image->descriptorWorld(), image->descriptorWorld()) > 0.5, 2.0f, ImageLeaf(*image)));
	delete cpu;
	// No value is compared in this test; a broken destructor would show as a crash or in a memory
	// checker's report.
	SUCCEED();
}
