#include "host/lib/data/LinkPose.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Kestrion
{
namespace
{
/// The members placed by the move under way on this thread: its first source and every member
/// moved since. Links that share members pass one change around among them; each member takes
/// it once, and the source keeps the pose it was given.
thread_local std::vector<const Data*>* t_placed = nullptr;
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
		return;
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
		member->setMatrixToWorld(change * member->matrixToWorld());
		if (!*alive)
			return;
		if (data().contains(member))
			m_poses[member] = member->matrixToWorld();
	}
	m_moving = false;
}
}
