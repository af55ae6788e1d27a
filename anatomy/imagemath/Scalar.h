#pragma once

#include "anatomy/imagemath/CpuEvaluation.h"
#include "host/core/String.h"
#include "host/gl/Program.h"
#include "host/lib/imagemath/ExprInterface.h"
#include "host/lib/imagemath/GlExprInterface.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <typeindex>

namespace Kestrion::ImageMath
{
namespace internal
{
/// GLSL type word and name stem of each scalar value type.
template <typename T>
struct ScalarGlType;
template <>
struct ScalarGlType<float>
{
	static constexpr const char* word = "float";
	static constexpr const char* stem = "scalarfloat";
};
/// The GPU computes in float; double scalars are declared float.
template <>
struct ScalarGlType<double>
{
	static constexpr const char* word = "float";
	static constexpr const char* stem = "scalardouble";
};
template <>
struct ScalarGlType<int>
{
	static constexpr const char* word = "int";
	static constexpr const char* stem = "scalarint";
};

/// GLSL side of a constant: one uniform, named per naming pass. A scalar met again in the same
/// pass (same value address) shares the uniform of the first one and declares nothing.
template <typename S>
class ScalarGl : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override
	{
		if (assignNames)
			tagAndAssignNamesHelper(*this, {});
		return m_variableName;
	}
	void tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const override
	{
		m_namingPrefix = prefix;
		m_declaresUniform = claimName(tags, counters, TaggingIndex{&static_cast<const S&>(*this).valueRef(), std::nullopt},
			std::type_index(typeid(S)), ScalarGlType<typename S::ValueType>::stem, prefix, m_variableName);
	}
	void getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const override
	{
		if (m_declaresUniform)
			out += std::string("uniform ") + ScalarGlType<typename S::ValueType>::word + " " + m_variableName + ";\n";
	}
	void getVariableDefinitionList(std::string&, const std::vector<int>&, const std::string&) const override {}
	/// Sets the uniform under `prefix` (see `uniformName`): 1, or 0 when this scalar declares none.
	int setArguments(GL::Program& program, const std::vector<int>&, const std::string& prefix) const override
	{
		if (!m_declaresUniform)
			return 0;
		program.setArgument<typename S::ValueType>(uniformName(prefix).c_str(), static_cast<const S&>(*this).value());
		return 1;
	}
	std::vector<const GlExprInterface*> children() const override { return {}; }
	std::vector<GlExprInterface*> children() override { return {}; }

	const std::string& variableName() const { return m_variableName; }
	const std::string& namingPrefix() const { return m_namingPrefix; }
	bool declaresUniform() const { return m_declaresUniform; }
	/// The uniform's name in a program fed under `prefix`: the stored name re-prefixed.
	std::string uniformName(const std::string& prefix) const;

private:
	mutable std::string m_variableName = "uninitialized";
	mutable std::string m_namingPrefix;
	mutable bool m_declaresUniform = false;
};
}

/// A constant leaf. Copies keep the GLSL naming state.
template <typename T>
class Scalar final
	: public ExprBaseTpl<Scalar<T>>
	, public ExprInterface
	, public internal::ScalarGl<Scalar<T>>
{
public:
	using ValueType = T;
	static constexpr bool typed = true;
	static constexpr bool cpuReady = true;
	static constexpr bool linearOnly = true;
	/// Over a slice of any grid the value is a polynomial in x and y of this degree
	/// (`slicePolynomial`, laid out as `internal::slicePolynomialSize` says).
	static constexpr int sliceDegree = 0;
	template <typename U>
	using Typed = Scalar;

	explicit Scalar(T value)
		: m_value(value)
	{
	}
	Scalar(const Scalar&) = default;
	Scalar& operator=(const Scalar&) = delete;

	T value() const { return m_value; }
	const T& valueRef() const { return m_value; }

	/// One voxel, one channel, of T's pixel type.
	ImageDescriptor imgDesc() const override { return ImageDescriptor(Utils::imageTypeId<T>(), 1, 1, 1, 1); }
	int numImages() const override { return 0; }
	int deviceStrategy() const override { return GpuIfTargetHasGl; }

	template <typename U>
	Scalar toTyped() const
	{
		return *this;
	}
	Scalar frameCopy(int) const { return *this; }

	template <bool Mapped = true, bool Unit = false>
	T evalAt(internal::Pos) const
	{
		return m_value;
	}
	void slicePolynomial(int, int, double* coefficients) const { coefficients[0] = static_cast<double>(m_value); }
	/// Feeds the uniform of a scalar that a comparison reads on its right as the largest float
	/// not above the value: a float is greater than that bound exactly where it is greater than
	/// the value itself, so the GPU keeps and drops the voxels the CPU does, which compares in
	/// double. The nearest float may lie above the value and flip the voxels equal to it.
	void setComparisonBound(GL::Program& program, const std::string& prefix) const
	{
		if constexpr (std::is_same_v<T, double>)
		{
			if (!this->declaresUniform())
				return;
			// Infinities are floats and bound themselves.
			constexpr double largest = std::numeric_limits<float>::max();
			float bound = m_value > largest && !std::isinf(m_value) ? std::numeric_limits<float>::max()
											: (m_value < -largest ? -std::numeric_limits<float>::infinity() : static_cast<float>(m_value));
			if (static_cast<double>(bound) > m_value)
				bound = std::nextafter(bound, -std::numeric_limits<float>::infinity());
			program.setArgument<float>(this->uniformName(prefix).c_str(), bound);
		}
	}
	bool sameChannels(int, int) const { return true; }
	bool unitStride(int) const { return true; }
	void checkCpu(internal::CpuCheck&, const internal::ReadGrid&) const {}

private:
	T m_value;
};

template <typename S>
std::string internal::ScalarGl<S>::uniformName(const std::string& prefix) const
{
	if (m_namingPrefix.empty())
		return prefix + m_variableName;
	return String::replaceAllCopy(m_variableName, m_namingPrefix, prefix);
}
}
