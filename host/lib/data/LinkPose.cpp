#include "host/lib/data/LinkPose.h"

#include <Eigen/LU>

#include <cmath>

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
	m_moving = true;
	for (Data* member : data().getAll())
		if (member != source)
		{
			member->setMatrixToWorld(change * member->matrixToWorld());
			m_poses[member] = member->matrixToWorld();
		}
	m_moving = false;
}
}
