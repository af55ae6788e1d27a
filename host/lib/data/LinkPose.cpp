#include "host/lib/data/LinkPose.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Kestrion
{
namespace
{
/// The members placed by the move under way on this thread: its first source and every member
/// moved since. Links that share members pass one change around among them; each member takes
/// it once, and the source keeps the pose it was given.
thread_local std::vector<const Data*>* t_placed = nullptr;
/// The links with members moved by receivers during the outermost move under way on this thread,
/// to hand those moves on once it is through.
thread_local std::vector<std::pair<std::shared_ptr<bool>, LinkPose*>>* t_followUps = nullptr;
/// The member a link is placing right now on this thread: its change is the one being passed
/// around; any other change meanwhile is a receiver's own move.
thread_local const Data* t_setting = nullptr;
}

LinkPose::LinkPose(const DataList& members)
	: DataLink(members)
{
	for (Data* member : data().getAll())
		follow(member);
}

LinkPose::~LinkPose()
{
	// Cut the connections before the pose table goes.
	*m_alive = false;
	disconnectFromAllSignals();
}

void LinkPose::joined(Data* member)
{
	follow(member);
}

void LinkPose::left(const Data* member)
{
	member->signalTransformationChanged.disconnect(this);
	member->signalDeleted.disconnect(this);
	m_poses.erase(member);
	m_changedMidMove.erase(std::remove(m_changedMidMove.begin(), m_changedMidMove.end(), member), m_changedMidMove.end());
}

void LinkPose::follow(Data* member)
{
	m_poses[member] = member->matrixToWorld();
	member->signalTransformationChanged.connect(this, [this, member](const Data*) { moved(member); });
	member->signalDeleted.connect(this, [this, member](const Data*) { remove(member); });
}

void LinkPose::moved(Data* source)
{
	if (m_moving)
	{
		// Either the echo of this link's own move or a member's receiver moving one of them:
		// measured once the move is through.
		changedMidMove(source);
		return;
	}
	if (t_placed)
	{
		if (source != t_setting)
		{
			// A receiver moved a member on its own while links pass a change around: a change of
			// its own, handed on once that is through (its partners may have been placed already).
			changedMidMove(source);
			t_followUps->emplace_back(m_alive, this);
			return;
		}
		// Passing on another link's move: what was moved meanwhile waits until that move is through.
		const std::shared_ptr<bool> alive = m_alive;
		move(source);
		if (*alive && !m_changedMidMove.empty())
			t_followUps->emplace_back(alive, this);
		return;
	}
	std::vector<std::pair<std::shared_ptr<bool>, LinkPose*>> followUps;
	const struct OuterMove
	{
		std::vector<std::pair<std::shared_ptr<bool>, LinkPose*>>* outer;
		~OuterMove() { t_followUps = outer; }
	} outerMove{std::exchange(t_followUps, &followUps)};
	followUps.emplace_back(m_alive, this);
	move(source);
	// Each link hands on what its receivers moved as a move of its own, which may leave more.
	for (std::size_t i = 0; i < followUps.size(); ++i)
	{
		const auto [alive, link] = followUps[i];
		if (*alive)
			link->followUp();
	}
}

void LinkPose::followUp()
{
	const std::shared_ptr<bool> alive = m_alive;
	while (*alive && !m_changedMidMove.empty())
	{
		Data* changed = m_changedMidMove.front();
		m_changedMidMove.erase(m_changedMidMove.begin());
		if (data().contains(changed))
			move(changed);
	}
}

void LinkPose::move(Data* source)
{
	const Eigen::Matrix4d now = source->matrixToWorld();
	Eigen::Matrix4d& before = m_poses[source];
	// Already taken up while another link passed this change on.
	if (now == before)
		return;
	Eigen::Matrix4d inverse;
	bool invertible = false;
	before.computeInverseWithCheck(inverse, invertible);
	const Eigen::Matrix4d change = now * inverse;
	before = now;
	// A collapsed matrix is no pose: neither handing it on nor measuring from it.
	if (!invertible || !change.allFinite() || std::abs(now.topLeftCorner<3, 3>().determinant()) < 1e-12)
		return;
	// The receivers of each member's change may delete members or the link itself: the walk goes
	// over the members as they were, skipping those that have left since.
	const std::vector<Data*> members = data().getAll();
	const std::shared_ptr<bool> alive = m_alive;
	std::vector<const Data*> placed;
	const bool first = !t_placed;
	if (first)
	{
		placed.push_back(source);
		t_placed = &placed;
	}
	const struct EndOfMove
	{
		bool first;
		~EndOfMove()
		{
			if (first)
				t_placed = nullptr;
		}
	} endOfMove{first};
	m_moving = true;
	for (Data* member : members)
	{
		if (member == source || !data().contains(member))
			continue;
		if (std::find(t_placed->begin(), t_placed->end(), member) != t_placed->end())
		{
			m_poses[member] = member->matrixToWorld();
			continue;
		}
		t_placed->push_back(member);
		// Where this move takes the member when nobody else moves it; a receiver that does is
		// measured against it afterwards.
		const Eigen::Matrix4d expected = change * m_poses[member];
		const Eigen::Matrix4d old = member->matrixToWorld();
		const Data* const outerSetting = std::exchange(t_setting, member);
		member->setMatrixToWorld(change * old);
		t_setting = outerSetting;
		if (!*alive)
			return;
		if (data().contains(member))
		{
			// A member that refused the matrix stayed where it was, and its next move starts there.
			const Eigen::Matrix4d actual = member->matrixToWorld();
			m_poses[member] = actual == old || actual.isApprox(expected, 1e-12) ? actual : expected;
		}
	}
	m_moving = false;
	// The source's own signal is still being delivered to this link, so a move of it meanwhile
	// did not reach the link: it is seen here.
	if (data().contains(source) && source->matrixToWorld() != m_poses[source])
		changedMidMove(source);
}

void LinkPose::changedMidMove(Data* member)
{
	if (std::find(m_changedMidMove.begin(), m_changedMidMove.end(), member) == m_changedMidMove.end())
		m_changedMidMove.push_back(member);
}
}
