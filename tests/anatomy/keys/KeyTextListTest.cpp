// Includes the key declarations as well, so this binary registers the keys from two source files.
#include "anatomy/keys/AnatomyKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
TEST(KeyTextList, RegisterKeyAppendsWithoutChecking)
{
	std::vector<std::string>& list = Keys::allKeys();
	const std::size_t before = list.size();

	EXPECT_TRUE(Keys::registerKey(Keys::Liver.str()));
	EXPECT_TRUE(Keys::registerKey("not a key"));
	EXPECT_TRUE(Keys::registerKey(""));
	ASSERT_EQ(list.size(), before + 3);
	EXPECT_EQ(list[before], "Kestrion.Liver");
	EXPECT_EQ(list[before + 1], "not a key");
	EXPECT_EQ(list[before + 2], "");

	// Other tests of this binary read the list as registered at load.
	list.resize(before);
}
}
}
