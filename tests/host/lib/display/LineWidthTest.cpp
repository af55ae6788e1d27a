// What lines and points of a width or size that is no number of pixels draw.
#include "host/lib/display/GlPolyLine.h"
#include "host/lib/display/GlSliceView.h"
#include "tests/support/LitPixels.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace Kestrion
{
namespace
{
TEST(LineWidth, AWidthOrSizeThatIsNoNumberOfPixelsDrawsNothing)
{
	// Styles come from files: a width beyond the floats, or none at all, must not paint the view.
	KESTRION_REQUIRE_GL();
	GlVolumeView view;
	view.setSize(32, 32);
	ASSERT_TRUE(view.setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 100.0, 200.0));
	GlPolyLine line;
	line.setPoints({{-10, -10, 0}, {10, 10, 0}});
	line.setColor(Eigen::Vector3d(1, 0, 0));
	line.setPointSize(0.0f);
	view.addObject(&line);
	line.setLineWidth(2.0f);
	const int plain = redPixels(view);
	ASSERT_GT(plain, 0);
	ASSERT_LT(plain, 200);
	for (float width : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
	{
		SCOPED_TRACE(width);
		line.setLineWidth(width);
		EXPECT_EQ(redPixels(view), 0);
		line.setLineWidth(0.0f);
		line.setPointSize(width);
		EXPECT_EQ(redPixels(view), 0);
		line.setPointSize(0.0f);
	}
}
}
}
