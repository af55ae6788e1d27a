// The image-based refinement on a pair of label images whose answer is known: the bundled spines
// painted into one grid. The earlier methods find that answer exactly; a refinement that would
// leave it must not.
#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/registration/ASCRegistration.h"
#include "data/generator/SampleSpine.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;

/// The collection's meshes painted into a label map on the grid of `reference`.
std::unique_ptr<SharedImageSet> painted(const AnatomicalStructureCollection& collection, const SharedImageSet& reference)
{
	AnatomicalStructureProcessing::ConvertToMultiLabelMap convert(reference, collection, std::nullopt);
	convert.compute();
	// A fatal ASSERT needs a function returning void, so a failed conversion is only recorded
	// here; SetUp stops on a null image.
	EXPECT_EQ(convert.status(), Algorithm::Success);
	return convert.takeOutput().extractFirstImage();
}

/// The first two vertebrae of both bundled spines, each painted into one grid of 1.5 mm voxels
/// around both.
class RefineOnLabels : public ::testing::Test
{
protected:
	void SetUp() override
	{
		registerMethods();
		// Index 2 is taken again and again because the next structure moves into it after each
		// removal: from five structures, three rounds leave indices 0 and 1.
		for (GenericASC* spine : {fixed.get(), moving.get()})
			while (spine->numAnatomicalStructures() > 2)
				spine->takeAnatomicalStructure(&spine->anatomicalStructure(2));
		Geometry::AlignedBox box = fixed->bounds();
		box.addBox(moving->bounds());
		const double spacing = 1.5;
		// The 40 mm are added once per axis, and rounding up keeps the grid from falling short of
		// the padded box: an extent of 50 mm gives 90 / 1.5 = 60 voxels, 51 mm gives 60.67 and so
		// 61.
		const Eigen::Vector3i dims = ((box.extent() + Eigen::Vector3d::Constant(40.0)) / spacing).array().ceil().cast<int>();
		std::unique_ptr<SharedImageSet> reference = StructureFixtures::makeImageSet(dims, Eigen::Vector3d::Constant(spacing));
		Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
		placement.block<3, 1>(0, 3) = box.center();
		reference->setMatrix(placement);
		// Painting has to wait until the matrix is set, and both calls use the same reference, so
		// equal voxel indices mean the same place in the world.
		fixedImage = painted(*fixed, *reference);
		movingImage = painted(*moving, *reference);
		ASSERT_TRUE(fixedImage && movingImage);
	}

	std::unique_ptr<GenericASC> fixed = SampleSpine::makeFixedSpine();
	std::unique_ptr<GenericASC> moving = SampleSpine::makeMovingSpine();
	std::unique_ptr<SharedImageSet> fixedImage, movingImage;
};

TEST_F(RefineOnLabels, ARefinementThatMakesTheImagesAgreeLessKeepsTheEarlierEstimate)
{
	for (const char* measure : {"LNCC", "NCC"})
	{
		ASCRegistration registration(*fixed, *moving, fixedImage.get(), movingImage.get());
		Properties settings;
		// Commas part the methods and the colon opens the settings of the last one; the measure is
		// appended at the very end, where it completes similarityMeasure.
		settings.setParamText("methodSequence", std::string("AlignStructuresByTranslation,PerAnatomyAutomatic,PerAnatomyImageBasedRefine:"
																"cropResolution=2;similarityMeasure=") + measure);
		registration.configure(&settings);
		Log::ScopedCapture capture(Log::Warning);
		registration.compute();
		ASSERT_EQ(registration.status(), Algorithm::Success) << measure;
		std::vector<std::string> warnings;
		for (const Log::Record& record : capture.records())
		{
			EXPECT_EQ(record.level, Log::Warning) << record.text;
			EXPECT_EQ(record.category, "") << record.text;
			// Cutting at the colon pins which structure kept its estimate, not the reason given; a
			// text without a colon would stay whole.
			warnings.push_back(record.text.substr(0, record.text.find(':')));
		}
		EXPECT_EQ(warnings, (std::vector<std::string>{"Keeping the earlier estimate of Kestrion.Spine.L1",
								"Keeping the earlier estimate of Kestrion.Spine.L2"}))
			<< measure;
		// Without the exact count, an empty list would let the loop below pass unchecked.
		ASSERT_EQ(registration.structureSummaries().size(), 2u) << measure;
		for (const StructureRegistrationSummary& summary : registration.structureSummaries())
		{
			ASSERT_TRUE(summary.residual) << measure << " " << summary.identifier;
			EXPECT_LT(summary.residual->rms, 0.01) << measure << " " << summary.identifier;
			EXPECT_NEAR(summary.similarity->scale, 1.05, 1e-6) << measure << " " << summary.identifier;
		}
	}
}
}
}
