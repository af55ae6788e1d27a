#pragma once

#include <optional>
#include <ostream>
#include <string_view>

namespace Kestrion::AnatomyPlugin
{
/// The kind of content an anatomical structure stores, one store per kind. `Final` names no store
/// and bounds loops over the kinds. The value order differs from the member order of the stores.
enum class ContentType : int
{
	Meshes = 0,
	PointClouds = 1,
	Keypoints = 2,
	Splines = 3,
	Images = 4,
	Planes = 5,
	Graphs = 6,
	Deformations = 7,
	Final = 8
};

/// The text of a kind ("Meshes" ... "Final"); empty for a value outside 0 to 8.
std::string_view contentTypeName(ContentType type);

/// Writes the text of the kind; a value outside 0 to 8 writes nothing.
std::ostream& operator<<(std::ostream& stream, ContentType type);

/// The kind whose text equals `text` exactly (case-sensitive); empty for any other text.
std::optional<ContentType> contentTypeFromString(std::string_view text);
}
