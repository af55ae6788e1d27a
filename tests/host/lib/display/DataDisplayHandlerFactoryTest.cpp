/*
 * Checks the registry that maps names to functions creating display handlers. Each creator here
 * builds a handler with its own tag, so the tag tells which registration produced it. The registry
 * is reached through static functions and keeps its entries between calls, so the test removes
 * what it registered.
 */
#include "tests/support/LogCapture.h"
#include "host/lib/data/Data.h"
#include "host/lib/display/DataDisplayHandlerFactory.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
class Shown : public Data
{
public:
	~Shown() override { announceDeletion(); }
	Kind kind() const override { return UnknownKind; }
};

class ShownHandler : public DataDisplayHandler
{
public:
	explicit ShownHandler(int tag)
		: tag(tag)
	{
	}
	// A dynamic_cast of a null pointer yields null, so null data is answered with false.
	bool handlesType(const Data* data) const override { return dynamic_cast<const Shown*>(data) != nullptr; }
	int tag;
};

TEST(DataDisplayHandlerFactory, RegistersByNameOnceAndCreatesPerCall)
{
	Log::ScopedCapture capture;
	EXPECT_TRUE(DataDisplayHandlerFactory::registerHandler("Test.B", [] { return std::make_unique<ShownHandler>(1); }));
	EXPECT_TRUE(DataDisplayHandlerFactory::registerHandler("Test.A", [] { return std::make_unique<ShownHandler>(2); }));
	// The first registration of a name stays.
	EXPECT_FALSE(DataDisplayHandlerFactory::registerHandler("Test.B", [] { return std::make_unique<ShownHandler>(3); }));
	EXPECT_FALSE(DataDisplayHandlerFactory::registerHandler("", [] { return std::make_unique<ShownHandler>(4); }));
	// The empty braces make a creator that holds no function, which is refused like an empty name.
	EXPECT_FALSE(DataDisplayHandlerFactory::registerHandler("Test.C", {}));
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Display handler 'Test.B' is already registered.",
									"Cannot register a display handler without name or creator.",
									"Cannot register a display handler without name or creator."}));
	// B was registered before A, so the names come back sorted and not in order of registration.
	EXPECT_EQ(DataDisplayHandlerFactory::names(), (std::vector<std::string>{"Test.A", "Test.B"}));

	auto first = DataDisplayHandlerFactory::create("Test.B");
	auto second = DataDisplayHandlerFactory::create("Test.B");
	ASSERT_NE(first, nullptr);
	EXPECT_NE(first, second);
	// Tag 1 belongs to the first registration; the refused one would have given 3.
	EXPECT_EQ(static_cast<ShownHandler&>(*first).tag, 1);
	Shown shown;
	EXPECT_TRUE(first->handlesType(&shown));
	EXPECT_FALSE(first->handlesType(nullptr));
	EXPECT_EQ(DataDisplayHandlerFactory::create("Test.Missing"), nullptr);

	EXPECT_TRUE(DataDisplayHandlerFactory::unregisterHandler("Test.B"));
	// The name is already gone, so a second removal reports false.
	EXPECT_FALSE(DataDisplayHandlerFactory::unregisterHandler("Test.B"));
	EXPECT_FALSE(DataDisplayHandlerFactory::isRegistered("Test.B"));
	EXPECT_TRUE(DataDisplayHandlerFactory::unregisterHandler("Test.A"));
	EXPECT_TRUE(DataDisplayHandlerFactory::names().empty());
}
}
}
