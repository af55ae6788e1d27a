/*
 * Checks the rules of a selection value and of the object that holds one. A selection keeps
 * indices and a separate focus, and a policy passed with each query decides what counts as
 * selected while it has no indices. The holder signals when its selection or focus really differs
 * from before, which the tests measure with a counter connected to the signal.
 */
#include "host/lib/data/Selectable.h"

#include <gtest/gtest.h>

#include <utility>

namespace Kestrion
{
namespace
{
class Items : public Selectable
{
public:
	int size() const override { return 5; }
};

TEST(Selection, NonePoliciesDecideOnlyWhileNothingIsSelected)
{
	Selection none;
	none.setFocus(2);
	// The input holds a duplicate 3 and a negative -4, which both drop out, leaving {1, 3}. Focus
	// 2 is outside that set, so the rows below can tell focus from selection.
	Selection some({3, 1, 3, -4}, 2);
	EXPECT_EQ(some.selectedIndices(), (std::vector<int>{1, 3}));
	struct Case
	{
		const Selection* selection;
		int index;
		int policy;
		bool expected;
	};
	const Case cases[] = {
		{&none, 2, Selection::NoneSelectsNothing, false},
		{&none, 0, Selection::NoneSelectsNothing, false},
		{&none, 2, Selection::NoneSelectsFocus, true},
		{&none, 0, Selection::NoneSelectsFocus, false},
		{&none, 0, Selection::NoneSelectsAll, true},
		{&none, 4, Selection::NoneSelectsAll, true},
		{&none, -1, Selection::NoneSelectsAll, false},
		{&none, 0, 17, false},  // unknown policy
		{&some, 1, Selection::NoneSelectsAll, true},
		{&some, 2, Selection::NoneSelectsAll, false},  // a selection exists: the policy plays no part
		{&some, 2, Selection::NoneSelectsFocus, false},
		{&some, 3, Selection::NoneSelectsNothing, true},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.selection->isSelected(c.index, c.policy), c.expected) << c.index << " policy " << c.policy;
	EXPECT_TRUE(none.isNone());
	EXPECT_FALSE(some.isNone());
}

TEST(Selection, EditingKeepsIndicesSortedAndUnique)
{
	Selection s;
	s.setSelected(4);
	s.setSelected(1);
	s.setSelected(4);
	s.setSelected(-2);
	EXPECT_EQ(s.selectedIndices(), (std::vector<int>{1, 4}));
	s.setSelected(4, false);
	EXPECT_EQ(s.selectedIndices(), (std::vector<int>{1}));
	s.setFocus(-7);
	EXPECT_EQ(s.focus(), -1);
}

TEST(Selectable, SignalsOnChangeOnly)
{
	Items items;
	int count = 0;
	items.signalSelectionChanged.connect([&] { ++count; });
	EXPECT_EQ(items.focus(), -1);
	items.setFocus(-1);
	EXPECT_EQ(count, 0);
	items.setFocus(3);
	items.setFocus(3);
	EXPECT_EQ(count, 1);
	Selection s = items.selection();
	items.setSelection(s);
	EXPECT_EQ(count, 1);
	s.setSelected(0);
	items.setSelection(s);
	EXPECT_EQ(count, 2);
	EXPECT_EQ(items.selection(), s);
	// Only the focus differs now, and that alone is enough for a signal.
	s.setFocus(1);
	items.setSelection(s);
	EXPECT_EQ(count, 3);
	EXPECT_EQ(items.focus(), 1);
}

TEST(Selectable, CopyAndMoveTakeTheSelectionNotTheConnections)
{
	Items source;
	int count = 0;
	source.signalSelectionChanged.connect([&] { ++count; });
	source.setSelection(Selection({2}, 4));
	ASSERT_EQ(count, 1);

	Items copy(source);
	EXPECT_EQ(copy.selection(), source.selection());
	// Had the copy taken the connection along, this change would raise count to 2.
	copy.setFocus(0);
	EXPECT_EQ(count, 1);

	Items moved(std::move(source));
	EXPECT_EQ(moved.selection(), Selection({2}, 4));
	// The move resets its source: no indices remain and the focus returns to -1.
	EXPECT_TRUE(source.selection().isNone());
	EXPECT_EQ(source.focus(), -1);
	moved.setFocus(1);
	EXPECT_EQ(count, 1);
}
}
}
