/*
 * Cuts the mesh with the view's plane on the CPU and draws the resulting segments as lines. The
 * cut is recomputed and uploaded at each call; only the buffer object is kept between calls.
 */
#include "host/lib/display/GlMeshRendererContours.h"

#include "host/gl/VertexArray.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/MeshGl.h"
#include "host/lib/display/MeshPlaneContour.h"
#include "host/lib/mesh/Mesh.h"

namespace Kestrion
{
GlMeshRendererContours::GlMeshRendererContours() = default;
GlMeshRendererContours::~GlMeshRendererContours() = default;

void GlMeshRendererContours::render(const MeshGl& mesh, const DisplayOptions& options, const GL::ViewState& view, const void*)
{
	render(mesh, mesh.mesh().matrixToWorld(), options, view);
}

void GlMeshRendererContours::render(const MeshGl& mesh, const Eigen::Matrix4d& meshToWorld, const DisplayOptions& options,
	const GL::ViewState& view)
{
	const double width = options.lineWidth.value();
	// Written as a negation so that a NaN width is rejected too.
	if (!(width > 0.0))
		return;
	const auto segments = meshPlaneContour(mesh.mesh(), meshToWorld, view.plane);
	if (segments.empty())
		return;
	std::vector<float> positions;
	// Two ends of three coordinates per segment: 10 segments take 60 floats.
	positions.reserve(segments.size() * 6);
	for (const auto& [a, b] : segments)
		for (const Eigen::Vector3d* p : {&a, &b})
			DisplayPrograms::appendVertex(positions, *p);
	if (!m_lines)
		m_lines = std::make_unique<GL::VertexArray>();
	m_lines->setAttribute(DisplayPrograms::PositionAttribute, positions, 3);
	// No model matrix is set, since the placement already went into the cut.
	DisplayPrograms::DrawSettings settings;
	settings.color = options.color.value().cast<float>();
	// The cut lies on the view's plane: nothing of it may fall out of the depth range.
	settings.flatten = true;
	DisplayPrograms::drawLines(view, settings, *m_lines, GL::VertexArray::Primitive::Lines, static_cast<float>(width));
}
}
