// Expressions the module does not evaluate itself, compiled here for the cases they show.

#include "ImageMathFixtures.h"

#include "anatomy/imagemath/ArrayAssign.h"
#include "anatomy/imagemath/ModuleExpressions.h"
#include "anatomy/imagemath/ReductionImpl.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using namespace Kestrion::ImageMath;
using namespace Kestrion::ImageMath::Expressions;
using Testing::imageOf;
using Testing::valuesOf;

TEST(ImageMathAdHoc, AChannelViewOfTheTargetReadsEveryChannelBeforeWritingAny)
{
	const auto pairs = imageOf<float>(2, 1, 1, 2, {1, 2, 3, 4});
	ImageLeaf{*pairs} = channelView(ImageLeaf(*pairs), {1, 0});
	EXPECT_EQ(valuesOf<float>(*pairs), (std::vector<double>{2, 1, 4, 3}));
}

TEST(ImageMathAdHoc, ASumOfNoChannelsIsEmpty)
{
	const auto image = imageOf<float>(2, 2, 1, 1);
	EXPECT_EQ(sum(broadcastChannel(ConstImageLeaf(*image), 0)).size(), 0);
}
