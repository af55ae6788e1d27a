#pragma once

#include "host/lib/display/GlAnnotation.h"

#include <memory>

namespace Kestrion
{
/// An arrow from its first point to its second: a shaft of the line width and a head of two
/// strokes at the second point, turned to face the eye.
class GlArrow : public GlPointBasedAnnotation
{
public:
	GlArrow();
	~GlArrow() override;
	void draw(const GlView& view) override;
	std::string typeName() const override { return "GlArrow"; }

private:
	std::unique_ptr<GL::VertexArray> m_strokes;
};
}
