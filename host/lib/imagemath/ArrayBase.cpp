/*
 * Writes the GLSL by which an image leaf reads its texture and sets the uniforms that GLSL refers
 * to. A naming pass has to come first: it gives the leaf its variable name and texture unit, which
 * declarations, read expressions and argument setting then share. The sampler kind is worked out
 * from the image's descriptor at each use, so declaration and reads agree only while that
 * descriptor stays the same. A separate tree walk collects the leaves typed at run time.
 */
#include "host/lib/imagemath/ArrayBase.h"

#include "host/gl/Program.h"
#include "host/gl/Texture.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/SharedImage.h"

#include <typeindex>

namespace Kestrion::ImageMath::internal
{
// The text reads `im_voxel`, which the surrounding shader must define. A caller that has already
// named the whole tree passes false, since naming here starts a pass with this leaf as its root.
std::string ArrayGlBase::evalString(bool assignNames) const
{
	if (assignNames)
		tagAndAssignNamesHelper(*this, {});
	return fetchText("im_voxel");
}

void ArrayGlBase::tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const
{
	// One counter for every leaf type keeps the texture names (and units) of a pass unique.
	const std::type_index type(typeid(ArrayGlBase));
	// Read before `claimName` gets the counters, so the unit is the number as it stood before this
	// claim.
	const int number = counters[type];
	if (claimName(tags, counters, TaggingIndex{this, type}, type, "array", prefix, m_variableName))
	{
		m_declaresUniform = true;
		m_unit = number;
	}
	else
		m_declaresUniform = false;
}

ArrayGlBase::Sampling ArrayGlBase::sampling() const
{
	const auto* leaf = dynamic_cast<const ArrayBase*>(exprInterface());
	const SharedImage* image = leaf ? leaf->runtimeImage() : nullptr;
	// Without a run-time image the text falls back to a float 3D sampler.
	if (!image)
		return {"sampler3D", false, false};
	const PixelType type = image->descriptor().pixelType();
	Sampling result;
	if (type == PixelType::Byte || type == PixelType::Short || type == PixelType::Int)
		result.sampler = "i";
	else if (type == PixelType::UnsignedByte || type == PixelType::UnsignedShort || type == PixelType::UnsignedInt)
		result.sampler = "u";
	// Taken before the dimension suffix is appended, while a missing prefix still means a float
	// sampler.
	result.integer = !result.sampler.empty();
	result.is2D = image->descriptor().slices() == 1;
	result.sampler += result.is2D ? "sampler2D" : "sampler3D";
	return result;
}

std::string ArrayGlBase::sizeText() const
{
	const std::string size = "textureSize(" + m_variableName + ", 0)";
	// `textureSize` of a 2D sampler is an ivec2; the added 1 gives callers an ivec3 in both cases.
	return sampling().is2D ? "ivec3(" + size + ", 1)" : size;
}

void ArrayGlBase::getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const
{
	if (!m_declaresUniform)
		return;
	out += "uniform " + sampling().sampler + " " + m_variableName + ";\n";
	out += "uniform vec2 " + m_variableName + "_map;\n";
}

void ArrayGlBase::getVariableDefinitionList(std::string&, const std::vector<int>&, const std::string&) const
{
}

int ArrayGlBase::setArguments(GL::Program& program, const std::vector<int>&, const std::string&) const
{
	const auto* leaf = dynamic_cast<const ArrayBase*>(exprInterface());
	const SharedImage* image = leaf ? leaf->runtimeImage() : nullptr;
	const std::shared_ptr<GlImage> gpu = image ? image->hasGl() : nullptr;
	// A valid GPU copy implies an image and thus a leaf, so `leaf` and `image` are not null below.
	if (!m_declaresUniform || !gpu || !gpu->valid())
		return 0;
	GL::Texture& texture = gpu->texture();
	// Filter and wrap are the texture's own state, shared by every leaf over the image; only a
	// leaf that may be sampled sets them, since fetched leaves ignore them and a later nearest
	// leaf would otherwise turn an earlier linear one over the same image to nearest.
	if (leaf->magFilter() == MagFilter::Linear && !sampling().integer)
	{
		texture.setFilter(static_cast<unsigned int>(MagFilter::Linear));
		texture.setWrap(static_cast<unsigned int>(leaf->wrap()));
	}
	program.bindTexture(m_variableName.c_str(), texture, m_unit);
	const ImageDescriptor& d = image->descriptor();
	// Stored value to intensity is value / scale - shift: with scale 2 and shift 10 the map is
	// (0.5, -10), and a stored 100 reads as 40. Raw leaves get the identity.
	const Eigen::Vector2f map = leaf->rawValues() ? Eigen::Vector2f(1.0f, 0.0f)
												  : Eigen::Vector2f(static_cast<float>(1.0 / d.scale()), static_cast<float>(-d.shift()));
	program.setArgument((m_variableName + "_map").c_str(), map);
	return 1;
}

std::string ArrayGlBase::fetchText(const std::string& voxel) const
{
	// The parentheses make `.xy` apply to the whole expression passed in, not just to its last
	// term.
	const std::string at = sampling().is2D ? "(" + voxel + ").xy" : voxel;
	return "(vec4(texelFetch(" + m_variableName + ", " + at + ", 0)) * " + m_variableName + "_map.x + " + m_variableName +
		   "_map.y)";
}

std::string ArrayGlBase::sampleText(const std::string& pixel) const
{
	const auto* leaf = dynamic_cast<const ArrayBase*>(exprInterface());
	const Sampling how = sampling();
	// GL does not filter integer textures linearly, so those take the nearest path even when the
	// leaf asks for linear.
	if (leaf && leaf->magFilter() == MagFilter::Linear && !how.integer)
	{
		// Pixel coordinates count from voxel centres, texture coordinates from the edge: in a
		// texture 4 wide, pixel 0 becomes 0.5 / 4 = 0.125, the centre of the first texel.
		const std::string at = how.is2D ? "((" + pixel + ").xy + 0.5) / vec2(textureSize(" + m_variableName + ", 0))"
										: "((" + pixel + ") + 0.5) / vec3(textureSize(" + m_variableName + ", 0))";
		return "(texture(" + m_variableName + ", " + at + ") * " + m_variableName + "_map.x + " + m_variableName + "_map.y)";
	}
	// The nearest voxel, halves away from zero and clamped to the grid, like the CPU path.
	return fetchText("clamp(ivec3(sign(" + pixel + ") * floor(abs(" + pixel + ") + 0.5)), ivec3(0), " + sizeText() + " - 1)");
}

std::vector<const GlExprInterface*> getVoidArrays(const GlExprInterface& expr)
{
	std::vector<const GlExprInterface*> leaves;
	std::vector<const GlExprInterface*> stack{&expr};
	while (!stack.empty())
	{
		const GlExprInterface* node = stack.back();
		stack.pop_back();
		const auto* leaf = cpuSide<ArrayBase>(node);
		if (leaf && leaf->isRuntimeTyped())
			leaves.push_back(node);
		const std::vector<const GlExprInterface*> children = node->children();
		// Pushed in reverse so that the leftmost child is popped first. Visited nodes are not
		// marked, so a leaf reached by two paths is listed twice.
		stack.insert(stack.end(), children.rbegin(), children.rend());
	}
	return leaves;
}
}
