/*
 * Checks that data objects can be loaded from a named resource in a repository. The fixture saves
 * a collection, an image set and a mesh into one file in memory, then offers that file, a
 * shortened copy, an altered copy and a plain text through a repository it registers. One test
 * expects the three objects back in their saved order; the other goes through requests that must
 * give an empty list and one fixed error message.
 */
#include "anatomy/io/LoadFromResource.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryRepository.h"
#include "host/core/Resource.h"
#include "tests/anatomy/io/IoFixture.h"

#include <gtest/gtest.h>

using namespace Kestrion;

namespace
{
class LoadFromResource : public Testing::FileBlocks
{
protected:
	void SetUp() override
	{
		// The base has to run first: saving the collection needs the plugins it registers.
		Testing::FileBlocks::SetUp();
		auto collection = Testing::richCollection();
		auto images = Testing::smallImage();
		auto mesh = Testing::triangleMesh(1);
		const std::vector<char> file = Testing::saveToBytes(DataList{collection.get(), images.get(), mesh.get()});
		// An empty result means that saving failed; the index computed for the altered copy also
		// needs at least one byte.
		ASSERT_FALSE(file.empty());
		const auto bytes = [](const std::vector<char>& b) { return ByteBuffer(reinterpret_cast<const unsigned char*>(b.data()), b.size()); };
		repository.add("three.kvx", bytes(file));
		repository.add("cut.kvx", bytes(std::vector<char>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2))));
		std::vector<char> damaged = file;
		// XOR with a non-zero value is certain to change the byte, while the length of the file
		// stays the same.
		damaged[damaged.size() / 3] ^= 0x5a;
		repository.add("damaged.kvx", bytes(damaged));
		repository.add("text", ByteBuffer::fromString("not a data file"));
		ASSERT_TRUE(Resource::addRepository(&repository));
	}
	void TearDown() override
	{
		// The repository was registered by address and is a member of this fixture, so it has to
		// be taken out before the fixture is destroyed.
		Resource::removeRepository(&repository);
		Testing::FileBlocks::TearDown();
	}

	Resource::MemoryRepository repository{"anatomy-test"};
};
}

TEST_F(LoadFromResource, ReadsTheObjectsOfAStoredFile)
{
	Log::ScopedCapture capture;
	OwningDataList loaded = AnatomyPluginUtils::loadFromResource("anatomy-test", "three.kvx");
	ASSERT_EQ(loaded.size(), 3u);
	EXPECT_NE(dynamic_cast<GenericASC*>(loaded.get(0)), nullptr);
	EXPECT_NE(dynamic_cast<SharedImageSet*>(loaded.get(1)), nullptr);
	EXPECT_NE(dynamic_cast<Mesh*>(loaded.get(2)), nullptr);
	EXPECT_TRUE(capture.texts(Log::Error).empty());
}

TEST_F(LoadFromResource, MissingAndUnreadableResourcesGiveNothing)
{
	struct ResourceCase
	{
		const char* repository;
		const char* resource;
		const char* error;
	};
	const ResourceCase cases[] = {
		{"anatomy-test", "absent.kvx", "Failed to retrieve the resource"},
		{"nowhere", "three.kvx", "Failed to retrieve the resource"},
		// Names select resources, they never reach the file system.
		{"anatomy-test", "../../etc/passwd", "Failed to retrieve the resource"},
		{"anatomy-test", "/etc/hostname", "Failed to retrieve the resource"},
		{"anatomy-test", "cut.kvx", "Failed to load resource as KestrionFile"},
		{"anatomy-test", "damaged.kvx", "Failed to load resource as KestrionFile"},
		{"anatomy-test", "text", "Failed to load resource as KestrionFile"},
	};
	for (const ResourceCase& c : cases)
	{
		Log::ScopedCapture capture;
		EXPECT_TRUE(AnatomyPluginUtils::loadFromResource(c.repository, c.resource).empty()) << c.resource;
		// Only records without a category are compared. Messages that carry a category may
		// accompany them and are ignored, but a second uncategorised message would fail the case.
		std::vector<std::string> own;
		for (const Log::Record& r : capture.records())
			if (r.category.empty())
				own.push_back(r.text);
		EXPECT_EQ(own, std::vector<std::string>{c.error}) << c.resource;
	}
}
