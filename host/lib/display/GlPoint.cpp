/*
 * Draws the single point of a point-based annotation as a dot or cross hair, then its label.
 */
#include "host/lib/display/GlPoint.h"

#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlView.h"

namespace Kestrion
{
GlPoint::GlPoint()
{
	// Gives the base class one point from the start, so a new object sits at the origin instead of
	// being empty.
	setPoint(Eigen::Vector3d::Zero());
}

void GlPoint::draw(const GlView& view)
{
	if (!visible())
		return;
	const GL::ViewState state = view.viewState();
	const DisplayPrograms::DrawSettings settings = placedSettings();
	DisplayPrograms::drawPoints(state, settings, pointVertices(), dotSize(),
		m_crossHair ? DisplayPrograms::PointShape::CrossHair : DisplayPrograms::PointShape::Dot);
	drawLabelAtFirstPoint(state);
}
}
