/*
 * Builds the GLSL text and some image descriptors of the operator nodes. A GLSL part casts across
 * to the CPU side of its own object to reach operands and functor, then joins the operands' texts,
 * which are built the same way further down. Names are assigned at most once, by the outermost
 * call; operands are evaluated with `false` and rely on the names already stored.
 */
#include "host/lib/imagemath/OperatorBases.h"

#include "host/lib/imagemath/CombineImageDescriptors.h"

namespace Kestrion::ImageMath::internal
{
namespace
{
// The reference cast throws std::bad_cast for a node of another kind, where cpuSide gives null.
template <typename Base>
const Base& cpu(const GlExprInterface& gl)
{
	return dynamic_cast<const Base&>(*gl.exprInterface());
}

template <typename Base>
Base& cpu(GlExprInterface& gl)
{
	return dynamic_cast<Base&>(*gl.exprInterface());
}

ImageDescriptor descriptorOf(const GlExprInterface* gl)
{
	return gl->exprInterface()->imgDesc();
}

// The vec4 constructor brings scalars, bvec4 comparisons and vec4 values to one type and also
// brackets the text, so a swizzle can follow it directly.
std::string operandText(const GlExprInterface* gl)
{
	return vec4Text(gl->evalString(false));
}

char channelLetter(std::size_t channel)
{
	static const char letters[] = {'x', 'y', 'z', 'w'};
	// A vec4 has no component past w, so higher channels fall back to x; a negative index cast to
	// size_t ends there too.
	return channel < 4 ? letters[channel] : 'x';
}

// Must run before any operand text is built, as that text embeds the names. Another pass from a
// lower node would restart the counters and could change names already written into the text.
void nameFirst(const GlExprInterface& node, bool assignNames)
{
	if (assignNames)
		tagAndAssignNamesHelper(node, {});
}
}

ImageDescriptor BinaryOpBase::imgDesc() const
{
	return combineImageDescriptors({descriptorOf(lhs()), descriptorOf(rhs())}, false, m_pixelType);
}

std::string BinaryOpGl::evalString(bool assignNames) const
{
	nameFirst(*this, assignNames);
	const auto& node = cpu<BinaryOpBase>(*this);
	return node.op()->evalString(operandText(node.lhs()), operandText(node.rhs()));
}

std::vector<const GlExprInterface*> BinaryOpGl::children() const
{
	const auto& node = cpu<BinaryOpBase>(*this);
	// The order matters beyond traversal: the left subtree is named first and so takes the lower
	// counter values.
	return {node.lhs(), node.rhs()};
}

std::vector<GlExprInterface*> BinaryOpGl::children()
{
	auto& node = cpu<BinaryOpBase>(*this);
	return {node.lhs(), node.rhs()};
}

ImageDescriptor UnaryOpBase::imgDesc() const
{
	ImageDescriptor result = descriptorOf(operand());
	result.setPixelType(m_pixelType);
	// The copied descriptor still carries the operand's shift and scale; the result gets the
	// identity instead.
	result.setShiftScale(0.0, 1.0);
	return result;
}

std::string UnaryOpGl::evalString(bool assignNames) const
{
	nameFirst(*this, assignNames);
	const auto& node = cpu<UnaryOpBase>(*this);
	return node.op()->evalString(operandText(node.operand()));
}

std::vector<const GlExprInterface*> UnaryOpGl::children() const
{
	return {cpu<UnaryOpBase>(*this).operand()};
}

std::vector<GlExprInterface*> UnaryOpGl::children()
{
	return {cpu<UnaryOpBase>(*this).operand()};
}

std::string SelectGl::evalString(bool assignNames) const
{
	nameFirst(*this, assignNames);
	const auto& node = cpu<SelectBase>(*this);
	// A comparison becomes 0.0 or 1.0 through vec4, so one test serves both comparisons and
	// numeric conditions. Only x decides, and it decides for all four channels together.
	return "(" + operandText(node.condition()) + ".x != 0.0 ? " + operandText(node.lhs()) + " : " +
		   operandText(node.rhs()) + ")";
}

std::vector<const GlExprInterface*> SelectGl::children() const
{
	const auto& node = cpu<SelectBase>(*this);
	return {node.condition(), node.lhs(), node.rhs()};
}

std::vector<GlExprInterface*> SelectGl::children()
{
	auto& node = cpu<SelectBase>(*this);
	return {node.condition(), node.lhs(), node.rhs()};
}

std::vector<const GlExprInterface*> UnaryWrapperGl::children() const
{
	return {wrapper().operand()};
}

std::vector<GlExprInterface*> UnaryWrapperGl::children()
{
	return {cpu<UnaryWrapperBase>(*this).operand()};
}

const UnaryWrapperBase& UnaryWrapperGl::wrapper() const
{
	return cpu<UnaryWrapperBase>(*this);
}

std::string CastWrapperGl::evalString(bool assignNames) const
{
	// The GPU computes in float whatever the cast asks for.
	nameFirst(*this, assignNames);
	return operandText(wrapper().operand());
}

std::string DeviceStrategyWrapperGl::evalString(bool assignNames) const
{
	nameFirst(*this, assignNames);
	// The text passes through without a vec4 wrapper, so a scalar or bvec4 operand keeps its GLSL
	// type here.
	return wrapper().operand()->evalString(false);
}

ImageDescriptor ChannelSwizzleViewBase::imgDesc() const
{
	ImageDescriptor result = descriptorOf(operand());
	result.setChannels(static_cast<int>(m_indices.size()));
	return result;
}

std::string ChannelSwizzleViewGl::evalString(bool assignNames) const
{
	nameFirst(*this, assignNames);
	const auto& node = cpu<ChannelSwizzleViewBase>(*this);
	// An empty view has to leave here, since back() below needs at least one letter.
	if (node.indices().empty())
		return "vec4(0.0)";
	std::string letters;
	for (std::size_t channel : node.indices())
		letters += channelLetter(channel);
	// GLSL values are vec4: a shorter view repeats its last channel in the unused components.
	while (letters.size() < 4)
		letters += letters.back();
	// Indices {2, 0} give "zx", padded to "zxxx"; a view of more than four channels shows only its
	// first four.
	return operandText(node.operand()) + "." + letters.substr(0, 4);
}

std::vector<const GlExprInterface*> ChannelSwizzleViewGl::children() const
{
	return {cpu<ChannelSwizzleViewBase>(*this).operand()};
}

std::vector<GlExprInterface*> ChannelSwizzleViewGl::children()
{
	return {cpu<ChannelSwizzleViewBase>(*this).operand()};
}

std::string CombineChannelsGl::evalString(bool assignNames) const
{
	nameFirst(*this, assignNames);
	const auto& node = cpu<CombineChannelsBase>(*this);
	const std::vector<const GlExprInterface*> inputs = node.operands();
	// Both lists are read with the same k, so `channel` must be at least as long as `from`.
	// Operands {0, 0, 1} with channels {0, 1, 0} yield vec4(vec4(a).xy, vec4(b).x, 0.0).
	const std::vector<int>& from = node.channelOperands();
	const std::vector<int>& channel = node.channelIndices();
	// Runs of channels of one operand become one swizzle: vec4(vec4(a).xyz, vec4(b).x).
	std::vector<std::string> parts;
	std::size_t used = 0;
	// The header has no increment because the inner loop moves k; it takes at least one step, as
	// from[k] equals `input` at its start.
	for (std::size_t k = 0; k < from.size() && used < 4;)
	{
		std::string letters;
		const int input = from[k];
		for (; k < from.size() && from[k] == input && used < 4; ++k, ++used)
			letters += channelLetter(static_cast<std::size_t>(channel[k]));
		// An operand number out of range contributes one zero per channel of its run, so the parts
		// still add up to `used` components.
		if (input >= 0 && static_cast<std::size_t>(input) < inputs.size())
			parts.push_back(operandText(inputs[static_cast<std::size_t>(input)]) + "." + letters);
		else
			parts.insert(parts.end(), letters.size(), "0.0");
	}
	// Fills up to exactly four components: GLSL rejects a vec4 built from two or three, and would
	// spread a single scalar over all of them.
	for (; used < 4; ++used)
		parts.push_back("0.0");
	std::string joined;
	for (const std::string& part : parts)
		joined += (joined.empty() ? "" : ", ") + part;
	return "vec4(" + joined + ")";
}

std::vector<const GlExprInterface*> CombineChannelsGl::children() const
{
	return cpu<CombineChannelsBase>(*this).operands();
}

std::vector<GlExprInterface*> CombineChannelsGl::children()
{
	return cpu<CombineChannelsBase>(*this).operands();
}
}
