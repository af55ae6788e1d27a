#include "anatomy/shapemodels/ASC2D3DRegistration.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/shapemodels/GenerateLinearShapeModel.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/CappedRunCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace Kestrion;
using namespace Kestrion::ShapeModelFixtures;

namespace
{
/// The two-structure model whose focused structure also holds a 64 MB image.
std::unique_ptr<GenericASC> modelWithLargeImage()
{
	auto model = twoStructureModel();
	StructureFixtures::setLargeImage(model->anatomicalStructure(0));
	return model;
}

void capAt16MB()
{
	Testing::capAddressSpace(std::uint64_t(16) << 20);
}

bool loggedError(const Log::ScopedCapture& capture, const std::string& text)
{
	const std::vector<std::string> errors = capture.texts(Log::Error);
	return std::count(errors.begin(), errors.end(), text) == 1;
}

const Testing::CappedRunCase cases[] = {
	// Its own output could not be made: before, each run reported success with no output at all.
	{"EvaluateWithoutAnOutput",
		[] {
			auto model = modelWithLargeImage();
			capAt16MB();
			Log::ScopedCapture capture;
			EvaluateLinearShapeModel evaluation(*model, nullptr);
			evaluation.compute();
			return evaluation.status() == Algorithm::Failed && evaluation.takeOutput().empty() &&
				   loggedError(capture, "Failed to evaluate the shape model: the model could not be copied for the output");
		}},
	// Without a copy to go back to, a failed update would have left the mean shape half moved.
	{"MeanShapeUpdate",
		[] {
			auto mean = modelWithLargeImage();
			GenerateLinearShapeModel generation(mean.get());
			capAt16MB();
			Log::ScopedCapture capture;
			return generation.computeMeanShape() != Algorithm::Success &&
				   loggedError(capture, "Failed to update the mean shape: it could not be copied, so a failed update could not put it back");
		}},
	// Without a shape model the input is copied as the model: before, a null model was used.
	{"TwoDThreeDWithoutAModel",
		[] {
			auto input = modelWithLargeImage();
			auto xray = StructureFixtures::makeImageSet({8, 8, 1}, {1, 1, 1});
			ASC2D3DRegistration registration(*xray, *input, nullptr);
			capAt16MB();
			Log::ScopedCapture capture;
			return !registration.prepare() && input->numAnatomicalStructures() == 2 &&
				   loggedError(capture, "Failed to prepare the 2D-3D registration: the input collection could not be copied");
		}},
};

class ShapeModelCopyFailureDeathTest : public ::testing::TestWithParam<Testing::CappedRunCase>
{
};
}

TEST_P(ShapeModelCopyFailureDeathTest, FailsWithAnErrorWhenACollectionCannotBeCopied)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	Testing::expectCappedRunFails(GetParam());
}

INSTANTIATE_TEST_SUITE_P(ShapeModels, ShapeModelCopyFailureDeathTest, ::testing::ValuesIn(cases), Testing::cappedRunCaseName);
