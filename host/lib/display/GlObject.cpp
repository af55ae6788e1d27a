/*
 * Default bounds of a drawable: an empty box, and a sphere around whatever box a subclass reports.
 */
#include "host/lib/display/GlObject.h"

namespace Kestrion
{
GlObject::~GlObject() = default;

Geometry::AlignedBox GlObject::bounds() const
{
	return {};
}

std::pair<Eigen::Vector3d, double> GlObject::boundsSpherical() const
{
	const Geometry::AlignedBox box = bounds();
	if (box.isEmpty())
		return {Eigen::Vector3d::Zero(), 0.0};
	// Half the diagonal: sides 2, 4, 4 give radius 3.
	return {box.center(), 0.5 * box.extent().norm()};
}
}
