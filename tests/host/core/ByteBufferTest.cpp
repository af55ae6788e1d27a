/*
 * Exercises a buffer that owns its bytes and a view that points at bytes held elsewhere. Sizes are
 * explicit, so zero bytes are ordinary content. A null pointer gives an empty result whatever
 * length comes with it.
 */
#include "host/core/ByteBuffer.h"

#include <gtest/gtest.h>

using namespace Kestrion;

TEST(ByteBuffer, OwnsACopyAndKeepsZeroBytes)
{
	// The length 5 is needed: built from the literal alone, the string would end at the inner zero
	// and hold just "ab".
	std::string text("ab\0cd", 5);
	ByteBuffer buffer = ByteBuffer::fromString(text);
	text[0] = 'X';
	EXPECT_EQ(buffer.size(), 5u);
	EXPECT_EQ(buffer.toString(), std::string("ab\0cd", 5));
	EXPECT_EQ(buffer.view().toString(), buffer.toString());

	ByteBuffer zeros(3);
	EXPECT_EQ(zeros.toString(), std::string(3, '\0'));
	zeros.resize(5);
	EXPECT_EQ(zeros[4], 0);
	EXPECT_TRUE(ByteBuffer(nullptr, 10).empty());
}

TEST(ByteBuffer, ViewsCopySliceAndCompareBytes)
{
	static const char stored[] = "constant shader text";
	// The minus 1 leaves out the literal's terminating zero.
	const ByteBufferView view(stored, sizeof(stored) - 1);
	const ByteBuffer copy = view.copy();
	EXPECT_NE(copy.data(), view.data());
	EXPECT_EQ(copy.view(), view);
	EXPECT_EQ(ByteBufferView(copy), ByteBufferView::fromString("constant shader text"));
	EXPECT_NE(view, ByteBufferView::fromString("constant shader tex"));

	EXPECT_EQ(view.subView(9, 6).toString(), "shader");
	EXPECT_EQ(view.subView(16).toString(), "text");
	EXPECT_EQ(view.subView(16, 100).toString(), "text");
	EXPECT_TRUE(view.subView(view.size()).empty());
	// A start past the end yields an empty view.
	EXPECT_TRUE(view.subView(view.size() + 1, 3).empty());
	EXPECT_TRUE(ByteBufferView(nullptr, 7).empty());
	EXPECT_EQ(ByteBufferView(), ByteBufferView(stored, 0));
}

TEST(ByteBuffer, AppendsPiecesIncludingAViewOfItself)
{
	ByteBuffer buffer;
	buffer.append(ByteBufferView::fromString("abc"));
	buffer.append(ByteBufferView::fromString("de"));
	EXPECT_EQ(buffer.toString(), "abcde");
	// Growing reallocates; the appended view points into the old storage.
	for (int i = 0; i < 6; ++i)
		buffer.append(buffer.view().subView(0, 5));
	// 5 bytes plus six appends of 5 make 35, so offset 30 starts the last piece.
	EXPECT_EQ(buffer.size(), 35u);
	EXPECT_EQ(buffer.toString().substr(30), "abcde");
}
