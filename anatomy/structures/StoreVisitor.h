#pragma once

#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/ContentType.h"

#include <type_traits>

namespace Kestrion::AnatomyPlugin
{
/// The kinds in the order a structure holds its stores: keypoints, planes, splines, images,
/// meshes, point clouds, graphs, deformations.
inline constexpr ContentType storeOrder[] = {ContentType::Keypoints, ContentType::Planes, ContentType::Splines,
	ContentType::Images, ContentType::Meshes, ContentType::PointClouds, ContentType::Graphs, ContentType::Deformations};

/// `visit(store)` on the structure's store of `kind`, returning what it returns; `otherwise()` for
/// `Final` or a value outside the kinds. `Structure` is `AnatomicalStructure`, const or not; every
/// call of `visit` and `otherwise` must return the same type. The one place that maps a kind to
/// its store.
template <typename Structure, typename Visit, typename Otherwise>
decltype(auto) visitStore(Structure& structure, ContentType kind, Visit&& visit, Otherwise&& otherwise)
{
	switch (kind)
	{
	case ContentType::Meshes: return visit(structure.meshes());
	case ContentType::PointClouds: return visit(structure.pointclouds());
	case ContentType::Keypoints: return visit(structure.keypoints());
	case ContentType::Splines: return visit(structure.splines());
	case ContentType::Images: return visit(structure.images());
	case ContentType::Planes: return visit(structure.planes());
	case ContentType::Graphs: return visit(structure.graphs());
	case ContentType::Deformations: return visit(structure.deformations());
	default: return otherwise();
	}
}

/// `visit(store, kind)` on each of the eight stores, in `storeOrder`.
template <typename Structure, typename Visit>
void forEachStore(Structure& structure, Visit&& visit)
{
	for (ContentType kind : storeOrder)
		visitStore(structure, kind, [&](auto& store) { visit(store, kind); }, [] {});
}

/// `visit(first's store, second's store, kind)` for each kind, in `storeOrder`: the two stores
/// of one kind side by side, for copies, moves and comparisons between structures.
template <typename First, typename Second, typename Visit>
void forEachStorePair(First& first, Second& second, Visit&& visit)
{
	for (ContentType kind : storeOrder)
		visitStore(first, kind,
			[&](auto& mine) {
				visitStore(second, kind,
					[&](auto& theirs) {
						// Each kind has a store type of its own, so only the matching pair runs.
						if constexpr (std::is_same_v<std::decay_t<decltype(mine)>, std::decay_t<decltype(theirs)>>)
							visit(mine, theirs, kind);
					},
					[] {});
			},
			[] {});
}

/// The structure's store of `T` values, one of the eight value types (`storeOf<Eigen::Vector3d>`
/// is the keypoints): for code that knows a store by the type it holds.
template <typename T, typename Structure>
auto& storeOf(Structure& structure)
{
	using Store = std::conditional_t<std::is_const_v<Structure>, const KeyValueStore<T>, KeyValueStore<T>>;
	Store* found = nullptr;
	forEachStore(structure, [&found](auto& store, ContentType) {
		if constexpr (std::is_same_v<std::remove_reference_t<decltype(store)>, Store>)
			found = &store;
	});
	return *found;
}

/// Whether `Store` (as a visit sees it: const or not, a reference) holds `T` values.
template <typename T, typename Store>
inline constexpr bool isStoreOf = std::is_same_v<std::decay_t<Store>, KeyValueStore<T>>;
}
