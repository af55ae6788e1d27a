/*
 * Samples an image leaf at positions transformed by a matrix, which reaches the shader as a mat4
 * uniform. The naming pass decides both the uniform's name and whether this node declares it; the
 * declaration, the sampling text and the uniform setting all read that state, so naming must come
 * before them.
 */
#include "host/lib/imagemath/ResampleBase.h"

#include "host/gl/Program.h"
#include "host/lib/imagemath/ArrayBase.h"

#include <typeindex>

namespace Kestrion::ImageMath::internal
{
namespace
{
const ResampleBase& node(const GlExprInterface& gl)
{
	return dynamic_cast<const ResampleBase&>(*gl.exprInterface());
}
}

// Until a naming pass has run, the cleared flag keeps the node from declaring or setting a uniform
// under the placeholder name.
void ResampleGl::init()
{
	m_variableName = "uninitialized";
	m_declaresUniform = false;
}

std::string ResampleGl::evalString(bool assignNames) const
{
	if (assignNames)
		tagAndAssignNamesHelper(*this, {});
	const GlExprInterface* operand = node(*this).operand();
	// The appended 1.0 makes the voxel index homogeneous, so that the matrix's translation takes
	// effect; .xyz then drops the fourth component.
	if (const auto* leaf = dynamic_cast<const ArrayGlBase*>(operand))
		return leaf->sampleText("(" + m_variableName + " * vec4(vec3(im_voxel), 1.0)).xyz");
	// Only image leaves can be sampled elsewhere; the GPU evaluator declines other operands.
	return operand->evalString(false);
}

void ResampleGl::tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const
{
	const std::type_index type(typeid(ResampleGl));
	// The node's own address is the key, so two resample nodes get separate matrices even over the
	// same image.
	m_declaresUniform = claimName(tags, counters, TaggingIndex{this, type}, type, "resample", prefix, m_variableName);
	GlExprInterface::tagAndAssignNames(tags, counters, prefix);
}

void ResampleGl::getUniformDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const
{
	if (m_declaresUniform)
		out += "uniform mat4 " + m_variableName + ";\n";
	GlExprInterface::getUniformDefinitionList(out, units, prefix);
}

int ResampleGl::setArguments(GL::Program& program, const std::vector<int>& units, const std::string& prefix) const
{
	int count = GlExprInterface::setArguments(program, units, prefix);
	const MatrixList& matrices = node(*this).targetToSourcePixel();
	// Only the first matrix is used; with an empty list the uniform is not set and adds nothing to
	// the count.
	if (m_declaresUniform && !matrices.empty())
		count += program.setArgument(m_variableName.c_str(), matrices.front()) ? 1 : 0;
	return count;
}

std::vector<const GlExprInterface*> ResampleGl::children() const
{
	return {node(*this).operand()};
}

std::vector<GlExprInterface*> ResampleGl::children()
{
	return {dynamic_cast<ResampleBase&>(*exprInterface()).operand()};
}
}
