#include "host/core/Properties.h"
#include "host/lib/io/PropertiesBinary.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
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
	EXPECT_FALSE(back->hasParamValue("empty"));
	EXPECT_TRUE(back->hasParamDefault("noDefaultValue"));
	ByteBuffer again;
	ASSERT_TRUE(PropertiesBinary::write(*back, again, error));
	EXPECT_EQ(again, bytes);
}

TEST(PropertiesBinary, RefusesMalformedBytes)
{
	ByteBuffer bytes;
	std::string error;
	ASSERT_TRUE(PropertiesBinary::write(richTree(), bytes, error));
	for (std::size_t size = 0; size < bytes.size(); ++size)
	{
		EXPECT_EQ(PropertiesBinary::read(ByteBufferView(bytes.data(), size), error), nullptr);
		EXPECT_EQ(error, "truncated or malformed properties");
	}
	ByteBuffer longer = bytes;
	longer.append(ByteBufferView::fromString("x"));
	EXPECT_EQ(PropertiesBinary::read(longer, error), nullptr);
	EXPECT_EQ(error, "trailing bytes after the properties");

	// A huge count is refused before anything is allocated for it.
	ByteBuffer huge = ByteBuffer::fromString(std::string("\0\0\0\0\xff\xff\xff\xff", 8));
	EXPECT_EQ(PropertiesBinary::read(huge, error), nullptr);

	Properties deep;
	Properties* block = &deep;
	for (int i = 0; i < PropertiesBinary::maxDepth; ++i)
		block = block->addSubProperties("d");
	EXPECT_FALSE(PropertiesBinary::write(deep, bytes, error));
	EXPECT_EQ(error, "properties nested deeper than 256 levels");
}
}
}
