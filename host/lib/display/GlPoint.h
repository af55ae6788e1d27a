#pragma once

#include "host/lib/display/GlAnnotation.h"

namespace Kestrion
{
/// One world point drawn as a round dot or a cross hair of a pixel size, with its label.
class GlPoint : public GlPointBasedAnnotation
{
public:
	GlPoint();

	void setPoint(const Eigen::Vector3d& point) { setPoints({point}); }
	Eigen::Vector3d point() const { return points().empty() ? Eigen::Vector3d::Zero() : points().front(); }
	void setShowAsCrossHair(bool crossHair) { m_crossHair = crossHair; }
	bool showAsCrossHair() const { return m_crossHair; }
	/// The dot's diameter in pixels (the point size).
	void setDotSize(float size) { setPointSize(size); }
	float dotSize() const { return pointSize(); }

	void draw(const GlView& view) override;
	std::string typeName() const override { return "GlPoint"; }

private:
	bool m_crossHair = false;
};
}
