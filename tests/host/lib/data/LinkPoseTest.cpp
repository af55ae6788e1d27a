#include "host/lib/data/Data.h"
#include "host/lib/data/LinkPose.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <memory>
#include <utility>
#include <vector>

namespace Kestrion
{
namespace
{
class Item : public Data
{
public:
	~Item() override { announceDeletion(); }
	Kind kind() const override { return CompoundKind; }
};

Eigen::Matrix4d placed(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& shift)
{
	Eigen::Affine3d t = Eigen::Translation3d(shift) * Eigen::AngleAxisd(angle, axis.normalized());
	return t.matrix();
}

TEST(LinkPose, OneMemberMovedMovesTheOthersBySameChangeOnce)
{
	Item a, b, c;
	a.setMatrixToWorld(placed(0.3, {0, 0, 1}, {1, 2, 3}));
	b.setMatrixToWorld(placed(-0.7, {1, 1, 0}, {-4, 0, 5}));
	const Eigen::Matrix4d bInA = a.matrixFromWorld() * b.matrixToWorld();
	int movesOfB = 0;
	b.signalTransformationChanged.connect([&](const Data*) { ++movesOfB; });
	LinkPose link(DataList{&a, &b});
	EXPECT_EQ(movesOfB, 0) << "linking moves nobody";

	const Eigen::Matrix4d change = placed(1.1, {0, 1, 1}, {10, -3, 2});
	a.setMatrixToWorld(change * a.matrixToWorld());
	EXPECT_EQ(movesOfB, 1);
	EXPECT_TRUE((a.matrixFromWorld() * b.matrixToWorld()).isApprox(bInA, 1e-12));

	// Either side leads, and a member added later keeps its own placement relative to the rest.
	c.setMatrixToWorld(placed(0.2, {1, 0, 0}, {0, 7, 0}));
	ASSERT_TRUE(link.add(&c));
	const Eigen::Matrix4d cInB = b.matrixFromWorld() * c.matrixToWorld();
	b.setMatrixToWorld(placed(0.5, {1, 2, 3}, {4, 5, 6}));
	EXPECT_TRUE((b.matrixFromWorld() * c.matrixToWorld()).isApprox(cInB, 1e-12));
	EXPECT_TRUE((a.matrixFromWorld() * b.matrixToWorld()).isApprox(bInA, 1e-12));

	// A member taken out no longer moves with the others.
	ASSERT_TRUE(link.remove(&c));
	const Eigen::Matrix4d cBefore = c.matrixToWorld();
	a.setMatrixToWorld(Eigen::Matrix4d::Identity());
	EXPECT_EQ(c.matrixToWorld(), cBefore);
}

TEST(LinkPose, ChangesThatCannotBeInvertedMoveNobodyAndDeletedMembersLeave)
{
	Item a;
	auto b = std::make_unique<Item>();
	b->setMatrixToWorld(placed(0, {0, 0, 1}, {1, 0, 0}));
	LinkPose link(DataList{&a, b.get()});

	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	flat(2, 2) = 0;
	a.setMatrixToWorld(flat);
	EXPECT_EQ(b->matrixToWorld(), placed(0, {0, 0, 1}, {1, 0, 0})) << "a collapsed matrix is no pose";
	a.setMatrixToWorld(Eigen::Matrix4d::Identity());  // from a singular pose: nothing to measure against
	EXPECT_EQ(b->matrixToWorld(), placed(0, {0, 0, 1}, {1, 0, 0}));

	b.reset();
	EXPECT_EQ(link.data().size(), 1u);
	a.setMatrixToWorld(placed(0.4, {0, 1, 0}, {0, 0, 2}));  // reaches no deleted member
}

TEST(LinkPose, AMemberThatRefusesAMoveIsMeasuredFromWhereItStayed)
{
	// Like an image set refusing a matrix it cannot take: the member stays and announces nothing.
	struct Refusing : Item
	{
		void setMatrix(const Eigen::Matrix4d& m) override
		{
			if (!refuse)
				Item::setMatrix(m);
		}
		bool refuse = false;
	};
	Item a;
	Refusing b;
	b.setMatrixToWorld(placed(0.2, {1, 0, 0}, {0, 3, 0}));
	LinkPose link(DataList{&a, &b});
	b.refuse = true;
	a.setMatrixToWorld(placed(0.9, {0, 0, 1}, {5, 0, 0}));
	EXPECT_EQ(b.matrixToWorld(), placed(0.2, {1, 0, 0}, {0, 3, 0}));

	// Its own later move hands on that move alone.
	b.refuse = false;
	const Eigen::Matrix4d aBefore = a.matrixToWorld();
	const Eigen::Matrix4d change = placed(-0.4, {0, 1, 0}, {1, 1, 1});
	b.setMatrixToWorld(change * b.matrixToWorld());
	EXPECT_TRUE(a.matrixToWorld().isApprox(change * aBefore, 1e-12));
}

TEST(LinkPose, AnObjectOnItsWayOutJoinsNoLink)
{
	// A receiver of b's deletion links it, to a link there or to a new one: neither hears of its end.
	Item a;
	auto b = std::make_unique<Item>();
	LinkPose link(DataList{&a});
	std::unique_ptr<LinkPose> made;
	bool added = true;
	b->signalDeleted.connect([&](const Data* d) {
		Data* dying = const_cast<Data*>(d);
		added = link.add(dying);
		made = std::make_unique<LinkPose>(DataList{&a, dying});
	});
	b.reset();
	EXPECT_FALSE(added);
	EXPECT_EQ(link.data().getAll(), std::vector<Data*>{&a});
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(made->data().getAll(), std::vector<Data*>{&a});
	a.setMatrixToWorld(placed(0.4, {0, 1, 0}, {0, 0, 2}));  // reaches no deleted member
}

TEST(LinkPose, MembersDeletedWhileTheOthersMoveAreSkippedAndTheRestMoveOnce)
{
	// A receiver of one follower's change deletes a member: the one after it, the last one, or
	// the follower itself.
	for (const int victim : {2, 3, 1})
	{
		SCOPED_TRACE(victim);
		std::vector<std::unique_ptr<Item>> items;
		DataList members;
		for (int i = 0; i < 4; ++i)
		{
			items.push_back(std::make_unique<Item>());
			items.back()->setMatrixToWorld(placed(0.1 * i, {0, 0, 1}, {double(i), 0, 0}));
			members.add(items.back().get());
		}
		std::vector<Eigen::Matrix4d> inA;
		for (const auto& item : items)
			inA.push_back(items[0]->matrixFromWorld() * item->matrixToWorld());
		LinkPose link(members);
		items[1]->signalTransformationChanged.connect([&](const Data*) { items[std::size_t(victim)].reset(); });

		items[0]->setMatrixToWorld(placed(0.9, {1, 0, 0}, {0, 5, -2}));
		EXPECT_EQ(link.data().size(), 3u);
		for (std::size_t i = 1; i < items.size(); ++i)
			if (const Item* item = items[i].get())
			{
				EXPECT_TRUE((items[0]->matrixFromWorld() * item->matrixToWorld()).isApprox(inA[i], 1e-12)) << "member " << i;
			}
	}
}

TEST(LinkPose, ALinkDeletedWhileItMovesItsMembersStops)
{
	Item a, b, c;
	auto link = std::make_unique<LinkPose>(DataList{&a, &b, &c});
	b.signalTransformationChanged.connect([&](const Data*) { link.reset(); });
	const Eigen::Matrix4d cBefore = c.matrixToWorld();
	a.setMatrixToWorld(placed(0.4, {0, 1, 0}, {0, 0, 2}));
	EXPECT_FALSE(link);
	EXPECT_EQ(c.matrixToWorld(), cBefore) << "a deleted link moves nobody further";
}
TEST(LinkPose, LinksSharingMembersMoveEachOnceAndLeaveTheMovedOneWhereItWasPut)
{
	// Links over the same pair, around a cycle, and a chain whose far link also holds the start.
	const std::vector<std::vector<std::vector<int>>> layouts = {
		{{0, 1}, {0, 1}}, {{0, 1}, {1, 2}, {2, 0}}, {{2, 0}, {1, 2}, {0, 1}}, {{0, 1, 2}, {1, 2}, {2, 0}}};
	for (const auto& layout : layouts)
	{
		SCOPED_TRACE(::testing::PrintToString(layout));
		Item items[3];
		for (int i = 0; i < 3; ++i)
			items[i].setMatrixToWorld(placed(0.3 * i, {1, 0, 1}, {double(i), 7.0 - i, 0}));
		std::vector<std::unique_ptr<LinkPose>> links;
		for (const auto& members : layout)
		{
			DataList list;
			for (const int i : members)
				list.add(&items[i]);
			links.push_back(std::make_unique<LinkPose>(list));
		}
		Eigen::Matrix4d inA[3];
		int moves[3] = {};
		for (int i = 0; i < 3; ++i)
		{
			inA[i] = items[0].matrixFromWorld() * items[i].matrixToWorld();
			items[i].signalTransformationChanged.connect([&moves, i](const Data*) { ++moves[i]; });
		}

		const Eigen::Matrix4d put = placed(1.1, {0, 1, 1}, {10, -3, 2});
		items[0].setMatrixToWorld(put);
		EXPECT_EQ(items[0].matrixToWorld(), put);
		EXPECT_EQ(moves[0], 1);
		const int linked = layout.size() == 2 ? 2 : 3;
		for (int i = 1; i < linked; ++i)
		{
			EXPECT_EQ(moves[i], 1) << "member " << i;
			EXPECT_TRUE((items[0].matrixFromWorld() * items[i].matrixToWorld()).isApprox(inA[i], 1e-12)) << "member " << i;
		}
	}
}
TEST(LinkPose, AMoveAReceiverMakesWhileTheLinkMovesItsMembersReachesEveryMember)
{
	// A receiver of c's move moves a member the link has placed, one it has yet to reach, the one
	// moved first, or c itself: every member keeps its placement relative to the others.
	for (const int victim : {1, 3, 0, 2})
	{
		SCOPED_TRACE(victim);
		Item items[4];
		DataList members;
		for (int i = 0; i < 4; ++i)
		{
			items[i].setMatrixToWorld(placed(0.2 * i, {1, 1, 0}, {double(i), -2.0 * i, 1}));
			members.add(&items[i]);
		}
		Eigen::Matrix4d inA[4];
		for (int i = 0; i < 4; ++i)
			inA[i] = items[0].matrixFromWorld() * items[i].matrixToWorld();
		LinkPose link(members);
		bool once = true;
		items[2].signalTransformationChanged.connect([&](const Data*) {
			if (std::exchange(once, false))
				items[victim].setMatrixToWorld(placed(0.6, {0, 0, 1}, {0, 4, 0}) * items[victim].matrixToWorld());
		});

		for (const Eigen::Matrix4d& put : {placed(0.9, {1, 0, 0}, {0, 5, -2}), placed(-0.4, {0, 1, 1}, {3, 0, 0})})
		{
			items[0].setMatrixToWorld(put);
			for (int i = 1; i < 4; ++i)
				EXPECT_TRUE((items[0].matrixFromWorld() * items[i].matrixToWorld()).isApprox(inA[i], 1e-9)) << "member " << i;
		}
	}
}
TEST(LinkPose, AMoveAReceiverMakesWhileLinksPassOnAChangeReachesEveryMemberOfThem)
{
	// Links {a, b, c} and {c, d}: a receiver of d's move, which the second link passes on from the
	// first, moves b, a member only the first link holds, or deletes either link.
	for (const int action : {0, 1, 2})
	{
		SCOPED_TRACE(action);
		Item items[4];
		for (int i = 0; i < 4; ++i)
			items[i].setMatrixToWorld(placed(0.3 * i, {0, 1, 1}, {2.0 * i, 1, -double(i)}));
		Eigen::Matrix4d inA[4];
		for (int i = 0; i < 4; ++i)
			inA[i] = items[0].matrixFromWorld() * items[i].matrixToWorld();
		std::unique_ptr<LinkPose> links[2] = {std::make_unique<LinkPose>(DataList{&items[0], &items[1], &items[2]}),
			std::make_unique<LinkPose>(DataList{&items[2], &items[3]})};
		bool once = true;
		items[3].signalTransformationChanged.connect([&](const Data*) {
			if (!std::exchange(once, false))
				return;
			if (action == 0)
				items[1].setMatrixToWorld(placed(0.6, {0, 0, 1}, {0, 4, 0}) * items[1].matrixToWorld());
			else
				links[action - 1].reset();
		});
		items[0].setMatrixToWorld(placed(0.9, {1, 0, 0}, {0, 5, -2}));
		if (action != 0)
			continue;  // a deleted link leaves its remaining members where the move left them
		for (int i = 1; i < 4; ++i)
			EXPECT_TRUE((items[0].matrixFromWorld() * items[i].matrixToWorld()).isApprox(inA[i], 1e-9)) << "member " << i;
	}
}

TEST(LinkPose, AMoveAReceiverMakesAfterALinkPassedAChangeOnReachesItsPartners)
{
	// Links {a, d} and {c, d}: the second has passed a's change on from d to c when a receiver of
	// d's move, while the first is still moving, moves c again.
	Item a, c, d;
	a.setMatrixToWorld(placed(0.2, {1, 0, 0}, {1, 0, 0}));
	c.setMatrixToWorld(placed(-0.5, {0, 1, 0}, {0, 2, 0}));
	d.setMatrixToWorld(placed(0.7, {0, 0, 1}, {0, 0, 3}));
	const Eigen::Matrix4d cInD = d.matrixFromWorld() * c.matrixToWorld();
	const Eigen::Matrix4d aInD = d.matrixFromWorld() * a.matrixToWorld();
	LinkPose first(DataList{&a, &d});
	LinkPose second(DataList{&c, &d});
	bool once = true;
	d.signalTransformationChanged.connect([&](const Data*) {
		if (std::exchange(once, false))
			c.setMatrixToWorld(placed(0.4, {1, 1, 0}, {3, 0, 1}) * c.matrixToWorld());
	});
	a.setMatrixToWorld(placed(0.9, {0, 1, 1}, {0, 5, -2}) * a.matrixToWorld());
	EXPECT_TRUE((d.matrixFromWorld() * c.matrixToWorld()).isApprox(cInD, 1e-9));
	EXPECT_TRUE((d.matrixFromWorld() * a.matrixToWorld()).isApprox(aInD, 1e-9));
}
}
}
