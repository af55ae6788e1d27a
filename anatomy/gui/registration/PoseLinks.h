#pragma once

#include "host/lib/data/DataList.h"

namespace Kestrion
{
class DataModel;
class LinkPose;

/// True when one pose link of the model holds every item of the list.
bool isPoseLinked(const DataModel& model, const DataList& items);
/// Takes the items out of every pose link; a link left with one member or none goes.
void unlinkFromPoseLinks(DataModel& model, const DataList& items);
/// Puts the items into one pose link: the one link that already touches them, or a new link
/// that merges all links touching them. Null and nothing changed for an empty list.
LinkPose* linkPose(DataModel& model, const DataList& items);
}
