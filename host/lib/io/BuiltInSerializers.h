#pragma once

#include <memory>
#include <vector>

namespace Kestrion
{
class KestrionFileSerializer;

/// The serialisers of the data library's own kinds: meshes, point clouds and image sets.
namespace BuiltInSerializers
{
std::vector<std::unique_ptr<KestrionFileSerializer>> create();
}
}
