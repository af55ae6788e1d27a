#pragma once

#include "anatomy/structures/ContentType.h"
#include "host/core/Properties.h"

#include <Eigen/Core>

#include <set>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class DataComponentList;

namespace ElementStyle
{
/// The effective style of one stored element: the rules of the collection's display options
/// (added with the default sheets when the components have none) that match the owner, the
/// content kind, the key, the entry's attributes and the pseudo-classes, merged in order with the
/// entry's attributes laid over them.
Properties resolve(DataComponentList& components, const AnatomicalStructure& owner, AnatomyPlugin::ContentType kind,
	const std::string& key, const Properties& attributes, const std::set<std::string>& pseudoClasses);

/// A property of the style, or `fallback` when absent or unreadable as T.
template <typename T>
T read(const Properties& style, const std::string& name, const T& fallback)
{
	T value;
	return style.param(name, value) ? value : fallback;
}

/// A colour (RGBA) of the style; white when absent.
inline Eigen::Vector4d color(const Properties& style, const std::string& name)
{
	return read<Eigen::Vector4d>(style, name, Eigen::Vector4d::Ones());
}
}
}
