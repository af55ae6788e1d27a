#pragma once

#include "host/core/Plane.h"
#include "host/lib/display/GlAnnotation.h"

#include <memory>

namespace Kestrion
{
/// A square piece of a plane, `size` millimetres wide, centred on the origin of the object's
/// matrix in its local x-y plane, filled with the colour and framed by a line.
class GlPlane : public GlAnnotation
{
public:
	GlPlane();
	~GlPlane() override;

	/// Stores the plane and places the square on it: at the plane's point nearest to the world
	/// origin, its normal along the plane's. An invalid plane is stored and leaves the matrix.
	void setPlane(const Geometry::Plane& plane);
	const Geometry::Plane& plane() const { return m_plane; }
	void setSize(double size) { m_size = size; }
	double size() const { return m_size; }

	Geometry::AlignedBox bounds() const override;
	void draw(const GlView& view) override;
	std::string typeName() const override { return "GlPlane"; }

private:
	std::vector<Eigen::Vector3d> corners() const;

	Geometry::Plane m_plane;
	double m_size = 50.0;
	std::unique_ptr<GL::VertexArray> m_fill;
	std::unique_ptr<GL::VertexArray> m_frame;
	double m_uploadedSize = 0.0;
};
}
