#pragma once

#include "host/lib/display/GlAnnotation.h"

#include <memory>
#include <vector>

namespace Kestrion
{
class Spline;

/// A smooth curve through a spline's control points, drawn as a line of a pixel width or as a
/// lit tube of a thickness in millimetres that may end early (`setTubeEndT`).
class GlSpline : public GlPointBasedAnnotation
{
public:
	enum RenderMode
	{
		Line = 0,
		Tube = 1
	};
	/// Steps per segment of the drawn line and of the tube's centre line.
	static constexpr int samplesPerSegment = 16;

	/// Draws `spline`; with `takeOwnership` the object owns it, otherwise it only refers to it.
	GlSpline(Spline* spline, bool takeOwnership);
	~GlSpline() override;

	Spline* spline() const { return m_spline; }
	/// Replaces the spline's control points (and the dots drawn at them).
	void setSplinePoints(const std::vector<Eigen::Vector3d>& points);
	/// Highlighting doubles the line width; editing tools set it while the user drags a point.
	void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
	bool highlighted() const { return m_highlighted; }
	void setRenderMode(int mode) { m_renderMode = mode; }
	int renderMode() const { return m_renderMode; }
	void setTubeThickness(double thickness) { m_tubeThickness = thickness; }
	double tubeThickness() const { return m_tubeThickness; }
	/// Where the tube ends along the curve, 0 (start) to 1 (end).
	void setTubeEndT(double t) { m_tubeEndT = t; }
	double tubeEndT() const { return m_tubeEndT; }

	Geometry::AlignedBox bounds() const override;
	void draw(const GlView& view) override;
	std::string typeName() const override { return "GlSpline"; }

	/// The tube's triangles (three floats a vertex for positions and for normals) around the
	/// spline from its start to `endT`; none where the curve there has no length.
	struct TubeVertices
	{
		std::vector<float> positions, normals;
	};
	static TubeVertices tubeVertices(const Spline& spline, double thickness, double endT);

private:
	void drawTube(const GL::ViewState& state);
	void drawTubeBuffer(const GL::ViewState& state);

	Spline* m_spline;
	std::unique_ptr<Spline> m_owned;
	bool m_highlighted = false;
	int m_renderMode = Line;
	double m_tubeThickness = 1.0;
	double m_tubeEndT = 1.0;
	/// The shape a buffer was built for: control points, closed flag, and for the tube its
	/// thickness and end. Buffers are built again only when the shape changed.
	struct Shape
	{
		std::vector<Eigen::Vector3d> points;
		bool closed = false;
		double thickness = 0.0;
		double endT = 0.0;
	};
	Shape currentShape(bool tube) const;
	/// Whether `built` is the current shape; compared in place, as every frame asks.
	bool showsCurrentShape(const Shape& built, bool tube) const;

	std::unique_ptr<GL::VertexArray> m_curve;
	std::unique_ptr<GL::VertexArray> m_tube;
	Shape m_curveShape;
	Shape m_tubeShape;
};
}
