/*
 * Checks how resources are found through registered repositories: a path is split into repository
 * name and resource name, the registry finds the repository, and that repository supplies the
 * bytes. The registry is shared by the whole process and holds plain pointers, so each test works
 * with repository names of its own and its repositories must leave the registry when they go. One
 * test uses a repository that decodes on each read, another the names and pointers that
 * registration refuses.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryRepository.h"
#include "host/core/Resource.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Kestrion;

namespace
{
/// Stores its bytes XOR-ed and decodes them on each read, as an enciphered repository does.
class XorRepository : public Resource::Repository
{
public:
	std::string name() const override { return "XorRepo"; }
	bool contains(std::string_view resource) const override { return resource == "secret.frag"; }
	std::optional<ByteBuffer> read(std::string_view resource) const override
	{
		if (!contains(resource))
			return std::nullopt;
		// Decodes a copy, so the stored bytes stay encoded and a second read gives the same text
		// as the first.
		ByteBuffer out = ByteBufferView(m_stored, sizeof(m_stored)).copy();
		for (auto& b : out)
			b ^= 0x5a;
		return out;
	}

private:
	static constexpr unsigned char m_stored[] = {'v' ^ 0x5a, 'o' ^ 0x5a, 'i' ^ 0x5a, 'd' ^ 0x5a};
};

// Keeps "not found" apart from "found but empty": a missing resource stays nullopt instead of
// becoming an empty string.
std::optional<std::string> text(const std::optional<ByteBuffer>& bytes)
{
	return bytes ? std::optional<std::string>(bytes->toString()) : std::nullopt;
}
}

TEST(Resource, LookupByRepositoryAndPath)
{
	Resource::MemoryRepository repo("TestRepo");
	repo.add("shader.frag", ByteBuffer::fromString("main"));
	repo.add("dir/file.txt", ByteBuffer::fromString("nested"));
	ASSERT_TRUE(Resource::addRepository(&repo));
	EXPECT_TRUE(Resource::addRepository(&repo));  // again: no-op

	// Both names are case-sensitive, and a path needs a repository, a slash and a resource to find
	// anything.
	const struct
	{
		const char* path;
		std::optional<std::string> expected;
	} cases[] = {
		{"TestRepo/shader.frag", "main"},
		{"TestRepo/dir/file.txt", "nested"},  // split at the first "/"
		{"TestRepo/Shader.frag", std::nullopt},
		{"testrepo/shader.frag", std::nullopt},
		{"TestRepo/", std::nullopt},
		{"TestRepo", std::nullopt},
		{"shader.frag", std::nullopt},
		{"", std::nullopt},
		{"Other/shader.frag", std::nullopt},
	};
	for (const auto& c : cases)
		EXPECT_EQ(text(Resource::query(c.path)), c.expected) << c.path;
	EXPECT_EQ(text(Resource::query("TestRepo", "dir/file.txt")), "nested");
	EXPECT_TRUE(Resource::contains("TestRepo", "shader.frag"));
	EXPECT_FALSE(Resource::contains("TestRepo", "missing"));

	// The repository object still lives here, so the failed lookup shows the removal itself at
	// work.
	Resource::removeRepository(&repo);
	EXPECT_FALSE(Resource::query("TestRepo/shader.frag"));
}

TEST(Resource, RepositoryDecodesOnLookupAndLeavesTheRegistryWhenDestroyed)
{
	auto repo = std::make_unique<XorRepository>();
	ASSERT_TRUE(Resource::addRepository(repo.get()));
	EXPECT_EQ(text(Resource::query("XorRepo/secret.frag")), "void");
	// Asked twice, because decoding in place would turn the bytes back into their encoded form on
	// the second read.
	EXPECT_EQ(text(Resource::query("XorRepo/secret.frag")), "void");
	repo.reset();
	// The registry held a plain pointer: a lookup now must not reach the freed object.
	EXPECT_FALSE(Resource::query("XorRepo/secret.frag"));
	// The name is free again.
	XorRepository again;
	EXPECT_TRUE(Resource::addRepository(&again));
}

TEST(Resource, RefusesNullBadAndDuplicateNames)
{
	Resource::MemoryRepository first("Dup");
	Resource::MemoryRepository second("Dup");
	Resource::MemoryRepository empty("");
	Resource::MemoryRepository slashed("a/b");
	// Both repositories hold "x" with different content, so the last lookup shows which one the
	// registry kept.
	first.add("x", ByteBuffer::fromString("first"));
	second.add("x", ByteBuffer::fromString("second"));

	Log::ScopedCapture capture(1);
	EXPECT_TRUE(Resource::addRepository(&first));
	EXPECT_FALSE(Resource::addRepository(&second));
	EXPECT_FALSE(Resource::addRepository(&empty));
	EXPECT_FALSE(Resource::addRepository(&slashed));
	EXPECT_FALSE(Resource::addRepository(nullptr));
	// One message for each refusal, in call order; the successful first registration logs nothing.
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{
								   "Failed to add the resource repository 'Dup': a repository of that name is already registered",
								   "Failed to add the resource repository '': the name must be non-empty and without '/'",
								   "Failed to add the resource repository 'a/b': the name must be non-empty and without '/'",
								   "Failed to add a resource repository: null pointer",
							   }));
	EXPECT_EQ(text(Resource::query("Dup/x")), "first");
}
