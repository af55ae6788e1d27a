#pragma once

#include "host/lib/imagemath/ReductionWrapperBase.h"

namespace Kestrion::ImageMath::internal
{
/// The per-channel sum of an expression over every voxel of its grid, accumulated in double.
/// It is no expression node. The GPU is offered the sum first; the CPU sum runs on the typed
/// form of the expression for the element type of its first run-time typed image leaf.
///
/// `reduce` and `reduceCpu` are defined in ReductionImpl.h and instantiated where the module
/// sums, so that users of this header compile no voxel loops.
template <typename Op, typename E>
class ReductionWrapperTpl
	: public ReductionWrapperBase
	, public ReductionWrapperGl
{
public:
	ReductionWrapperTpl(const E& operand, const Op& op, const Selection& selection)
		: ReductionWrapperBase(selection)
		, m_operand(operand)
		, m_op(op)
		, m_selection(selection)
	{
	}
	ReductionWrapperTpl(const ReductionWrapperTpl&) = default;
	ReductionWrapperTpl& operator=(const ReductionWrapperTpl&) = delete;

	GlExprInterface* operand() override { return &m_operand; }
	const GlExprInterface* operand() const override { return &m_operand; }
	const ImgOps::BinaryImgOpGl* op() const override { return &m_op; }
	const E& expression() const { return m_operand; }

	/// One sum per channel of the operand's descriptor. Empty (with an error logged) when the
	/// operand cannot be summed on the CPU and the GPU declined.
	Eigen::VectorXd eval(const PositionList* positions) const override
	{
		if constexpr (E::cpuReady)
			return reduceCpu();
		else
			return reduce(positions);
	}
	/// GPU first, then the CPU sum of the typed form.
	Eigen::VectorXd reduce(const PositionList* positions) const;
	/// The CPU sum of a typed operand. With `retryInDouble`, a sum refused only because a leaf
	/// holds values of another element type sets it instead of logging the refusal.
	Eigen::VectorXd reduceCpu(bool* retryInDouble = nullptr) const;

private:
	template <bool Mapped>
	void sumVoxels(const ImageDescriptor& d, Eigen::VectorXd& result) const;
	/// The sums voxel by voxel, each term as the operand gives it.
	template <bool Mapped>
	void sumTerms(const ImageDescriptor& d, Eigen::VectorXd& result) const;

	E m_operand;
	Op m_op;
	Selection m_selection;
};
}
