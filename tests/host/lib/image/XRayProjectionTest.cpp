#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/lib/image/XRayProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Kestrion;

TEST(XRayProjection, ARefusedConfigurationChangesAndAnnouncesNothing)
{
	std::vector<double> kept(12);
	for (std::size_t i = 0; i < kept.size(); ++i)
		kept[i] = static_cast<double>(i + 1);
	std::vector<double> nonFinite = kept;
	nonFinite[5] = std::nan("");
	// Eleven numbers, a number that is not finite.
	for (const std::vector<double>& refused : {std::vector<double>(kept.begin(), kept.end() - 1), nonFinite})
	{
		auto projection = std::make_unique<XRayProjection>();
		projection->projections.setValue(kept);
		// A receiver that reads the matrices and one that drops the component, as a view may.
		std::vector<std::size_t> seen;
		projection->signalParametersChanged.connect([&] {
			seen.push_back(projection->projections.value().size());
			projection.reset();
		});
		Properties properties;
		properties.setParam("projections", refused);
		Log::ScopedCapture capture;
		projection->configure(&properties);
		EXPECT_TRUE(seen.empty()) << refused.size();
		ASSERT_NE(projection, nullptr);
		EXPECT_EQ(projection->projections.value(), kept);
		EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
	}

	// Two frames are taken and announced once.
	XRayProjection projection;
	int announced = 0;
	projection.signalParametersChanged.connect([&] { ++announced; });
	std::vector<double> two = kept;
	two.insert(two.end(), kept.begin(), kept.end());
	Properties properties;
	properties.setParam("projections", two);
	projection.configure(&properties);
	EXPECT_EQ(projection.numFrames(), 2);
	EXPECT_EQ(announced, 1);
}
