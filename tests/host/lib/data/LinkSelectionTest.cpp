#include "host/lib/data/Data.h"
#include "host/lib/data/LinkSelection.h"
#include "host/lib/data/Selectable.h"

#include <gtest/gtest.h>

#include <memory>

namespace Kestrion
{
namespace
{
/// A data object with selectable items, like a collection.
class SelectableData : public Data, public Selectable
{
public:
	~SelectableData() override { announceDeletion(); }
	Kind kind() const override { return CompoundKind; }
	int size() const override { return 4; }
};

TEST(LinkSelection, ChangesReachEveryOtherMemberOnceWhicheverSideMoves)
{
	SelectableData a, b, c;
	int emissionsOfB = 0;
	b.signalSelectionChanged.connect([&] { ++emissionsOfB; });
	LinkSelection link({&a, &b, nullptr, &c, &a});
	ASSERT_EQ(link.members().size(), 3u);
	EXPECT_EQ(b.focus(), -1);  // nothing is copied when the link is made

	a.setFocus(2);
	EXPECT_EQ(b.focus(), 2);
	EXPECT_EQ(c.focus(), 2);
	EXPECT_EQ(emissionsOfB, 1);

	c.setSelection(Selection({1, 3}, 0));
	EXPECT_EQ(a.selection(), Selection({1, 3}, 0));
	EXPECT_EQ(b.selection(), Selection({1, 3}, 0));
	EXPECT_EQ(emissionsOfB, 2);
}

TEST(LinkSelection, DeletedMemberLeavesTheLink)
{
	SelectableData a;
	auto b = std::make_unique<SelectableData>();
	LinkSelection link({&a, b.get()});
	b.reset();
	ASSERT_EQ(link.members().size(), 1u);
	a.setFocus(1);  // would write into the deleted member
	EXPECT_EQ(a.focus(), 1);
}

TEST(LinkSelection, DestroyedLinkCopiesNothing)
{
	SelectableData a, b;
	{
		LinkSelection link({&a, &b});
	}
	a.setFocus(3);
	EXPECT_EQ(b.focus(), -1);
}
}
}
