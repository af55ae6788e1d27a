#include "host/lib/display/GlDenseDeformation.h"

#include "host/lib/image/ImageDescriptor.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Kestrion
{
namespace
{
ImageDescriptor fieldDescriptor(const ImageDescriptor& grid)
{
	ImageDescriptor descriptor = grid;
	descriptor.setPixelType(PixelType::Float);
	descriptor.setChannels(3);
	// Displacements are millimetres as stored: an intensity mapping of the grid's image would
	// make every reader of original values see them shifted and scaled.
	descriptor.setShiftScale(0.0, 1.0);
	return descriptor;
}
}

GlDenseDeformation::GlDenseDeformation(const ImageDescriptor& grid)
	: m_field(std::make_shared<SharedImage>(fieldDescriptor(grid)))
{
}

GlDenseDeformation::~GlDenseDeformation() = default;

Eigen::Vector3d GlDenseDeformation::displacement(const Eigen::Vector3d& world) const
{
	const SharedImage& field = *m_field;
	const MemImage* memory = field.mem();
	const ImageDescriptor& d = field.descriptor();
	if (!memory || d.numberOfVoxels() == 0 || !world.allFinite())
		return Eigen::Vector3d::Zero();
	const Eigen::Vector3d image = (field.matrix() * world.homogeneous()).head<3>();
	const Eigen::Vector3d pixel = d.imageToPixel(image);
	// A far point can overflow on its way into the grid to infinities of both signs, which leave
	// no position at all: clamping that to the grid would give no index either.
	if (pixel.hasNaN())
		return Eigen::Vector3d::Zero();
	const float* values = static_cast<const float*>(memory->data());

	// Corner indices and weights per axis, clamped to the grid.
	int low[3];
	int high[3];
	double t[3];
	for (int a = 0; a < 3; ++a)
	{
		const int last = d.dimensions()[a] - 1;
		const double p = std::clamp(pixel[a], 0.0, static_cast<double>(last));
		low[a] = std::min(static_cast<int>(std::floor(p)), last);
		high[a] = std::min(low[a] + 1, last);
		t[a] = p - low[a];
	}
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	for (int corner = 0; corner < 8; ++corner)
	{
		const int x = corner & 1 ? high[0] : low[0];
		const int y = corner & 2 ? high[1] : low[1];
		const int z = corner & 4 ? high[2] : low[2];
		const double w = (corner & 1 ? t[0] : 1.0 - t[0]) * (corner & 2 ? t[1] : 1.0 - t[1]) * (corner & 4 ? t[2] : 1.0 - t[2]);
		const float* v = values + d.index(x, y, z);
		sum += w * Eigen::Vector3d(v[0], v[1], v[2]);
	}
	return sum;
}
}
