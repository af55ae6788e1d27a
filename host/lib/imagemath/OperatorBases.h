#pragma once

#include "host/lib/imagemath/ExprInterface.h"
#include "host/lib/imagemath/GlExprInterface.h"
#include "host/lib/imagemath/ImgOpsBase.h"

#include <cstddef>
#include <type_traits>
#include <vector>

/// Non-template bases of the operator nodes. The CPU bases declare the accessors through which
/// the GLSL parts reach a node's operands and functor; the GLSL parts build their text from them.
namespace Kestrion::ImageMath::internal
{
/// Two operands and a functor; holds the result pixel type fixed at construction.
class BinaryOpBase : public ExprInterface
{
public:
	/// The grid of the operands with the stored result pixel type and the larger channel count.
	ImageDescriptor imgDesc() const override;
	PixelType resultPixelType() const { return m_pixelType; }

	virtual const GlExprInterface* lhs() const = 0;
	virtual GlExprInterface* lhs() = 0;
	virtual const GlExprInterface* rhs() const = 0;
	virtual GlExprInterface* rhs() = 0;
	virtual const ImgOps::BinaryImgOpGl* op() const = 0;

protected:
	explicit BinaryOpBase(PixelType resultType)
		: m_pixelType(resultType)
	{
	}
	BinaryOpBase(const BinaryOpBase&) = default;

private:
	PixelType m_pixelType;
};

class BinaryOpGl : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override;
	std::vector<const GlExprInterface*> children() const override;
	std::vector<GlExprInterface*> children() override;
};

/// One operand and a functor; holds the result pixel type fixed at construction.
class UnaryOpBase : public ExprInterface
{
public:
	/// The operand's descriptor with the stored result pixel type.
	ImageDescriptor imgDesc() const override;
	PixelType resultPixelType() const { return m_pixelType; }

	virtual GlExprInterface* operand() = 0;
	virtual const GlExprInterface* operand() const = 0;
	virtual const ImgOps::UnaryImgOpGl* op() const = 0;

protected:
	explicit UnaryOpBase(PixelType resultType)
		: m_pixelType(resultType)
	{
	}
	UnaryOpBase(const UnaryOpBase&) = default;

private:
	PixelType m_pixelType;
};

class UnaryOpGl : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override;
	std::vector<const GlExprInterface*> children() const override;
	std::vector<GlExprInterface*> children() override;
};

/// Per voxel: the value where the condition (channel 0 of the voxel) holds, else the other.
class SelectBase : public ExprInterface
{
public:
	/// The value where the condition holds.
	virtual const GlExprInterface* lhs() const = 0;
	virtual GlExprInterface* lhs() = 0;
	/// The value elsewhere.
	virtual const GlExprInterface* rhs() const = 0;
	virtual GlExprInterface* rhs() = 0;
	virtual const GlExprInterface* condition() const = 0;
	virtual GlExprInterface* condition() = 0;

protected:
	SelectBase() = default;
	SelectBase(const SelectBase&) = default;
};

class SelectGl : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override;
	std::vector<const GlExprInterface*> children() const override;
	std::vector<GlExprInterface*> children() override;
};

/// A node that passes one operand on, changing its type or its device strategy only.
class UnaryWrapperBase : public ExprInterface
{
public:
	virtual GlExprInterface* operand() = 0;
	virtual const GlExprInterface* operand() const = 0;

protected:
	UnaryWrapperBase() = default;
	UnaryWrapperBase(const UnaryWrapperBase&) = default;
};

/// Shared GLSL part of the one-operand wrappers.
class UnaryWrapperGl : public GlExprInterface
{
public:
	std::vector<const GlExprInterface*> children() const override;
	std::vector<GlExprInterface*> children() override;

protected:
	const UnaryWrapperBase& wrapper() const;
};

class CastWrapperGl : public UnaryWrapperGl
{
public:
	/// Element types a value may be cast to.
	enum class CastType : int
	{
		Float,
		Double
	};

	template <typename T>
	static constexpr CastType castType()
	{
		static_assert(std::is_floating_point_v<T>, "values are cast to float or double only");
		return std::is_same_v<T, float> ? CastType::Float : CastType::Double;
	}

	explicit CastWrapperGl(CastType type)
		: m_castType(type)
	{
	}
	CastType type() const { return m_castType; }
	std::string evalString(bool assignNames) const override;

private:
	CastType m_castType;
};

class DeviceStrategyWrapperGl : public UnaryWrapperGl
{
public:
	std::string evalString(bool assignNames) const override;
};

/// A view of the operand's channels: output channel k shows channel `indices()[k]`.
class ChannelSwizzleViewBase : public ExprInterface
{
public:
	/// The operand's descriptor with one channel per index.
	ImageDescriptor imgDesc() const override;
	const std::vector<std::size_t>& indices() const { return m_indices; }

	virtual const GlExprInterface* operand() const = 0;
	virtual GlExprInterface* operand() = 0;

protected:
	explicit ChannelSwizzleViewBase(const std::vector<std::size_t>& indices)
		: m_indices(indices)
	{
	}
	ChannelSwizzleViewBase(const ChannelSwizzleViewBase&) = default;

private:
	std::vector<std::size_t> m_indices;
};

class ChannelSwizzleViewGl : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override;
	std::vector<const GlExprInterface*> children() const override;
	std::vector<GlExprInterface*> children() override;
};

/// The channels of two operands one after the other.
class CombineChannelsBase : public ExprInterface
{
public:
	/// Both operands, the first one first; a new list per call.
	virtual std::vector<GlExprInterface*> operands() = 0;
	virtual std::vector<const GlExprInterface*> operands() const = 0;
	/// Per output channel: the operand it comes from and that operand's channel.
	virtual const std::vector<int>& channelOperands() const = 0;
	virtual const std::vector<int>& channelIndices() const = 0;

protected:
	CombineChannelsBase() = default;
	CombineChannelsBase(const CombineChannelsBase&) = default;
};

class CombineChannelsGl : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override;
	std::vector<const GlExprInterface*> children() const override;
	std::vector<GlExprInterface*> children() override;
};
}
