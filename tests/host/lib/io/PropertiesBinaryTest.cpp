/*
 * Writes property trees to bytes and reads them back, from one buffer or from pieces arriving in
 * turn. A single tree with many special cases serves the round trip, the truncation checks and the
 * reading in pieces, so a case added to it is covered by all three. Malformed input is made by
 * cutting or lengthening good bytes, or assembled by hand where the writer could not produce it.
 * Refusals must return null and, nearly throughout, give an exact reason.
 */
#include "host/core/Properties.h"
#include "host/core/PropertiesBudget.h"
#include "host/lib/io/PropertiesBinary.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
// The tree collects what a careless format would lose: a parameter without a value beside one with
// an empty text, a default that is present but has no value, a slash in a name, and blocks added
// out of name order with one name used twice.
Properties richTree()
{
	Properties tree("root");
	tree.setAttributes({{"kind", "test"}});
	tree.setParam("Version", 0);
	tree.setParam("ratio", 0.5, 1.0);
	tree.setParamType("ratio", 8);
	tree.setParamAttributes("ratio", {{"values", "a b"}, {"hidden", "true"}});
	tree.setParamWithoutValue("empty");
	tree.setParamText("blank", "");
	tree.setParamDefaultText("noDefaultValue", std::nullopt);
	tree.setParam("a/b", std::string("slash in the name"));
	tree.addSubProperties("as_1")->setParam("Identifier", std::string("B"));
	Properties* first = tree.addSubProperties("as_0");
	first->addSubProperties("attributes")->setParam("color", Eigen::Vector4d(1, 0, 0, 1));
	tree.addSubProperties("as_1");
	return tree;
}

TEST(PropertiesBinary, KeepsEverythingATreeHolds)
{
	const Properties tree = richTree();
	ByteBuffer bytes;
	std::string error;
	ASSERT_TRUE(PropertiesBinary::write(tree, bytes, error));
	std::unique_ptr<Properties> back = PropertiesBinary::read(bytes, error);
	ASSERT_NE(back, nullptr) << error;
	EXPECT_EQ(*back, tree);
	// Asked directly, so that these two distinctions do not rest on what the comparison of trees
	// looks at.
	EXPECT_FALSE(back->hasParamValue("empty"));
	EXPECT_TRUE(back->hasParamDefault("noDefaultValue"));
	// Writing the tree that was read must give identical bytes, which also shows that the order of
	// its contents survived.
	ByteBuffer again;
	ASSERT_TRUE(PropertiesBinary::write(*back, again, error));
	EXPECT_EQ(again, bytes);
}

TEST(PropertiesBinary, RefusesMalformedBytes)
{
	ByteBuffer bytes;
	std::string error;
	ASSERT_TRUE(PropertiesBinary::write(richTree(), bytes, error));
	// Each proper prefix is tried, from no bytes to all but the last, so a missing bounds check at
	// any field would show.
	for (std::size_t size = 0; size < bytes.size(); ++size)
	{
		EXPECT_EQ(PropertiesBinary::read(ByteBufferView(bytes.data(), size), error), nullptr);
		EXPECT_EQ(error, "truncated or malformed properties");
	}
	ByteBuffer longer = bytes;
	longer.append(ByteBufferView::fromString("x"));
	EXPECT_EQ(PropertiesBinary::read(longer, error), nullptr);
	EXPECT_EQ(error, "trailing bytes after the properties");

	// A key given twice, among a block's parameters or attributes or a parameter's attributes:
	// no tree holds that, and keeping either value would drop the other without a word.
	const auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
	const auto text = [&u32](const std::string& t) { return u32(static_cast<std::uint32_t>(t.size())) + t; };
	const auto param = [&](const std::string& key, const std::string& attributes) { return text(key) + std::string(1, '\1') + text("v") + u32(0) + attributes; };
	const std::string noAttributes = u32(0);
	const std::string twice = u32(2) + text("k") + text("a") + text("k") + text("b");
	const std::string once = u32(2) + text("k") + text("a") + text("l") + text("b");
	const auto tree = [&](const std::string& attributes, const std::string& params) { return text("") + attributes + params + u32(0); };
	// The control: the same layout with two different keys is accepted, so the refusals below are
	// due to the repeated key and not to a slip in the hand-made bytes.
	EXPECT_NE(PropertiesBinary::read(ByteBuffer::fromString(tree(once, u32(1) + param("p", once))), error), nullptr) << error;
	for (const std::string& bad : {tree(twice, u32(0)), tree(noAttributes, u32(1) + param("p", twice)),
			 tree(noAttributes, u32(2) + param("p", noAttributes) + param("p", noAttributes))})
	{
		EXPECT_EQ(PropertiesBinary::read(ByteBuffer::fromString(bad), error), nullptr);
		EXPECT_EQ(error, "truncated or malformed properties");
	}

	// A huge count is refused before anything is allocated for it.
	ByteBuffer huge = ByteBuffer::fromString(std::string("\0\0\0\0\xff\xff\xff\xff", 8));
	EXPECT_EQ(PropertiesBinary::read(huge, error), nullptr);

	Properties deep;
	Properties* block = &deep;
	// The root is a level too, so this many blocks below it make one level more than allowed.
	for (int i = 0; i < PropertiesBinary::maxDepth; ++i)
		block = block->addSubProperties("d");
	EXPECT_FALSE(PropertiesBinary::write(deep, bytes, error));
	EXPECT_EQ(error, "properties nested deeper than 256 levels");
}

/// Pieces of the bytes of the sizes given in turn; after `failAt` bytes, nothing more comes.
PropertiesBinary::Pieces piecesOf(const ByteBuffer& bytes, std::vector<std::size_t> sizes, std::size_t failAt = SIZE_MAX)
{
	// The position and the turn live in the returned function, so each source starts at the
	// beginning and serves one read. The bytes are held by reference and must outlive it. A piece
	// begun before failAt is delivered whole, and at the end a count of 0 is returned.
	return [&bytes, sizes, failAt, at = std::size_t(0), turn = std::size_t(0)](unsigned char* buffer, std::size_t room) mutable -> std::optional<std::size_t> {
		if (at >= failAt)
			return std::nullopt;
		const std::size_t count = std::min({room, sizes[turn++ % sizes.size()], bytes.size() - at});
		std::copy(bytes.data() + at, bytes.data() + at + count, buffer);
		at += count;
		return count;
	};
}

TEST(PropertiesBinary, ATreeArrivingInPiecesIsReadWithinItsBudget)
{
	ByteBuffer bytes;
	std::string error;
	ASSERT_TRUE(PropertiesBinary::write(richTree(), bytes, error));
	const auto allowing = [](std::uint64_t bytes) { return PropertiesBudget([bytes] { return bytes; }, "the test's allowance"); };

	PropertiesBudget ample = allowing(std::uint64_t(1) << 20);
	// The odd sizes make pieces end inside numbers and texts, which the reader has to join again.
	const std::unique_ptr<Properties> inPieces = PropertiesBinary::read(piecesOf(bytes, {1, 7, 3, 64}), bytes.size(), ample, error);
	ASSERT_NE(inPieces, nullptr) << error;
	EXPECT_EQ(*inPieces, richTree());

	// What the tree takes is charged as it is built: a budget short of it refuses, with the reason.
	PropertiesBudget tight = allowing(1000);
	EXPECT_EQ(PropertiesBinary::read(piecesOf(bytes, {64}), bytes.size(), tight, error), nullptr);
	EXPECT_EQ(error, "building it would take more than 1000 bytes, more than the test's allowance may");

	// Pieces that stop or fail before the tree ends, or go on after it.
	PropertiesBudget again = allowing(std::uint64_t(1) << 20);
	EXPECT_EQ(PropertiesBinary::read(piecesOf(bytes, {64}, 40), bytes.size(), again, error), nullptr);
	EXPECT_EQ(error, "the bytes cannot be read");
	ByteBuffer longer = bytes;
	longer.append(ByteBufferView::fromString("x"));
	// The stated size is that of the tree alone while the source holds one byte more, so the
	// reader must ask beyond the size it was told.
	EXPECT_EQ(PropertiesBinary::read(piecesOf(longer, {64}), bytes.size(), again, error), nullptr);
	EXPECT_EQ(error, "trailing bytes after the properties");
	// Here the source has the entire tree, but the stated size of 12 ends it early.
	EXPECT_EQ(PropertiesBinary::read(piecesOf(bytes, {64}), 12, again, error), nullptr);
	EXPECT_EQ(error, "truncated or malformed properties");
}
}
}
