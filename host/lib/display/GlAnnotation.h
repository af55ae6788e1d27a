#pragma once

#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlObject.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
namespace GL
{
class VertexArray;
struct ViewState;
}

/// A drawn annotation: a colour with alpha, a line width and a text label in the built-in font.
class GlAnnotation : public GlObject
{
public:
	GlAnnotation();
	~GlAnnotation() override;

	void setColor(const Eigen::Vector3d& rgb) { m_color = rgb; }
	Eigen::Vector3d color() const { return m_color; }
	void setAlpha(double alpha) { m_alpha = alpha; }
	double alpha() const { return m_alpha; }
	void setLineWidth(float width) { m_lineWidth = width; }
	float lineWidth() const { return m_lineWidth; }
	void setLabelVisible(bool visible) { m_labelVisible = visible; }
	bool labelVisible() const { return m_labelVisible; }
	void setLabelText(const std::string& text) { m_labelText = text; }
	const std::string& labelText() const { return m_labelText; }

protected:
	Eigen::Vector4f rgba() const;
	/// The object's matrix and colour, as most annotations draw with them.
	DisplayPrograms::DrawSettings placedSettings() const;
	/// Draws the label text, when visible and not empty, with its top-left corner at `pixelOffset`
	/// from the projection of `anchor` and vertically centred on it.
	void drawLabel(const GL::ViewState& view, const Eigen::Vector3d& anchor, const Eigen::Vector2d& pixelOffset) const;

private:
	Eigen::Vector3d m_color = Eigen::Vector3d::Ones();
	double m_alpha = 1.0;
	float m_lineWidth = 1.0f;
	bool m_labelVisible = false;
	std::string m_labelText;
	/// What the label buffer holds: the text, its top-left pixel and depth, and the viewport.
	struct LabelPlacement
	{
		std::string text;
		Eigen::Vector3d at = Eigen::Vector3d::Constant(-1.0);
		Eigen::Vector2i viewport = Eigen::Vector2i::Zero();
		bool operator==(const LabelPlacement& other) const { return text == other.text && at == other.at && viewport == other.viewport; }
	};
	mutable std::unique_ptr<GL::VertexArray> m_labelVertices;
	mutable LabelPlacement m_labelPlacement;
};

/// An annotation defined by a list of world points, drawn as dots of a pixel size; its label sits
/// at the first point.
class GlPointBasedAnnotation : public GlAnnotation
{
public:
	GlPointBasedAnnotation();
	~GlPointBasedAnnotation() override;

	void setPoints(const std::vector<Eigen::Vector3d>& points);
	const std::vector<Eigen::Vector3d>& points() const { return m_points; }
	void setPointSize(float size) { m_pointSize = size; }
	float pointSize() const { return m_pointSize; }
	void setLabelPixelOffset(const Eigen::Vector2d& offset) { m_labelPixelOffset = offset; }
	const Eigen::Vector2d& labelPixelOffset() const { return m_labelPixelOffset; }

	/// The box of the points placed by the object's matrix.
	Geometry::AlignedBox bounds() const override;

protected:
	/// The points uploaded (again when they changed).
	const GL::VertexArray& pointVertices() const;
	void drawLabelAtFirstPoint(const GL::ViewState& view) const;

private:
	std::vector<Eigen::Vector3d> m_points;
	float m_pointSize = 5.0f;
	Eigen::Vector2d m_labelPixelOffset = Eigen::Vector2d(6.0, 0.0);
	mutable std::unique_ptr<GL::VertexArray> m_vertices;
	mutable bool m_dirty = true;
};
}
