/*
 * Covers a parameter that holds one configurable value and stores it as a named sub-block.
 * `Setting` is the held value and `Owner` the parent that writes, reads and resets it. Edits made
 * through `->` reach the parameter's own signal and then the owner's, which the tests follow with
 * counters. The last test changes and finally deletes the parameter from inside its own
 * announcement.
 */
#include "host/core/Parameter.h"
#include "host/core/SubProperty.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
struct Setting : Configurable
{
	// Assigns `start` instead of constructing `count` with it, so the parameter's own default
	// remains 0 whatever the start value is.
	explicit Setting(int start = 0) { count = start; }
	// Gives each copied parameter the new object as its parent. `SubProperty` is handed a
	// temporary `Setting`, so the held value depends on this.
	Setting(const Setting& other)
		: Configurable(other)
		, count(other.count, this)
		, label(other.label, this)
	{
	}
	Setting& operator=(const Setting& other)
	{
		Configurable::operator=(other);
		count = other.count;
		label = other.label;
		return *this;
	}

	Parameter<int> count{"count", 0, this};
	Parameter<std::string> label{"label", "", this};
};

struct Owner : Configurable
{
	Owner() { sub.setAttribute("tight", "true"); }
	// `Setting(5)` is both the first value and the one that `configureDefaults` returns to,
	// although `count` by itself defaults to 0.
	SubProperty<Setting> sub{"sub", Setting(5), this};
};
}

TEST(SubProperty, WritesOneNamedBlockWithTheAttributesAndReadsItBack)
{
	Owner owner;
	owner.sub->label = "x";
	Properties stored;
	owner.configuration(&stored);
	// The held values must be inside the block, with none written beside it as a plain parameter
	// of the owner.
	ASSERT_EQ(stored.numParams(), 0u);
	const Properties* block = stored.subProperties("sub");
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(block->name(), "sub");
	EXPECT_EQ(block->attributes().at("tight"), "true");
	EXPECT_EQ(block->optionalParam<int>("count"), 5);
	EXPECT_EQ(block->optionalParam<std::string>("label"), "x");
	// Writing twice keeps one block.
	owner.configuration(&stored);
	EXPECT_EQ(stored.subPropertiesAll("sub").size(), 1u);

	Owner other;
	other.configure(&stored);
	EXPECT_EQ(other.sub->count.value(), 5);
	EXPECT_EQ(other.sub->label.value(), "x");

	// Without the block nothing changes; a block without a key leaves that key alone.
	Properties partial;
	partial.addSubProperties("sub")->setParam("count", 9);
	const Properties empty;
	other.configure(&empty);
	EXPECT_EQ(other.sub->count.value(), 5);
	other.configure(&partial);
	EXPECT_EQ(other.sub->count.value(), 9);
	EXPECT_EQ(other.sub->label.value(), "x");
}

TEST(SubProperty, AnnouncesEditsOfTheValueAndReturnsToTheValueGiven)
{
	Owner owner;
	int parameterChanges = 0;
	int ownerChanges = 0;
	owner.sub.signalValueChanged.connect([&] { ++parameterChanges; });
	owner.signalParametersChanged.connect([&] { ++ownerChanges; });
	owner.sub->count = 7;
	EXPECT_EQ(parameterChanges, 1);
	EXPECT_EQ(ownerChanges, 1);
	// Assigning the value already held is no change, so the counter stays at 1.
	owner.sub->count = 7;
	EXPECT_EQ(parameterChanges, 1);

	owner.configureDefaults();
	EXPECT_EQ(owner.sub->count.value(), 5);
	EXPECT_EQ(parameterChanges, 2);
	// Still connected after the value was replaced.
	owner.sub->label = "y";
	EXPECT_EQ(parameterChanges, 3);
}

TEST(SubProperty, CopiesAreIndependent)
{
	Owner owner;
	// Copying without a parent argument leaves the copy without one, while the attributes and the
	// value come along.
	SubProperty<Setting> copy(owner.sub);
	EXPECT_EQ(copy.parent(), nullptr);
	EXPECT_EQ(copy.attribute("tight"), "true");
	int copyChanges = 0;
	copy.signalValueChanged.connect([&] { ++copyChanges; });
	owner.sub->count = 1;
	EXPECT_EQ(copy->count.value(), 5);
	EXPECT_EQ(copyChanges, 0);
	copy->count = 2;
	EXPECT_EQ(copyChanges, 1);
	EXPECT_EQ(owner.sub->count.value(), 1);
}

TEST(SubProperty, AChangeMadeWhileTheValueIsAnnouncedIsAnnouncedAfterIt)
{
	// The receiver's own emission is dropped by the signal; every receiver still hears of it.
	auto sub = std::make_unique<SubProperty<Setting>>("sub", Setting(1));
	std::vector<int> seenByFirst;
	int editorCalls = 0;
	sub->signalValueChanged.connect([&] { seenByFirst.push_back((*sub)->count.value()); });
	sub->signalValueChanged.connect([&] {
		if (++editorCalls == 1)
			(*sub)->count = (*sub)->count.value() + 6;
	});
	(*sub)->label = "x";
	// The label edit is announced with the count at 1; the second receiver adds 6 and the next
	// round shows 7.
	EXPECT_EQ(seenByFirst, (std::vector<int>{1, 7}));
	EXPECT_EQ(editorCalls, 2);

	// A receiver that deletes the parameter during the second announcement ends it there.
	editorCalls = 0;
	sub->signalValueChanged.connect([&] {
		if (editorCalls == 2)
			sub.reset();
	});
	// Back at a count of 1, the first round lets the editor raise it to 7. In the second round
	// `editorCalls` is 2 and the last receiver deletes the parameter while this call is still
	// running.
	sub->setToDefault();
	EXPECT_FALSE(sub);
	EXPECT_EQ(editorCalls, 2);
}
