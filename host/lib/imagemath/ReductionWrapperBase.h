#pragma once

#include "host/lib/data/Selection.h"
#include "host/lib/imagemath/GlExprInterface.h"
#include "host/lib/imagemath/ImgOpsBase.h"

#include <Eigen/Core>

#include <vector>

namespace Kestrion::ImageMath::internal
{
/// Optional voxel positions a GPU reduction may be limited to.
using PositionList = std::vector<Eigen::Vector4i>;

/// CPU base of sum reductions. A reduction is no expression node: it cannot be an operand.
class ReductionWrapperBase
{
public:
	virtual ~ReductionWrapperBase();

	virtual GlExprInterface* operand() = 0;
	virtual const GlExprInterface* operand() const = 0;
	virtual const ImgOps::BinaryImgOpGl* op() const = 0;
	/// One sum per channel of the operand.
	virtual Eigen::VectorXd eval(const PositionList* positions) const = 0;

	const Selection& selection() const { return m_selection; }

protected:
	explicit ReductionWrapperBase(const Selection& selection)
		: m_selection(selection)
	{
	}
	ReductionWrapperBase(const ReductionWrapperBase&) = default;

private:
	Selection m_selection;
};

class ReductionWrapperGlBase
{
public:
	virtual ~ReductionWrapperGlBase();

protected:
	ReductionWrapperGlBase() = default;
	ReductionWrapperGlBase(const ReductionWrapperGlBase&) = default;
};

/// GLSL side of sum reductions: the GPU sum of the operand.
class ReductionWrapperGl : public ReductionWrapperGlBase
{
protected:
	ReductionWrapperGl() = default;
	ReductionWrapperGl(const ReductionWrapperGl&) = default;

	/// Sums the operand per channel on the GPU into `result`. False, with `result` untouched,
	/// when the GPU does not take the work; the caller then sums on the CPU.
	bool reduceGl(Eigen::VectorXd& result, const PositionList* positions) const;
};
}
