#pragma once

#include "host/lib/imagemath/ImgOpsBase.h"

#include <cmath>
#include <string>

/// The module's operation functors: the CPU value in double (`apply`) and the GLSL text.
namespace Kestrion::ImageMath::ImgOps
{
/// a > b; false when either is NaN.
struct greater : BinaryImgOpGl
{
	static constexpr bool isComparison = true;
	static bool apply(double a, double b) { return a > b; }
	std::string evalString(const std::string& a, const std::string& b) const override
	{
		return "greaterThan((" + a + "), (" + b + "))";
	}
};

/// a ≤ b; false when either is NaN.
struct lessEqual : BinaryImgOpGl
{
	static constexpr bool isComparison = true;
	static bool apply(double a, double b) { return a <= b; }
	std::string evalString(const std::string& a, const std::string& b) const override
	{
		return "lessThanEqual((" + a + "), (" + b + "))";
	}
};

/// b when b < a, else a: the left operand when they are equal or either is NaN. The GLSL text
/// spells the comparison out, since GLSL's min may return the operand that is not NaN.
struct min : BinaryImgOpGl
{
	static constexpr bool isComparison = false;
	static double apply(double a, double b) { return b < a ? b : a; }
	std::string evalString(const std::string& a, const std::string& b) const override
	{
		return "mix(mix(min((" + a + "), (" + b + ")), (" + a + "), isnan(" + b + ")), (" + a + "), isnan(" + a + "))";
	}
};

/// b when a < b, else a: the left operand when they are equal or either is NaN (see `min`).
struct max : BinaryImgOpGl
{
	static constexpr bool isComparison = false;
	static double apply(double a, double b) { return a < b ? b : a; }
	std::string evalString(const std::string& a, const std::string& b) const override
	{
		return "mix(mix(max((" + a + "), (" + b + ")), (" + a + "), isnan(" + b + ")), (" + a + "), isnan(" + a + "))";
	}
};

struct mult : BinaryImgOpGl
{
	static constexpr bool isComparison = false;
	static double apply(double a, double b) { return a * b; }
	std::string evalString(const std::string& a, const std::string& b) const override
	{
		return "(" + a + ")*(" + b + ")";
	}
};

struct minus : BinaryImgOpGl
{
	static constexpr bool isComparison = false;
	static double apply(double a, double b) { return a - b; }
	std::string evalString(const std::string& a, const std::string& b) const override
	{
		return "(" + a + ")-(" + b + ")";
	}
};

/// IEEE division: a zero divisor gives an infinity or NaN.
struct divide : BinaryImgOpGl
{
	static constexpr bool isComparison = false;
	static double apply(double a, double b) { return a / b; }
	std::string evalString(const std::string& a, const std::string& b) const override
	{
		return "(" + a + ")/(" + b + ")";
	}
};

/// −a when a < 0, else a: NaN and −0.0 pass unchanged.
struct abs : UnaryImgOpGl
{
	static double apply(double a) { return a < 0.0 ? -a : a; }
	std::string evalString(const std::string& a) const override { return "abs(" + a + ")"; }
};

/// −1 below zero, +1 above, 0 for ±0 and NaN.
struct sign : UnaryImgOpGl
{
	static double apply(double a) { return a < 0.0 ? -1.0 : (a > 0.0 ? 1.0 : 0.0); }
	std::string evalString(const std::string& a) const override { return "sign(" + a + ")"; }
};

struct exp : UnaryImgOpGl
{
	static double apply(double a) { return std::exp(a); }
	std::string evalString(const std::string& a) const override { return "exp(" + a + ")"; }
};

/// −a; the sign flips for zero and NaN too.
struct unaryMinus : UnaryImgOpGl
{
	static double apply(double a) { return -a; }
	std::string evalString(const std::string& a) const override { return "-(" + a + ")"; }
};
}
