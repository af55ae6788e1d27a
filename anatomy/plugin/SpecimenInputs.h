#pragma once

#include "host/lib/data/DataList.h"

namespace Kestrion::SpecimenInputs
{
/// Empty stand-ins of what the module's algorithms take, made once and kept for the life of the
/// process: specimens made on them (to show an algorithm's parameters) never outlive their data.
DataList collections(int count);
/// An empty collection and a one-voxel reference image.
DataList collectionAndImage();
/// A one-voxel 8-bit label map.
DataList labelMap();
/// An empty collection and an empty X-ray image set.
DataList collectionAndXRay();
/// A collection of one focused structure with one keypoint and an empty X-ray image set.
DataList structureAndXRay();
/// A set holding one empty collection.
DataList set();
}
