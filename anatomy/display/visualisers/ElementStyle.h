#pragma once

#include "anatomy/structures/ContentType.h"
#include "host/core/Properties.h"

#include <Eigen/Core>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <type_traits>

namespace Kestrion
{
class AnatomicalStructure;
class Data;
class DataComponentBase;
class DataComponentList;

namespace ElementStyle
{
/// The effective style of one stored element: the rules of the collection's display options
/// (added with the default sheets when the components have none) that match the owner, the
/// content kind, the key, the entry's attributes and the pseudo-classes, merged in order with the
/// entry's attributes laid over them.
Properties resolve(DataComponentList& components, const AnatomicalStructure& owner, AnatomyPlugin::ContentType kind,
	const std::string& key, const Properties& attributes, const std::set<std::string>& pseudoClasses);

/// A property of the style, or `fallback` when absent or unreadable as T. A number (or a
/// vector with a component) that is not finite counts as unreadable: sizes, widths and colours
/// go to GL as they are.
template <typename T>
T read(const Properties& style, const std::string& name, const T& fallback)
{
	T value;
	if (!style.param(name, value))
		return fallback;
	if constexpr (std::is_floating_point_v<T>)
		return std::isfinite(value) ? value : fallback;
	else if constexpr (std::is_base_of_v<Eigen::DenseBase<T>, T>)
		return value.allFinite() ? value : fallback;
	else
		return value;
}

/// Runs the writes in order, up to the one after which `data` is gone: a listener to a written
/// value may drop the element, and what was written to goes with it.
void writeWhileAlive(const Data& data, std::initializer_list<std::function<void()>> writes);

/// As `writeWhileAlive`, also ending where `component` is no longer one of the data's: a listener
/// to a written value may take it out and keep the data.
void writeWhileHeld(const Data& data, const DataComponentBase& component, std::initializer_list<std::function<void()>> writes);

/// A colour (RGBA) of the style; white when absent.
inline Eigen::Vector4d color(const Properties& style, const std::string& name)
{
	return read<Eigen::Vector4d>(style, name, Eigen::Vector4d::Ones());
}
}
}
