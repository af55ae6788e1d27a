/*
 * Answers whether items share a pose link, and splits or joins such links in a data model. Both
 * changing functions first gather the affected links with `touchingLinks`, then edit them. Working
 * from that separate list lets them add and remove links without disturbing a loop over the
 * model's own.
 */
#include "anatomy/gui/registration/PoseLinks.h"

#include "host/lib/data/DataModel.h"
#include "host/lib/data/LinkPose.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Kestrion
{
namespace
{
/// The pose links of the model with at least one of the items as member, in link order.
std::vector<LinkPose*> touchingLinks(const DataModel& model, const DataList& items)
{
	std::vector<LinkPose*> out;
	for (DataLink* link : model.links())
	{
		auto* pose = dynamic_cast<LinkPose*>(link);
		if (pose && std::any_of(items.begin(), items.end(), [pose](const Data* d) { return pose->data().contains(d); }))
			out.push_back(pose);
	}
	return out;
}
}

// For an empty list the inner test holds trivially, so the result is true as soon as the model has
// a pose link.
bool isPoseLinked(const DataModel& model, const DataList& items)
{
	for (DataLink* link : model.links())
	{
		auto* pose = dynamic_cast<LinkPose*>(link);
		if (pose && std::all_of(items.begin(), items.end(), [pose](const Data* d) { return pose->data().contains(d); }))
			return true;
	}
	return false;
}

void unlinkFromPoseLinks(DataModel& model, const DataList& items)
{
	for (LinkPose* link : touchingLinks(model, items))
	{
		for (const Data* item : items)
			link->remove(item);
		// Taking B and C out of {A, B, C} leaves only A, so the link goes.
		if (link->data().size() <= 1)
			model.removeLink(link);
	}
}

LinkPose* linkPose(DataModel& model, const DataList& items)
{
	if (items.empty())
		return nullptr;
	const std::vector<LinkPose*> touching = touchingLinks(model, items);
	if (touching.size() == 1)
	{
		for (Data* item : items)
			touching.front()->add(item);
		return touching.front();
	}
	auto merged = std::make_unique<LinkPose>(items);
	// Linking A and C when {A, B} and {C, D} exist gives {A, B, C, D}. Members are copied before
	// the old links are removed.
	for (LinkPose* link : touching)
		for (Data* member : link->data())
			merged->add(member);
	auto* result = static_cast<LinkPose*>(model.addLink(std::move(merged)));
	for (LinkPose* link : touching)
		model.removeLink(link);
	return result;
}
}
