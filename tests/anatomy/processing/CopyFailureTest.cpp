#include "anatomy/processing/CombineASCSetAlgorithm.h"
#include "anatomy/processing/MergeASCAlgorithm.h"
#include "anatomy/processing/SplitASCSetAlgorithm.h"
#include "anatomy/structures/ASCSet.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/CappedRunCase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

namespace
{
/// A collection with one structure "Kestrion.Liver" that holds a 64 MB image.
std::unique_ptr<GenericASC> collectionWithLargeImage()
{
	auto collection = std::make_unique<GenericASC>();
	auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Liver");
	setLargeImage(*structure);
	collection->addAnatomicalStructure(std::move(structure));
	return collection;
}

std::unique_ptr<GenericASC> collectionOf(const std::string& id)
{
	auto collection = std::make_unique<GenericASC>();
	collection->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>(id));
	return collection;
}

/// Runs the algorithm with 16 MB left: it must fail with an error and hand out nothing.
bool failsWithoutOutput(Algorithm& algorithm)
{
	Testing::capAddressSpace(std::uint64_t(16) << 20);
	Log::ScopedCapture capture;
	algorithm.compute();
	return algorithm.status() == Algorithm::Failed && !capture.texts(Log::Error).empty() && algorithm.takeOutput().empty();
}

const Testing::CappedRunCase cases[] = {
	{"Combine",
		[] {
			auto small = collectionOf("A");
			auto large = collectionWithLargeImage();
			CombineASCSetAlgorithm combine({small.get(), large.get()});
			return failsWithoutOutput(combine);
		}},
	{"Split",
		[] {
			ASCSet set;
			set.add(collectionOf("A"));
			set.add(collectionWithLargeImage());
			SplitASCSetAlgorithm split(set);
			return failsWithoutOutput(split) && set.size() == 2;
		}},
	{"MergeIntoACopy",
		[] {
			auto first = collectionOf("A");
			auto large = collectionWithLargeImage();
			MergeASCAlgorithm merge({first.get(), large.get()});
			return failsWithoutOutput(merge) && first->numAnatomicalStructures() == 1;
		}},
	{"MergeInPlace",
		[] {
			// What can be copied is not merged either: the first collection stays as it was.
			auto first = collectionOf("A");
			auto second = collectionOf("B");
			auto large = collectionWithLargeImage();
			large->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("C"));
			MergeASCAlgorithm merge({first.get(), second.get(), large.get()});
			merge.inPlace.setValue(true);
			return failsWithoutOutput(merge) && first->numAnatomicalStructures() == 1;
		}},
};

class CopyFailureDeathTest : public ::testing::TestWithParam<Testing::CappedRunCase>
{
};
}

// A collection that cannot be copied (its image does not fit the memory left) fails the run;
// before, a set or merge without it was reported as a success.
TEST_P(CopyFailureDeathTest, FailsTheRunInsteadOfDroppingTheCollection)
{
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	Testing::expectCappedRunFails(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Processing, CopyFailureDeathTest, ::testing::ValuesIn(cases), Testing::cappedRunCaseName);
