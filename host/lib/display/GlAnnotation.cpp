/*
 * Groundwork for annotations: draw settings from colour and matrix, a text label in screen space
 * and a buffer of points. A subclass draws its shape and then its label, which is anchored at a
 * point in the object's own coordinates. Both vertex buffers are created on first use and refilled
 * only after a change, so the setters touch plain members and the upload waits for a draw.
 */
#include "host/lib/display/GlAnnotation.h"

#include "host/gl/VertexArray.h"
#include "host/lib/display/BitmapFont.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/ScreenText.h"

#include <cmath>

namespace Kestrion
{
namespace
{
std::vector<float> floatsOf(const std::vector<Eigen::Vector3d>& points)
{
	std::vector<float> values;
	values.reserve(points.size() * 3);
	for (const Eigen::Vector3d& p : points)
		DisplayPrograms::appendVertex(values, p);
	return values;
}
}

GlAnnotation::GlAnnotation() = default;
GlAnnotation::~GlAnnotation() = default;

Eigen::Vector4f GlAnnotation::rgba() const
{
	return Eigen::Vector4f(float(m_color.x()), float(m_color.y()), float(m_color.z()), float(m_alpha));
}

DisplayPrograms::DrawSettings GlAnnotation::placedSettings() const
{
	DisplayPrograms::DrawSettings settings;
	settings.model = matrix();
	settings.color = rgba();
	return settings;
}

void GlAnnotation::drawLabel(const GL::ViewState& view, const Eigen::Vector3d& anchor, const Eigen::Vector2d& pixelOffset) const
{
	if (!m_labelVisible || m_labelText.empty() || !anchor.allFinite())
		return;
	// The anchor is in object coordinates, so the matrix has to be applied before projecting.
	const Eigen::Vector3d at = view.project(matrix().block<3, 3>(0, 0) * anchor + matrix().block<3, 1>(0, 3));
	// Depth outside 0 to 1 is before the near plane or past the far one; the label vanishes with
	// its anchor.
	if (at.z() < 0.0 || at.z() > 1.0)
		return;
	// Glyph pixels as one-pixel squares placed in normalised device coordinates.
	const double left = std::floor(at.x() + pixelOffset.x());
	const double top = std::floor(at.y() + pixelOffset.y()) - BitmapFont::glyphHeight / 2;
	// Window depth 0 to 1 becomes device depth -1 to 1: 0.25 gives -0.5.
	const double depth = at.z() * 2.0 - 1.0;
	// The glyphs go up again only when the text or its place on the screen changed.
	const LabelPlacement placement{m_labelText, Eigen::Vector3d(left, top, depth), view.viewportSize};
	if (!m_labelVertices || !(placement == m_labelPlacement))
	{
		if (!m_labelVertices)
			m_labelVertices = std::make_unique<GL::VertexArray>();
		m_labelVertices->setAttribute(DisplayPrograms::PositionAttribute,
			ScreenText::vertices(m_labelText, Eigen::Vector2d(left, top), 1, depth, view.viewportSize), 3);
		m_labelPlacement = placement;
	}
	// Colour is passed at each draw, so it needs no place in the comparison above.
	ScreenText::drawText(view.viewportSize, *m_labelVertices, 1, rgba());
}

GlPointBasedAnnotation::GlPointBasedAnnotation() = default;
GlPointBasedAnnotation::~GlPointBasedAnnotation() = default;

void GlPointBasedAnnotation::setPoints(const std::vector<Eigen::Vector3d>& points)
{
	m_points = points;
	m_dirty = true;
}

Geometry::AlignedBox GlPointBasedAnnotation::bounds() const
{
	Geometry::AlignedBox box;
	for (const Eigen::Vector3d& p : m_points)
		box.addPoint(matrix().block<3, 3>(0, 0) * p + matrix().block<3, 1>(0, 3));
	return box;
}

const GL::VertexArray& GlPointBasedAnnotation::pointVertices() const
{
	if (!m_vertices)
		m_vertices = std::make_unique<GL::VertexArray>();
	if (m_dirty)
	{
		// The points go up untransformed: a new matrix changes the drawing and the bounds without
		// another upload.
		m_vertices->setAttribute(DisplayPrograms::PositionAttribute, floatsOf(m_points), 3);
		m_dirty = false;
	}
	return *m_vertices;
}

void GlPointBasedAnnotation::drawLabelAtFirstPoint(const GL::ViewState& view) const
{
	if (!m_points.empty())
		drawLabel(view, m_points.front(), m_labelPixelOffset);
}
}
