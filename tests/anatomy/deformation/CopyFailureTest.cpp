#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformation/ApplyDeformation.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/CappedRunCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
/// A structure "Kestrion.Liver" that holds a 64 MB image "ct".
std::unique_ptr<GenericAnatomicalStructure> structureWithLargeImage()
{
	auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Liver");
	StructureFixtures::setLargeImage(*structure);
	return structure;
}

const Testing::CappedRunCase cases[] = {
	// The missing image could not be made: before, the move reported success without it.
	{"MissingImageOfAStructure",
		[] {
			auto source = structureWithLargeImage();
			GenericAnatomicalStructure destination("Kestrion.Liver");
			Testing::capAddressSpace(std::uint64_t(16) << 20);
			Log::ScopedCapture capture;
			const bool moved = applyDeformation(*source, AnatomicalStructureDeformation(ScaledIso3::identity()), destination, true);
			return !moved && !destination.images().contains("ct") && !capture.texts(Log::Error).empty();
		}},
	// The missing structure could not be copied into the destination: said once, after the copy's
	// own out-of-memory errors, not also as a null structure handed to the collection.
	{"MissingStructureOfACollection",
		[] {
			GenericASC source;
			source.addAnatomicalStructure(structureWithLargeImage());
			GenericASC destination;
			Testing::capAddressSpace(std::uint64_t(16) << 20);
			Log::ScopedCapture capture;
			const bool moved = applyDeformation(source, ASCDeformation(ScaledIso3::identity()), destination, true, true);
			const std::vector<std::string> errors = capture.texts(Log::Error);
			return !moved && destination.numAnatomicalStructures() == 0 && errors.size() > 1 &&
				   errors.back() == "Failed to add missing structure with identifier: Kestrion.Liver" &&
				   std::count(errors.begin(), errors.end(), "Failed to add anatomical structure: null pointer") == 0;
		}},
};

class DeformationCopyFailureDeathTest : public ::testing::TestWithParam<Testing::CappedRunCase>
{
};
}

TEST_P(DeformationCopyFailureDeathTest, AMoveThatCannotCopyWhatIsMissingFails)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	Testing::expectCappedRunFails(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Deformation, DeformationCopyFailureDeathTest, ::testing::ValuesIn(cases), Testing::cappedRunCaseName);
