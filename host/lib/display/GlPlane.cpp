/*
 * Turns a plane into an object matrix and draws a filled, framed square under it. `setPlane` only
 * changes the matrix, while the vertices come from `corners` in local coordinates and are uploaded
 * in `draw`, so moving the plane costs no upload.
 */
#include "host/lib/display/GlPlane.h"

#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlView.h"

#include <Eigen/Geometry>

namespace Kestrion
{
GlPlane::GlPlane() = default;
GlPlane::~GlPlane() = default;

void GlPlane::setPlane(const Geometry::Plane& plane)
{
	// Stored before the check, so `plane()` can return an invalid plane while the square stays at
	// its last valid place.
	m_plane = plane;
	if (!plane.isValid())
		return;
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// The shortest rotation that takes local z to the normal, which also settles how the square is
	// turned within the plane. For a normal along +x, local x ends up along -z.
	m.block<3, 3>(0, 0) = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), plane.normal()).toRotationMatrix();
	m.block<3, 1>(0, 3) = plane.pointOnPlane();
	setMatrix(m);
}

std::vector<Eigen::Vector3d> GlPlane::corners() const
{
	const double h = 0.5 * m_size;
	return {Eigen::Vector3d(-h, -h, 0), Eigen::Vector3d(h, -h, 0), Eigen::Vector3d(h, h, 0), Eigen::Vector3d(-h, h, 0)};
}

Geometry::AlignedBox GlPlane::bounds() const
{
	Geometry::AlignedBox box;
	for (const Eigen::Vector3d& c : corners())
		box.addPoint(matrix().block<3, 3>(0, 0) * c + matrix().block<3, 1>(0, 3));
	return box;
}

void GlPlane::draw(const GlView& view)
{
	if (!visible() || !matrix().allFinite())
		return;
	// The square depends on the size alone; the matrix places it.
	if (!m_fill || m_uploadedSize != m_size)
	{
		const std::vector<Eigen::Vector3d> c = corners();
		std::vector<float> fill, frame;
		for (int i : {0, 1, 2, 0, 2, 3})
			for (int k = 0; k < 3; ++k)
				fill.push_back(static_cast<float>(c[static_cast<std::size_t>(i)][k]));
		// Corner 0 comes again at the end because a line strip does not close itself.
		for (int i : {0, 1, 2, 3, 0})
			for (int k = 0; k < 3; ++k)
				frame.push_back(static_cast<float>(c[static_cast<std::size_t>(i)][k]));
		if (!m_fill)
		{
			m_fill = std::make_unique<GL::VertexArray>();
			m_frame = std::make_unique<GL::VertexArray>();
		}
		m_fill->setAttribute(DisplayPrograms::PositionAttribute, fill, 3);
		m_frame->setAttribute(DisplayPrograms::PositionAttribute, frame, 3);
		m_uploadedSize = m_size;
	}
	const GL::ViewState state = view.viewState();
	const DisplayPrograms::DrawSettings settings = placedSettings();
	DisplayPrograms::Material unused;
	DisplayPrograms::drawSurface(state, settings, *m_fill, unused, unused, false);
	DisplayPrograms::drawLines(state, settings, *m_frame, GL::VertexArray::Primitive::LineStrip, lineWidth());
}
}
