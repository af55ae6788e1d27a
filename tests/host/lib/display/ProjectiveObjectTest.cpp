// Objects drawn through an X-ray image's projection.
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlProjectiveObject.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/XRayProjection.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Kestrion
{
namespace
{
/// The lit pixels (red above half) of the picture, as indices.
std::vector<std::size_t> litPixels(const std::vector<std::uint8_t>& rgba)
{
	std::vector<std::size_t> lit;
	for (std::size_t i = 0; i < rgba.size(); i += 4)
		if (rgba[i] > 128)
			lit.push_back(i / 4);
	return lit;
}

TEST(GlProjectiveObject, AProjectionDrawsTheSameWhateverItsScale)
{
	// A projection matrix means the same times any positive number; a file may hold it with
	// entries far beyond single precision.
	KESTRION_REQUIRE_GL();
	SharedImageSet xray;
	xray.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 32, 32, 1)));
	auto* projection = static_cast<XRayProjection*>(xray.components().add(std::make_unique<XRayProjection>()));
	GlPoint point;
	point.setPoint(Eigen::Vector3d(5, -3, 20));
	point.setColor(Eigen::Vector3d(1, 0, 0));
	GlProjectiveObject projected(GlProjectiveObject::Kind::Annotation, xray, {&point});
	GlSliceView view(false);
	view.fitToImage(*xray.get());
	view.addObject(&projected);

	XRayProjection::Matrix34 m;
	m << 1, 0, 0, 16, 0, 1, 0, 16, 0, 0, 0, 1;
	ASSERT_TRUE(projection->setMatrices({m}));
	const std::vector<std::size_t> plain = litPixels(view.render());
	ASSERT_FALSE(plain.empty());
	for (double scale : {1e-200, 1e200})
	{
		SCOPED_TRACE(scale);
		ASSERT_TRUE(projection->setMatrices({scale * m}));
		EXPECT_EQ(litPixels(view.render()), plain);
	}
}
}
}
