#include "host/lib/data/Data.h"
#include "host/lib/data/LinkSelection.h"
#include "host/lib/data/Selectable.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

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
	/// What the destructor announces, with the object kept to look at afterwards.
	void announceGoing() { announceDeletion(); }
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

TEST(LinkSelection, AnObjectOnItsWayOutJoinsNoLink)
{
	SelectableData a;
	auto b = std::make_unique<SelectableData>();
	std::unique_ptr<LinkSelection> made;
	SelectableData* dying = b.get();
	b->signalDeleted.connect([&](const Data*) { made = std::make_unique<LinkSelection>(std::vector<Selectable*>{&a, dying}); });
	b.reset();
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(made->members(), std::vector<Selectable*>{&a});
	a.setFocus(1);  // would write into the deleted member
}

TEST(LinkSelection, AMemberOnItsWayOutHandsNothingOn)
{
	// Its destructor, after the deletion was announced, clears its selection.
	SelectableData a, b;
	LinkSelection link({&a, &b});
	a.setFocus(2);
	b.announceGoing();
	b.setFocus(-1);
	EXPECT_EQ(a.focus(), 2);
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

TEST(LinkSelection, MembersGoneWhileACopyRunsGetNothingAndTheRestGetIt)
{
	// A receiver of b's change sees c deleted (announced and kept, so the test can look at it),
	// or deletes it for real.
	SelectableData a, b, c, d;
	LinkSelection link({&a, &b, &c, &d});
	b.signalSelectionChanged.connect([&] { c.announceGoing(); });
	a.setFocus(2);
	EXPECT_EQ(c.focus(), -1) << "a member announced deleted is not written";
	EXPECT_EQ(d.focus(), 2);
	EXPECT_EQ(link.members().size(), 3u);

	SelectableData e;
	auto f = std::make_unique<SelectableData>();
	LinkSelection second({&e, f.get()});
	e.signalSelectionChanged.connect([&] { f.reset(); });
	f->setFocus(1);  // e's receiver deletes f, the member that started the copy
	EXPECT_EQ(e.focus(), 1);
	e.setFocus(3);
	EXPECT_EQ(second.members().size(), 1u);
}

TEST(LinkSelection, ALinkDeletedWhileItCopiesStops)
{
	SelectableData a, b, c;
	auto link = std::make_unique<LinkSelection>(std::vector<Selectable*>{&a, &b, &c});
	b.signalSelectionChanged.connect([&] { link.reset(); });
	a.setFocus(2);
	EXPECT_FALSE(link);
	EXPECT_EQ(c.focus(), -1) << "a deleted link copies nothing further";
}

TEST(LinkSelection, AChangeAReceiverMakesWhileACopyRunsReachesEveryMember)
{
	// A receiver of one member's copy changes a member the copy has passed, one it has yet to
	// reach, or the one the copy came from: the last change holds everywhere.
	for (const int changed : {1, 3, 0})
	{
		SCOPED_TRACE(changed);
		SelectableData members[4];
		LinkSelection link({&members[0], &members[1], &members[2], &members[3]});
		members[2].signalSelectionChanged.connect([&] {
			if (members[2].focus() == 2)
				members[changed].setFocus(3);
		});
		members[0].setFocus(2);
		for (const SelectableData& member : members)
			EXPECT_EQ(member.focus(), 3);
	}
}

TEST(LinkSelection, MembersChangedOnSeveralThreadsEndAlike)
{
	SelectableData members[3];
	LinkSelection link({&members[0], &members[1], &members[2]});
	std::vector<std::thread> threads;
	for (int t = 0; t < 2; ++t)
		threads.emplace_back([&members, t] {
			for (int i = 0; i < 2000; ++i)
				members[t].setFocus(i % 4 + 4 * t);
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(members[1].selection(), members[0].selection());
	EXPECT_EQ(members[2].selection(), members[0].selection());
}
}
}
