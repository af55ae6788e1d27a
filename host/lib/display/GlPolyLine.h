#pragma once

#include "host/lib/display/GlAnnotation.h"

namespace Kestrion
{
/// Straight segments through its points, of a line width in pixels, with optional dots at the
/// points and a label at the first.
class GlPolyLine : public GlPointBasedAnnotation
{
public:
	GlPolyLine();
	void draw(const GlView& view) override;
	std::string typeName() const override { return "GlPolyLine"; }
};
}
