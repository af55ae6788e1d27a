#include "host/lib/data/LinkPose.h"

#include <Eigen/LU>

#include <cmath>
#include <vector>

namespace Kestrion
{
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
	m_moving = true;
	for (Data* member : members)
	{
		if (member == source || !data().contains(member))
			continue;
		member->setMatrixToWorld(change * member->matrixToWorld());
		if (!*alive)
			return;
		if (data().contains(member))
			m_poses[member] = member->matrixToWorld();
	}
	m_moving = false;
}
}
