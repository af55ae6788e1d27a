/*
 * Draws a spline as a line strip or a lit tube, then its dots and its label. Vertex buffers are
 * kept between frames together with the shape they were built from; each draw compares that shape
 * with the spline and fills the buffer again only when they differ. Points set on the spline
 * directly therefore show at the next draw, with no call to this object.
 */
#include "host/lib/display/GlSpline.h"

#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlView.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Kestrion
{
namespace
{
constexpr int tubeSides = 12;
}

GlSpline::GlSpline(Spline* spline, bool takeOwnership)
	: m_spline(spline)
{
	// Every access goes through `m_spline`; `m_owned` only deletes the spline with this object.
	// Without ownership the caller must keep the spline alive as long as this object uses it.
	if (takeOwnership)
		m_owned.reset(spline);
	if (m_spline)
		setPoints(m_spline->getPoints());
	setPointSize(0.0f);
}

GlSpline::~GlSpline() = default;

void GlSpline::setSplinePoints(const std::vector<Eigen::Vector3d>& points)
{
	// The dots change only when the spline accepts the points, so both keep the old ones after a
	// refusal.
	if (m_spline && m_spline->setPoints(points))
		setPoints(points);
}

Geometry::AlignedBox GlSpline::bounds() const
{
	Geometry::AlignedBox box;
	if (!m_spline)
		return box;
	// Measures samples of the curve, not its control points, because a curve can swing out beyond
	// them.
	for (const Eigen::Vector3d& p : m_spline->sample(samplesPerSegment))
		box.addPoint(matrix().block<3, 3>(0, 0) * p + matrix().block<3, 1>(0, 3));
	return box;
}

void GlSpline::draw(const GlView& view)
{
	if (!visible() || !m_spline || m_spline->getPoints().empty())
		return;
	// The dots and the label follow points set on the spline itself, as the curve does.
	if (points() != m_spline->getPoints())
		setPoints(m_spline->getPoints());
	const GL::ViewState state = view.viewState();
	const DisplayPrograms::DrawSettings settings = placedSettings();
	// A tube with a thickness of 0 or less is drawn as a line instead.
	if (m_renderMode == Tube && m_tubeThickness > 0.0)
		drawTube(state);
	else
	{
		if (!m_curve || !showsCurrentShape(m_curveShape, false))
		{
			std::vector<float> positions;
			for (const Eigen::Vector3d& p : m_spline->sample(samplesPerSegment))
				DisplayPrograms::appendVertex(positions, p);
			// A line strip does not close itself, so the first point is repeated at the end. With
			// fewer than three points this would only retrace the line.
			if (m_spline->isClosed() && m_spline->getPoints().size() >= 3)
				DisplayPrograms::appendVertex(positions, m_spline->getPoints().front());
			if (!m_curve)
				m_curve = std::make_unique<GL::VertexArray>();
			m_curve->setAttribute(DisplayPrograms::PositionAttribute, positions, 3);
			m_curveShape = currentShape(false);
		}
		DisplayPrograms::drawLines(state, settings, *m_curve, GL::VertexArray::Primitive::LineStrip,
			lineWidth() * (m_highlighted ? 2.0f : 1.0f));
	}
	DisplayPrograms::drawPoints(state, settings, pointVertices(), pointSize());
	drawLabelAtFirstPoint(state);
}

bool GlSpline::showsCurrentShape(const Shape& built, bool tube) const
{
	// Must compare every field that `currentShape` fills in, or a change to it would leave an old
	// buffer on screen. For the line, thickness and end count as 0, so tube settings never rebuild
	// it.
	return built.points == m_spline->getPoints() && built.closed == m_spline->isClosed() &&
		   built.thickness == (tube ? m_tubeThickness : 0.0) && built.endT == (tube ? m_tubeEndT : 0.0);
}

GlSpline::Shape GlSpline::currentShape(bool tube) const
{
	Shape shape;
	shape.points = m_spline->getPoints();
	shape.closed = m_spline->isClosed();
	if (tube)
	{
		shape.thickness = m_tubeThickness;
		shape.endT = m_tubeEndT;
	}
	return shape;
}

void GlSpline::drawTube(const GL::ViewState& state)
{
	if (!m_tube || !showsCurrentShape(m_tubeShape, true))
	{
		const TubeVertices tube = tubeVertices(*m_spline, m_tubeThickness, m_tubeEndT);
		if (!m_tube)
			m_tube = std::make_unique<GL::VertexArray>();
		m_tube->setAttribute(DisplayPrograms::NormalAttribute, tube.normals, 3);
		m_tube->setAttribute(DisplayPrograms::PositionAttribute, tube.positions, 3);
		m_tubeShape = currentShape(true);
	}
	drawTubeBuffer(state);
}

GlSpline::TubeVertices GlSpline::tubeVertices(const Spline& spline, double thickness, double endT)
{
	TubeVertices tube;
	// A non-finite end means the whole curve. An end below 0 becomes 0, where all samples coincide
	// and the result is empty.
	endT = std::clamp(std::isfinite(endT) ? endT : 1.0, 0.0, 1.0);
	// Steps shrink with the part shown, which keeps their density: 4 segments up to 0.5 give 0.5 *
	// 16 * 4 = 32 steps, so up to 33 rings.
	const int steps = std::max<int>(2, static_cast<int>(std::ceil(endT * samplesPerSegment * std::max<Spline::Index>(1, spline.numberOfSegments()))));
	std::vector<Eigen::Vector3d> centre;
	for (int i = 0; i <= steps; ++i)
		if (const auto p = spline.evaluate(endT * i / steps))
			centre.push_back(*p);
	// The first frame comes from the first step that moves: a curve resting on repeated points
	// has none at its start, and a curve that never moves has no surface to draw.
	const auto moves = std::adjacent_find(centre.begin(), centre.end(),
		[](const Eigen::Vector3d& from, const Eigen::Vector3d& to) { return (to - from).norm() > 0.0; });
	if (moves == centre.end())
		return tube;
	// Rings carried along the curve by parallel transport, so the tube does not twist.
	const double radius = 0.5 * thickness;
	Eigen::Vector3d tangent = (*std::next(moves) - *moves).normalized();
	Eigen::Vector3d normal = tangent.unitOrthogonal();
	std::vector<std::vector<Eigen::Vector3d>> rings;
	std::vector<std::vector<Eigen::Vector3d>> normals;
	for (std::size_t i = 0; i < centre.size(); ++i)
	{
		// The last ring has no step after it and takes the one before; a moving pair was found, so
		// there are at least two points. A step of zero length keeps the previous frame.
		const Eigen::Vector3d next = i + 1 < centre.size() ? centre[i + 1] - centre[i] : centre[i] - centre[i - 1];
		if (next.norm() > 0.0)
		{
			const Eigen::Vector3d t = next.normalized();
			// Takes out the part of the old normal along the new direction. If the curve turns
			// straight towards the normal, nothing is left to normalise and a new perpendicular is
			// chosen.
			normal = (normal - normal.dot(t) * t);
			normal = normal.norm() > 1e-9 ? normal.normalized() : t.unitOrthogonal();
			tangent = t;
		}
		const Eigen::Vector3d binormal = tangent.cross(normal);
		std::vector<Eigen::Vector3d> ring, ringNormals;
		for (int s = 0; s < tubeSides; ++s)
		{
			// Twelve sides are 30 degrees apart: side 3 lies at 90 degrees, exactly on the
			// binormal.
			const double angle = 2.0 * M_PI * s / tubeSides;
			const Eigen::Vector3d n = std::cos(angle) * normal + std::sin(angle) * binormal;
			ring.push_back(centre[i] + radius * n);
			ringNormals.push_back(n);
		}
		rings.push_back(std::move(ring));
		normals.push_back(std::move(ringNormals));
	}
	for (std::size_t i = 0; i + 1 < rings.size(); ++i)
		for (int s = 0; s < tubeSides; ++s)
		{
			// Wraps round so that side 11 joins side 0 and closes the ring.
			const int t = (s + 1) % tubeSides;
			// Two triangles for each face between neighbouring rings, with corners repeated
			// instead of indexed: 33 rings give 32 * 12 * 6 = 2304 vertices. The ends stay open.
			const std::pair<std::size_t, int> corners[6] = {{i, s}, {i + 1, s}, {i + 1, t}, {i, s}, {i + 1, t}, {i, t}};
			for (const auto& [ring, side] : corners)
			{
				DisplayPrograms::appendVertex(tube.positions, rings[ring][static_cast<std::size_t>(side)]);
				DisplayPrograms::appendVertex(tube.normals, normals[ring][static_cast<std::size_t>(side)]);
			}
		}
	return tube;
}

// Needs `m_tube`, so it is called only after `drawTube` has made it. The colour is read at each
// draw and needs no rebuild.
void GlSpline::drawTubeBuffer(const GL::ViewState& state)
{
	const DisplayPrograms::DrawSettings settings = placedSettings();
	DisplayPrograms::Material material;
	material.ambient = material.diffuse = rgba().head<3>();
	DisplayPrograms::drawSurface(state, settings, *m_tube, material, material, true);
}
}
