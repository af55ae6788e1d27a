/*
 * Checks the GLSL text and uniform declarations that expression nodes produce, as strings and
 * without a GL context. A naming pass comes first: it walks the tree with a shared tag map and
 * counter map and gives leaves, scalars and matrices numbered names. The expression text and the
 * uniform list are then built from those stored names, so both must come from the same pass to fit
 * together. evalString(true) runs such a pass itself, while evalString(false) prints the names as
 * they stand.
 */
#include "ImageMathFixtures.h"

#include "anatomy/imagemath/ModuleExpressions.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::ImageMath;
using namespace Kestrion::ImageMath::Expressions;
using Testing::imageOf;
using internal::CounterMap;
using internal::TagMap;

TEST(ImageMathGlsl, ScalarsAreNamedOncePerPassAndTypeAndDeclareTheirUniform)
{
	const Number unnamed(1.0);
	EXPECT_EQ(unnamed.evalString(false), "uninitialized");
	std::string declarations;
	// A scalar that has not been named declares nothing, so collecting uniforms before the naming
	// pass leaves them out without an error.
	unnamed.getUniformDefinitionList(declarations, {}, "");
	EXPECT_EQ(declarations, "");

	// These two maps are the state of one pass. Handing the same pair to each node keeps the
	// numbering going; a fresh pair starts again at 0.
	TagMap tags;
	CounterMap counters;
	const Number first(1.0);
	first.tagAndAssignNames(tags, counters, "");
	EXPECT_EQ(first.evalString(false), "scalardouble0");
	first.getUniformDefinitionList(declarations, {}, "");
	// The name records the C++ type, double, but the uniform is declared as float.
	EXPECT_EQ(declarations, "uniform float scalardouble0;\n");
	// Met again in the same pass: same name, no second declaration.
	first.tagAndAssignNames(tags, counters, "");
	EXPECT_EQ(first.variableName(), "scalardouble0");
	EXPECT_FALSE(first.declaresUniform());

	TagMap prefixed;
	CounterMap prefixedCounters;
	const Number a(1.0), b(2.0);
	const Scalar<float> c(3.0f);
	const Scalar<int> d(4), e(5);
	for (const internal::GlExprInterface* node : std::vector<const internal::GlExprInterface*>{&a, &b, &c, &d, &e})
		node->tagAndAssignNames(prefixed, prefixedCounters, "p_");
	// Numbers are counted per scalar type: two doubles take 0 and 1, the float starts at 0, and
	// the two ints take 0 and 1 again.
	EXPECT_EQ(a.variableName(), "p_scalardouble0");
	EXPECT_EQ(b.variableName(), "p_scalardouble1");
	EXPECT_EQ(c.variableName(), "p_scalarfloat0");
	EXPECT_EQ(d.variableName(), "p_scalarint0");
	EXPECT_EQ(e.variableName(), "p_scalarint1");
	std::string intDeclarations;
	// The prefix became part of the name during tagging, so p_ appears in the declaration although
	// an empty prefix is passed here.
	d.getUniformDefinitionList(intDeclarations, {}, "");
	e.getUniformDefinitionList(intDeclarations, {}, "");
	EXPECT_EQ(intDeclarations, "uniform int p_scalarint0;\nuniform int p_scalarint1;\n");
}

TEST(ImageMathGlsl, AProgramNamedUnderOnePrefixIsFedUnderAnother)
{
	Number unprefixed(1.0);
	unprefixed.evalString(true);
	// A name without a prefix simply gets the new one in front. A name tagged with p_ has it
	// exchanged, so p_scalarint0 becomes q_scalarint0 below.
	EXPECT_EQ(unprefixed.uniformName("q_"), "q_scalardouble0");

	TagMap tags;
	CounterMap counters;
	const Scalar<int> prefixed(0);
	prefixed.tagAndAssignNames(tags, counters, "p_");
	EXPECT_EQ(prefixed.uniformName("q_"), "q_scalarint0");

	// Every occurrence of the old prefix is replaced, also one after it.
	TagMap moreTags;
	CounterMap moreCounters;
	const Number inner(1.0);
	inner.tagAndAssignNames(moreTags, moreCounters, "d");
	EXPECT_EQ(inner.variableName(), "dscalardouble0");
	// The old prefix d occurs twice in dscalardouble0, at the front and at the start of double,
	// and both become x.
	EXPECT_EQ(inner.uniformName("x"), "xscalarxouble0");
}

TEST(ImageMathGlsl, FunctorTexts)
{
	struct Row
	{
		std::string text;
		std::string expected;
	};
	// Operands are put in brackets so that a compound operand keeps its meaning inside the larger
	// text. In the min and max texts the inner mix picks x where y is NaN and the outer one picks
	// x where x is NaN: x = 3 with y = NaN gives 3, and x = NaN with y = 3 gives NaN.
	const Row rows[] = {
		{ImgOps::greater().evalString("a", "b"), "greaterThan((a), (b))"},
		{ImgOps::lessEqual().evalString("a", "b"), "lessThanEqual((a), (b))"},
		// The left operand where either is NaN, as on the CPU.
		{ImgOps::min().evalString("x", "y"), "mix(mix(min((x), (y)), (x), isnan(y)), (x), isnan(x))"},
		{ImgOps::max().evalString("x", "y"), "mix(mix(max((x), (y)), (x), isnan(y)), (x), isnan(x))"},
		{ImgOps::mult().evalString("a", "b"), "(a)*(b)"},
		{ImgOps::minus().evalString("a", "b"), "(a)-(b)"},
		{ImgOps::divide().evalString("x", "y"), "(x)/(y)"},
		{ImgOps::add().evalString("a", "b"), "(a)+(b)"},
		{ImgOps::abs().evalString("x"), "abs(x)"},
		{ImgOps::sign().evalString("x"), "sign(x)"},
		{ImgOps::exp().evalString("x"), "exp(x)"},
		{ImgOps::unaryMinus().evalString("x"), "-(x)"},
	};
	for (const Row& row : rows)
		EXPECT_EQ(row.text, row.expected);
}

TEST(ImageMathGlsl, TextureSettingsChangeOnlyWhenDifferent)
{
	const auto image = imageOf<float>(2, 2, 2, 1);
	ImageLeaf leaf(*image);
	// The return value tells whether the setting changed. False on the first call shows that a new
	// leaf already uses Nearest, as the first setWrap call shows for ClampToEdge.
	EXPECT_FALSE(leaf.setMagFilter(MagFilter::Nearest));
	EXPECT_TRUE(leaf.setMagFilter(MagFilter::Linear));
	EXPECT_FALSE(leaf.setMagFilter(MagFilter::Linear));
	EXPECT_EQ(leaf.magFilter(), MagFilter::Linear);
	EXPECT_FALSE(leaf.setWrap(Wrap::ClampToEdge));
	EXPECT_TRUE(leaf.setWrap(Wrap::Repeat));
	EXPECT_FALSE(leaf.setWrap(Wrap::Repeat));
	// Inner nodes pass the setting to their leaves.
	auto product = ImageLeaf(*image) * ImageLeaf(*image);
	EXPECT_TRUE(product.setMagFilter(MagFilter::Linear));
	EXPECT_EQ(product.left().magFilter(), MagFilter::Linear);
	// The right leaf has to be set as well. Stopping once the left one reports a change would
	// leave the two operands with different filters.
	EXPECT_EQ(product.right().magFilter(), MagFilter::Linear);
	EXPECT_FALSE(product.setMagFilter(MagFilter::Linear));
}

TEST(ImageMathGlsl, WholeTreesBecomeOneExpressionWithItsUniforms)
{
	const auto image = imageOf<float>(2, 2, 2, 1);
	const DistanceUnion distances = min(abs(ImageLeaf(*image)), abs(ImageLeaf(*image))) * sign(min(ImageLeaf(*image), ImageLeaf(*image)));
	// Expected text of one leaf: the texel at im_voxel, multiplied by the x of the leaf's map
	// uniform and shifted by its y.
	const auto fetch = [](int n) {
		const std::string name = "array" + std::to_string(n);
		return "vec4((vec4(texelFetch(" + name + ", im_voxel, 0)) * " + name + "_map.x + " + name + "_map.y))";
	};
	// The text of a appears four times and that of b twice, so nesting min or max multiplies the
	// length of the shader.
	const auto minimum = [](const std::string& a, const std::string& b) {
		return "mix(mix(min((" + a + "), (" + b + ")), (" + a + "), isnan(" + b + ")), (" + a + "), isnan(" + a + "))";
	};
	// All four leaves read the same image and still get separate names, numbered from left to
	// right through the tree.
	EXPECT_EQ(distances.evalString(true), "(vec4(" + minimum("vec4(abs(" + fetch(0) + "))", "vec4(abs(" + fetch(1) + "))") +
											  "))*(vec4(sign(vec4(" + minimum(fetch(2), fetch(3)) + "))))");
	std::string uniforms;
	distances.getUniformDefinitionList(uniforms, {}, "");
	EXPECT_EQ(uniforms, "uniform sampler3D array0;\nuniform vec2 array0_map;\nuniform sampler3D array1;\nuniform vec2 array1_map;\n"
						"uniform sampler3D array2;\nuniform vec2 array2_map;\nuniform sampler3D array3;\nuniform vec2 array3_map;\n");

	const DistanceMask mask = cast<float>(ImageLeaf(*image) <= 2.0);
	// The cast to float leaves no trace in the text. The scalar is widened to vec4 to match the
	// fetched value, and the comparison's boolean vector is converted back by the outer vec4.
	EXPECT_EQ(mask.evalString(true), "vec4(lessThanEqual((" + fetch(0) + "), (vec4(scalardouble0))))");

	const auto homogeneous = combineChannels(makeCoordinates(*image, CoordinateType::World), 1.0);
	EXPECT_EQ(homogeneous.evalString(true),
		"vec4(vec4((coordinates0 * vec4(vec3(im_voxel), 1.0))).xyz, vec4(scalardouble0).x)");
	// A view of three channels still writes a swizzle of four components, because values in the
	// shader are vec4. The spare one is filled with x, which is also why {1, 2, 0} becomes yzxx
	// below.
	EXPECT_EQ(broadcastChannel(ImageLeaf(*image), 3).evalString(true), fetch(0) + ".xxxx");
	EXPECT_EQ(channelView(makeCoordinates(*image, CoordinateType::World), {1, 2, 0}).evalString(true),
		"vec4((coordinates0 * vec4(vec3(im_voxel), 1.0))).yzxx");

	const LabelPaint painted =
		select(resample(ConstImageLeaf(*image), image->descriptorWorld(), image->descriptorWorld()) > 0.5, 7.0f, ImageLeaf(*image));
	const std::string text = painted.evalString(true);
	EXPECT_EQ(text.substr(0, 22), "(vec4(greaterThan((vec");
	EXPECT_NE(text.find("resample0 * vec4(vec3(im_voxel), 1.0)"), std::string::npos);
	// The condition is decided by its first component alone. The image in the last branch is
	// array1, as array0 went to the image read by the resampling in the condition.
	EXPECT_NE(text.find(".x != 0.0 ? vec4(scalarfloat0) : " + fetch(1) + ")"), std::string::npos);
	std::string paintUniforms;
	painted.getUniformDefinitionList(paintUniforms, {}, "");
	// Declarations follow the tree: condition, first branch, second branch. The resampling puts
	// its own matrix before the uniforms of the image it reads.
	EXPECT_EQ(paintUniforms, "uniform mat4 resample0;\nuniform sampler3D array0;\nuniform vec2 array0_map;\n"
							 "uniform float scalardouble0;\nuniform float scalarfloat0;\nuniform sampler3D array1;\n"
							 "uniform vec2 array1_map;\n");
}

TEST(ImageMathGlsl, VoidArraysAreTheRunTimeTypedLeavesInTreeOrder)
{
	const auto image = imageOf<float>(2, 2, 2, 1);
	const auto mask = imageOf<unsigned char>(2, 2, 2, 1);
	const ComponentProduct product = ImageLeaf(*image) * MaskLeaf(*mask);
	const auto leaves = internal::getVoidArrays(product);
	// The product has two image leaves, but just the left one is typed at run time; the mask leaf
	// is not listed.
	ASSERT_EQ(leaves.size(), 1u);
	EXPECT_EQ(leaves[0], product.lhs());
	const CentreOfMass weighted = combineChannels(makeCoordinates(*image, CoordinateType::World), 1.0) *
								  broadcastChannel(ConstImageLeaf(*mask), 4);
	const auto found = internal::getVoidArrays(weighted);
	// The search goes through the broadcast view to the leaf inside it, while the coordinates and
	// the constant add nothing.
	ASSERT_EQ(found.size(), 1u);
	EXPECT_EQ(found[0]->exprInterface()->imgDesc().pixelType(), PixelType::UnsignedByte);
	EXPECT_TRUE(internal::getVoidArrays(Number(1.0)).empty());
}

TEST(ImageMathGlsl, LeavesDeclareTheSamplerOfTheirImagesTexture)
{
	struct Row
	{
		std::unique_ptr<SharedImage> image;
		std::string declaration;
		std::string fetch;
	};
	// The element type picks the sampler prefix: i for short, u for unsigned short, none for
	// float. A depth of 1 gives a 2D sampler read with .xy, and four channels do not change the
	// declaration.
	Row rows[] = {
		{imageOf<short>(3, 2, 1, 1), "uniform isampler2D array0;\n", "texelFetch(array0, (im_voxel).xy, 0)"},
		{imageOf<unsigned short>(3, 2, 2, 1), "uniform usampler3D array0;\n", "texelFetch(array0, im_voxel, 0)"},
		{imageOf<float>(3, 2, 1, 4), "uniform sampler2D array0;\n", "texelFetch(array0, (im_voxel).xy, 0)"},
	};
	for (const Row& row : rows)
	{
		const ConstImageLeaf leaf(*row.image);
		const std::string text = leaf.evalString(true);
		std::string uniforms;
		leaf.getUniformDefinitionList(uniforms, {}, "");
		// The map uniform is a vec2 for integer samplers too, since scaling happens after the
		// fetched value has become a float vector.
		EXPECT_EQ(uniforms, row.declaration + "uniform vec2 array0_map;\n");
		EXPECT_NE(text.find(row.fetch), std::string::npos) << text;
	}
}
