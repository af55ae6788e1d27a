#pragma once

#include "host/lib/image/ImageDescriptorWorld.h"
#include "host/lib/imagemath/ExprInterface.h"
#include "host/lib/imagemath/GlExprInterface.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <memory>
#include <vector>

namespace Kestrion
{
class Deformation;
}

namespace Kestrion::ImageMath::internal
{
using MatrixList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;
/// The 8-byte value that travels with each per-image deformation of a resampling node.
using DeformationValue = double;

/// CPU base of resampling nodes: the operand on its own grid (the source) evaluated on another
/// grid (the target), one pair of grids per image.
class ResampleBase : public ExprInterface
{
public:
	virtual const GlExprInterface* operand() const = 0;
	virtual GlExprInterface* operand() = 0;
	virtual const std::vector<ImageDescriptorWorld>& sourceDescriptors() const = 0;
	virtual const std::vector<ImageDescriptorWorld>& targetDescriptors() const = 0;
	virtual const std::vector<std::shared_ptr<Deformation>>& deformations() const = 0;
	virtual const std::vector<DeformationValue>& deformationValues() const = 0;
	/// Per image: target voxel index to source voxel index.
	virtual const MatrixList& targetToSourcePixel() const = 0;

protected:
	ResampleBase() = default;
	ResampleBase(const ResampleBase&) = default;
};

/// GLSL side of resampling: the uniform mat4 `resampleN` maps the target voxel to continuous
/// source pixel coordinates, at which the operand (an image leaf) is sampled.
class ResampleGl : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override;
	void tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const override;
	void getUniformDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const override;
	int setArguments(GL::Program& program, const std::vector<int>& units, const std::string& prefix) const override;
	std::vector<const GlExprInterface*> children() const override;
	std::vector<GlExprInterface*> children() override;

	const std::string& variableName() const { return m_variableName; }
	/// Called once the node's lists are complete: starts the GLSL side unnamed.
	void init();

protected:
	ResampleGl() = default;
	ResampleGl(const ResampleGl&)
		: GlExprInterface()
	{
	}

private:
	mutable std::string m_variableName = "uninitialized";
	mutable bool m_declaresUniform = false;
};
}
