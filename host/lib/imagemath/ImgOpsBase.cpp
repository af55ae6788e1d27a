/*
 * Gives the sum functor its GLSL text, parenthesising each operand but not the sum.
 */
#include "host/lib/imagemath/ImgOpsBase.h"

namespace Kestrion::ImageMath::ImgOps
{
BinaryImgOpGl::~BinaryImgOpGl() = default;
UnaryImgOpGl::~UnaryImgOpGl() = default;

std::string add::evalString(const std::string& a, const std::string& b) const
{
	return "(" + a + ")+(" + b + ")";
}
}
