/*
 * Converts content kinds to text and back through one table. The numeric value of a kind is its
 * index in that table, so the names must stand in the order of the enum's values.
 */
#include "anatomy/structures/ContentType.h"

#include <array>

namespace Kestrion::AnatomyPlugin
{
namespace
{
constexpr std::array<std::string_view, 9> contentTypeNames = {
	"Meshes", "PointClouds", "Keypoints", "Splines", "Images", "Planes", "Graphs", "Deformations", "Final"};
}

std::string_view contentTypeName(ContentType type)
{
	const int index = static_cast<int>(type);
	if (index < 0 || index >= static_cast<int>(contentTypeNames.size()))
		return {};
	return contentTypeNames[static_cast<std::size_t>(index)];
}

std::ostream& operator<<(std::ostream& stream, ContentType type)
{
	const std::string_view name = contentTypeName(type);
	stream.write(name.data(), static_cast<std::streamsize>(name.size()));
	return stream;
}

std::optional<ContentType> contentTypeFromString(std::string_view text)
{
	// The last slot is searched as well, so "Final" is found and gives ContentType::Final,
	// although that kind names no store.
	for (std::size_t i = 0; i < contentTypeNames.size(); ++i)
		if (contentTypeNames[i] == text)
			return static_cast<ContentType>(i);
	return std::nullopt;
}
}
