#pragma once

#include "host/lib/image/Deformation.h"

#include <Eigen/Core>

#include <memory>

namespace Kestrion
{
class ImageDescriptor;
class SharedImage;

/// A dense deformation: a displacement field on a regular grid, filled and read on the GPU.
///
/// The field is a three-channel single-precision image (x, y, z of the displacement in world
/// units at each grid point); its matrix places the grid in the world like any image's. The
/// deformation moves a world point p to p + displacement(p).
class GlDenseDeformation : public Deformation
{
public:
	/// A zero field on the grid of `grid` (dimensions and spacing; pixel type and channels
	/// become float and 3 whatever the descriptor holds).
	explicit GlDenseDeformation(const ImageDescriptor& grid);
	~GlDenseDeformation() override;

	SharedImage& displacementField() { return *m_field; }
	const SharedImage& displacementField() const { return *m_field; }

	/// The displacement at a world point, interpolated trilinearly between grid points and held
	/// at the border value outside the grid. Reads the field back from the GPU when it was
	/// written there; zero when the field cannot be read or the point has no position in the grid.
	Eigen::Vector3d displacement(const Eigen::Vector3d& world) const;

private:
	std::shared_ptr<SharedImage> m_field;
};
}
