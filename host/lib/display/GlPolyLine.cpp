/*
 * Draws the points of the base class as one connected strip, then as dots from the same vertices,
 * then the label.
 */
#include "host/lib/display/GlPolyLine.h"

#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlView.h"

namespace Kestrion
{
GlPolyLine::GlPolyLine()
{
	// Replaces the base class's point size, so a new line asks for no dots until a caller sets a
	// size.
	setPointSize(0.0f);
}

void GlPolyLine::draw(const GlView& view)
{
	if (!visible())
		return;
	const GL::ViewState state = view.viewState();
	const DisplayPrograms::DrawSettings settings = placedSettings();
	DisplayPrograms::drawLines(state, settings, pointVertices(), GL::VertexArray::Primitive::LineStrip, lineWidth());
	DisplayPrograms::drawPoints(state, settings, pointVertices(), pointSize());
	drawLabelAtFirstPoint(state);
}
}
