#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/data/DataLink.h"

#include <Eigen/Core>

#include <memory>
#include <unordered_map>
#include <vector>

namespace Kestrion
{
/// Members that keep a common pose: when the matrix of one changes, every other member is moved
/// by the same change (the new to-world matrix times the inverse of the old one), so their
/// placements relative to each other stay as they were when they were linked. A change from or
/// to a collapsed (singular or non-finite) matrix moves nobody. Links that share members pass a
/// change on among themselves: each member is moved once, and the one moved first stays where it
/// was put. A member moved by a receiver while the link, or any link, moves the others hands that
/// move on in turn, once the first is through. A member that refuses the matrix it is given stays where it
/// is, and its own next move is measured from there. A member that is deleted leaves the link, so
/// the link may outlive its members.
class LinkPose : public DataLink, public SignalReceiver
{
public:
	explicit LinkPose(const DataList& members = {});
	~LinkPose() override;

protected:
	void joined(Data* data) override;
	void left(const Data* data) override;

private:
	void follow(Data* data);
	void moved(Data* source);
	/// Hands the change of one member to the others.
	void move(Data* source);
	/// Hands on, each in turn, the moves that receivers made while this link moved its members.
	void followUp();
	void changedMidMove(Data* member);

	/// Each member's to-world matrix as last seen, to measure the next change against.
	std::unordered_map<const Data*, Eigen::Matrix4d> m_poses;
	/// Set while the others are moved: their own change signals must not start another move.
	bool m_moving = false;
	/// Members whose change signal came while the others were moved, to be measured afterwards.
	std::vector<Data*> m_changedMidMove;
	/// Cleared when the link dies: a member's receiver may delete the link while it moves them.
	std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
}
