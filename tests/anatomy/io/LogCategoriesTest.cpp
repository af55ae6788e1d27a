// Every refusal of the structure block and of the lookup by serialization id, with its level and
// its category (the empty one included), as the capturing sink receives it.
#include "IoFixture.h"

#include "anatomy/io/ASCKestrionFileUtils.h"
#include "anatomy/structures/AnatomicalStructureFactory.h"
#include "anatomy/structures/DependentKeypointStore.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"
#include "tests/support/LogCapture.h"

#include <functional>

namespace Kestrion
{
namespace
{
using namespace ASCKestrionFileUtils;

/// The block of a default structure, as a collection block holds it.
Properties structureBlock()
{
	GenericAnatomicalStructure structure("S");
	GenericASC collection;
	Properties block;
	// Saving needs a list to put data objects into; only the block is of interest here, so the
	// list is dropped.
	DataList list;
	saveAnatomicalStructure(list, structure, &block, collection);
	return block;
}

// Loads into a fresh structure with an empty object list. The fixed "3" is the name that turns up
// in the expected messages, as in "Failed loading anatomical structure 3".
bool load(const Properties* block)
{
	GenericAnatomicalStructure structure;
	OwningDataList none;
	return loadSingleAnatomicalStructure(none, &structure, block, "3", true);
}
}

// Each case holds a callable instead of a result, so that its messages arise while the capture of
// that case is active.
TEST(IoLogCategories, EachMessageHasItsLevelAndCategory)
{
	const struct Case
	{
		const char* what;
		std::function<void()> act;
		int level;
		const char* category;
		std::string text;
	} cases[] = {
		{"no structure block", [] { load(nullptr); }, Log::Error, "", "Failed loading anatomical structure 3"},
		{"another serialization id",
			[] {
				Properties block = structureBlock();
				// Only the id is replaced, so the rest of the block stays as saved. This mismatch
				// is the one case in the table expected as a warning; the others are errors.
				block.setParam("serializationID", std::string("kestrion.Other"));
				load(&block);
			},
			Log::Warning, "", "Type of structure does not match expected type! expected:kestrion.GenericAnatomicalStructure found:kestrion.Other"},
		{"no keypoints",
			[] {
				Properties block = structureBlock();
				// Starts from a complete block and takes out one part, so the message can be put
				// down to that part.
				block.removeSubProperties("keypoints");
				load(&block);
			},
			Log::Error, "", "Failed loading anatomical structure 3, no keypoints provided"},
		{"spline without names",
			[] {
				KeyValueStore<std::unique_ptr<Spline>> store(nullptr);
				loadSplineStore(store, Properties());
			},
			Log::Error, "", "Failed to load Spline points"},
		{"dependent keypoint block missing",
			[] {
				Properties block;
				// The count announces one dependent keypoint, but no sub-block follows to describe
				// it.
				block.setParam("nDepKeypoints", 1);
				KeyValueStore<DependentKeypoint> store(nullptr);
				loadDependentKeypoints(store, block);
			},
			Log::Error, "", "Failed to load dependent keypoints"},
		{"unknown serialization id", [] { AnatomicalStructureFactory::constructBySerializationID("kestrion.Unknown"); }, Log::Error,
			"AnatomicalPlugin.AnatomicalStructureFactory", "Failed to find registered AnatomicalStructure for type kestrion.Unknown"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Log::ScopedCapture capture;
		c.act();
		const std::vector<Log::Record> records = capture.records();
		// Calling back() on an empty vector is undefined, so a case that logs nothing has to stop
		// the test here.
		ASSERT_FALSE(records.empty());
		// Only the last record is compared; a case may log other messages before it.
		const Log::Record& last = records.back();
		EXPECT_EQ(last.level, c.level);
		EXPECT_EQ(last.category, c.category);
		EXPECT_EQ(last.text, c.text);
	}
}
}
