#pragma once

#include <string>

/// Operation functors of expression nodes: stateless objects whose virtual operation is the
/// GLSL text of the operation; the CPU value is a static `apply` of each functor.
namespace Kestrion::ImageMath::ImgOps
{
/// GLSL side of a two-operand functor.
class BinaryImgOpGl
{
public:
	BinaryImgOpGl() = default;
	BinaryImgOpGl(const BinaryImgOpGl&) = default;
	BinaryImgOpGl& operator=(const BinaryImgOpGl&) = default;
	virtual ~BinaryImgOpGl();

	/// The operation applied to the GLSL texts of the left and right operand.
	virtual std::string evalString(const std::string& a, const std::string& b) const = 0;
};

/// GLSL side of a one-operand functor.
class UnaryImgOpGl
{
public:
	UnaryImgOpGl() = default;
	UnaryImgOpGl(const UnaryImgOpGl&) = default;
	UnaryImgOpGl& operator=(const UnaryImgOpGl&) = default;
	virtual ~UnaryImgOpGl();

	virtual std::string evalString(const std::string& a) const = 0;
};

/// a + b; also the functor of sum reductions.
struct add : BinaryImgOpGl
{
	static constexpr bool isComparison = false;
	static double apply(double a, double b) { return a + b; }
	std::string evalString(const std::string& a, const std::string& b) const override;
};
}
