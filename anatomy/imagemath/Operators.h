/*
 * Expression nodes that apply a functor to one or two operands, element by element. Building a
 * node computes no pixels: it copies the operands and fixes the result pixel type. For the CPU,
 * `toTyped` rebuilds the tree over typed operands, `checkCpu` passes the grid down to the leaves,
 * and `evalAt` then evaluates the operands at the same position and combines them in double. For
 * the GPU, the nodes expose their operands and functor through the base interfaces. Products can
 * also describe a whole slice as a polynomial in x and y.
 */
#pragma once

#include "anatomy/imagemath/CpuEvaluation.h"
#include "anatomy/imagemath/ImgOps.h"
#include "host/lib/imagemath/OperatorBases.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Kestrion::ImageMath::internal
{
/// See `Scalar::setComparisonBound`; nothing for other operands.
template <typename E>
inline auto setComparisonBound(const E& e, GL::Program& program, const std::string& prefix, int)
	-> decltype(e.setComparisonBound(program, prefix), void())
{
	e.setComparisonBound(program, prefix);
}
// Callers pass the int 0, which matches the overload above exactly and this one only after a
// conversion. This one is therefore chosen just when the operand has no such member.
template <typename E>
inline void setComparisonBound(const E&, GL::Program&, const std::string&, long)
{
}

/// Two operands and a functor. The result pixel type is fixed at construction: unsigned char
/// for comparisons, double when both operands have a static element type, otherwise the left
/// operand's pixel type. A copy works it out again.
template <typename Op, typename L, typename R>
class BinaryOpTpl final
	: public ExprBaseTpl<BinaryOpTpl<Op, L, R>>
	, public BinaryOpBase
	, public BinaryOpGl
{
public:
	// A comparison has a fixed result type even over untyped operands, which is why it counts as
	// typed on its own.
	static constexpr bool typed = Op::isComparison || (L::typed && R::typed);
	static constexpr bool cpuReady = L::cpuReady && R::cpuReady;
	static constexpr bool linearOnly = L::linearOnly && R::linearOnly;
	/// A product of two polynomials over a slice is one (see `Scalar::sliceDegree`).
	static constexpr int sliceDegree =
		std::is_same_v<Op, ImgOps::mult> && L::sliceDegree >= 0 && R::sliceDegree >= 0 ? L::sliceDegree + R::sliceDegree : -1;
	template <typename T>
	using Typed = BinaryOpTpl<Op, typename L::template Typed<T>, typename R::template Typed<T>>;

	BinaryOpTpl(const L& lhs, const R& rhs, const Op& op = Op())
		: BinaryOpBase(resultType(lhs))
		, m_lhs(lhs)
		, m_rhs(rhs)
		, m_op(op)
	{
	}
	BinaryOpTpl(const BinaryOpTpl& other)
		: BinaryOpTpl(other.m_lhs, other.m_rhs, other.m_op)
	{
	}
	BinaryOpTpl& operator=(const BinaryOpTpl&) = delete;

	int numImages() const override { return std::max(m_lhs.numImages(), m_rhs.numImages()); }
	// The lower of the two strategies wins, so an operand confined to the CPU confines the whole
	// node.
	int deviceStrategy() const override { return std::min(m_lhs.deviceStrategy(), m_rhs.deviceStrategy()); }

	const GlExprInterface* lhs() const override { return &m_lhs; }
	GlExprInterface* lhs() override { return &m_lhs; }
	const GlExprInterface* rhs() const override { return &m_rhs; }
	GlExprInterface* rhs() override { return &m_rhs; }
	const ImgOps::BinaryImgOpGl* op() const override { return &m_op; }
	int setArguments(GL::Program& program, const std::vector<int>& units, const std::string& prefix) const override
	{
		// The base sets the operands' arguments first; a comparison then lets its right operand,
		// the threshold, set its bound. The returned count is the base's and does not include that
		// step.
		const int count = BinaryOpGl::setArguments(program, units, prefix);
		if constexpr (Op::isComparison)
			internal::setComparisonBound(m_rhs, program, prefix, 0);
		return count;
	}

	const L& left() const { return m_lhs; }
	const R& right() const { return m_rhs; }

	template <typename T>
	Typed<T> toTyped() const
	{
		return Typed<T>(m_lhs.template toTyped<T>(), m_rhs.template toTyped<T>(), m_op);
	}
	/// The node over frame i of the image sets below it.
	auto frameCopy(int frame) const
	{
		// The operands' frame copies may have other types than L and R, so the node type is
		// deduced from them.
		auto l = m_lhs.frameCopy(frame);
		auto r = m_rhs.frameCopy(frame);
		return BinaryOpTpl<Op, decltype(l), decltype(r)>(l, r, m_op);
	}

	template <bool Mapped = true, bool Unit = false>
	auto evalAt(Pos p) const
	{
		// Both operands receive the same position, so they must share the grid's channel layout.
		// Comparisons return bool, which a surrounding product converts to 0.0 or 1.0.
		return Op::apply(m_lhs.template evalAt<Mapped, Unit>(p), m_rhs.template evalAt<Mapped, Unit>(p));
	}
	void prefetchVoxel(std::uint64_t v) const
	{
		// The qualified name is needed: unqualified, the call would find this member and not the
		// free function, which does nothing for operands without image memory.
		internal::prefetchVoxel(m_lhs, v, 0);
		internal::prefetchVoxel(m_rhs, v, 0);
	}
	void slicePolynomial(int z, int c, double* coefficients) const
	{
		static_assert(sliceDegree >= 0, "a polynomial over slices");
		// Sized by each operand's degree: two factors of degree 1 take 4 coefficients each, and
		// their product of degree 2 fills 9 in the caller's buffer.
		double l[slicePolynomialSize(L::sliceDegree)];
		double r[slicePolynomialSize(R::sliceDegree)];
		m_lhs.slicePolynomial(z, c, l);
		m_rhs.slicePolynomial(z, c, r);
		multiplySlicePolynomials(l, L::sliceDegree, r, R::sliceDegree, coefficients);
	}
	bool sameChannels(int a, int b) const { return m_lhs.sameChannels(a, b) && m_rhs.sameChannels(a, b); }
	// One operand without unit stride is enough to refuse it, since `evalAt` hands the same `Unit`
	// flag to both.
	bool unitStride(int c) const { return m_lhs.unitStride(c) && m_rhs.unitStride(c); }
	void checkCpu(CpuCheck& check, const ReadGrid& grid) const
	{
		// The right operand is checked even if the left one failed, so that an unreadable leaf
		// there is still reported.
		m_lhs.checkCpu(check, grid);
		m_rhs.checkCpu(check, grid);
	}

private:
	static PixelType resultType(const L& lhs)
	{
		// The comparison case comes first because it holds whatever the operands are. Only the
		// last case depends on the operand's run-time descriptor.
		if constexpr (Op::isComparison)
			return PixelType::UnsignedByte;
		else if constexpr (L::typed && R::typed)
			return PixelType::Double;
		else
			return lhs.imgDesc().pixelType();
	}

	L m_lhs;
	R m_rhs;
	Op m_op;
};

/// One operand and a functor. The result pixel type is double when the operand has a static
/// element type, otherwise the operand's; a copy keeps the stored one.
template <typename Op, typename E>
class UnaryOpTpl final
	: public ExprBaseTpl<UnaryOpTpl<Op, E>>
	, public UnaryOpBase
	, public UnaryOpGl
{
public:
	static constexpr bool typed = E::typed;
	static constexpr bool cpuReady = E::cpuReady;
	static constexpr bool linearOnly = E::linearOnly;
	// No functor is treated as preserving polynomials, not even negation, so a product containing
	// a unary node has degree -1 as well.
	static constexpr int sliceDegree = -1;
	template <typename T>
	using Typed = UnaryOpTpl<Op, typename E::template Typed<T>>;

	explicit UnaryOpTpl(const E& operand, const Op& op = Op())
		: UnaryOpBase(resultType(operand))
		, m_operand(operand)
		, m_op(op)
	{
	}
	// Unlike the binary node, copying does not consult the operand's descriptor again.
	UnaryOpTpl(const UnaryOpTpl&) = default;
	UnaryOpTpl& operator=(const UnaryOpTpl&) = delete;

	int numImages() const override { return m_operand.numImages(); }
	int deviceStrategy() const override { return m_operand.deviceStrategy(); }

	GlExprInterface* operand() override { return &m_operand; }
	const GlExprInterface* operand() const override { return &m_operand; }
	const ImgOps::UnaryImgOpGl* op() const override { return &m_op; }

	const E& argument() const { return m_operand; }

	template <typename T>
	Typed<T> toTyped() const
	{
		return Typed<T>(m_operand.template toTyped<T>(), m_op);
	}
	auto frameCopy(int frame) const
	{
		// Goes through the constructor, so the pixel type is worked out from the single-frame
		// operand.
		auto e = m_operand.frameCopy(frame);
		return UnaryOpTpl<Op, decltype(e)>(e, m_op);
	}

	template <bool Mapped = true, bool Unit = false>
	double evalAt(Pos p) const
	{
		return Op::apply(m_operand.template evalAt<Mapped, Unit>(p));
	}
	void prefetchVoxel(std::uint64_t v) const { internal::prefetchVoxel(m_operand, v, 0); }
	bool sameChannels(int a, int b) const { return m_operand.sameChannels(a, b); }
	bool unitStride(int c) const { return m_operand.unitStride(c); }
	void checkCpu(CpuCheck& check, const ReadGrid& grid) const { m_operand.checkCpu(check, grid); }

private:
	static PixelType resultType(const E& operand)
	{
		// Decided from the stored operand's static type, so an untyped node and its typed form can
		// report different pixel types.
		if constexpr (E::typed)
			return PixelType::Double;
		else
			return operand.imgDesc().pixelType();
	}

	E m_operand;
	Op m_op;
};
}
