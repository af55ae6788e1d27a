/*
 * Draws an arrow as line strokes, then its two end points as dots and the label at the tail. The
 * strokes are rebuilt in world coordinates at each draw because the head turns with the view,
 * while the dots reuse the cached buffer of the base class.
 */
#include "host/lib/display/GlArrow.h"

#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlView.h"

#include <Eigen/Geometry>

namespace Kestrion
{
GlArrow::GlArrow()
{
	setPoints({Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitZ()});
}

GlArrow::~GlArrow() = default;

void GlArrow::draw(const GlView& view)
{
	if (!visible() || points().size() < 2)
		return;
	const GL::ViewState state = view.viewState();
	const Eigen::Matrix4d m = matrix();
	const Eigen::Vector3d tail = m.block<3, 3>(0, 0) * points()[0] + m.block<3, 1>(0, 3);
	const Eigen::Vector3d tip = m.block<3, 3>(0, 0) * points()[1] + m.block<3, 1>(0, 3);
	const Eigen::Vector3d shaft = tip - tail;
	// A shaft without length has no direction to build a head from.
	if (!shaft.allFinite() || shaft.norm() == 0.0)
		return;
	// The head lies in the plane of the shaft and the screen's across direction.
	Eigen::Vector3d across = shaft.cross(state.towardsEye(tip));
	// Looking along the shaft makes the cross product vanish; any perpendicular will do then.
	if (across.norm() < 1e-9 * shaft.norm())
		across = shaft.unitOrthogonal();
	across = across.normalized() * 0.15 * shaft.norm();
	// For a shaft of length 4 the barbs start 1 behind the tip and 0.6 to either side.
	const Eigen::Vector3d back = tip - 0.25 * shaft;
	const Eigen::Vector3d strokes[6] = {tail, tip, tip, back + across, tip, back - across};
	std::vector<float> positions;
	for (const Eigen::Vector3d& p : strokes)
		DisplayPrograms::appendVertex(positions, p);
	if (!m_strokes)
		m_strokes = std::make_unique<GL::VertexArray>();
	m_strokes->setAttribute(DisplayPrograms::PositionAttribute, positions, 3);
	DisplayPrograms::DrawSettings world;
	world.color = rgba();
	DisplayPrograms::drawLines(state, world, *m_strokes, GL::VertexArray::Primitive::Lines, lineWidth());
	DisplayPrograms::DrawSettings placed = world;
	// Unlike the strokes, the dots are still in object coordinates.
	placed.model = m;
	DisplayPrograms::drawPoints(state, placed, pointVertices(), pointSize());
	drawLabelAtFirstPoint(state);
}
}
