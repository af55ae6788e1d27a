#include "host/lib/imagemath/ArrayBase.h"

#include <typeindex>

namespace Kestrion::ImageMath::internal
{
std::string ArrayGlBase::evalString(bool assignNames) const
{
	if (assignNames)
		tagAndAssignNamesHelper(*this, {});
	return fetchText("im_voxel");
}

void ArrayGlBase::tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const
{
	// One counter for every leaf type keeps the texture names of a pass unique.
	const std::type_index type(typeid(ArrayGlBase));
	m_declaresUniform = claimName(tags, counters, TaggingIndex{this, type}, type, "array", prefix, m_variableName);
}

void ArrayGlBase::getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const
{
	if (!m_declaresUniform)
		return;
	out += "uniform sampler3D " + m_variableName + ";\n";
	out += "uniform vec2 " + m_variableName + "_map;\n";
}

void ArrayGlBase::getVariableDefinitionList(std::string&, const std::vector<int>&, const std::string&) const
{
}

std::string ArrayGlBase::fetchText(const std::string& voxel) const
{
	return "(texelFetch(" + m_variableName + ", " + voxel + ", 0) * " + m_variableName + "_map.x + " + m_variableName +
		   "_map.y)";
}

std::string ArrayGlBase::sampleText(const std::string& pixel) const
{
	const ExprInterface* cpu = exprInterface();
	const auto* leaf = dynamic_cast<const ArrayBase*>(cpu);
	const std::string size = "textureSize(" + m_variableName + ", 0)";
	if (leaf && leaf->magFilter() == MagFilter::Linear)
		return "(texture(" + m_variableName + ", ((" + pixel + ") + 0.5) / vec3(" + size + ")) * " + m_variableName +
			   "_map.x + " + m_variableName + "_map.y)";
	// Rounding halves away from zero, like the CPU path.
	return fetchText("clamp(ivec3(sign(" + pixel + ") * floor(abs(" + pixel + ") + 0.5)), ivec3(0), " + size + " - 1)");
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
		stack.insert(stack.end(), children.rbegin(), children.rend());
	}
	return leaves;
}
}
