#include "anatomy/deformation/ApplyDeformation.h"

#include "anatomy/deformation/ApplyScaledIso3.h"
#include "anatomy/deformationvalues/DeformationLog.h"
#include "anatomy/keys/KeyValueStoreLog.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "anatomy/transform/OwnerMatrix.h"
#include "host/core/Log.h"

#include <Eigen/LU>

#include <cmath>

namespace Kestrion
{
namespace
{
using PointwiseMap = AnatomicalStructureDeformation::PointwiseMap;

/// Copies the source entry's attributes, when source and destination are different stores.
template <typename T>
void copyAttributes(const KeyValueStore<T>& source, KeyValueStore<T>& destination, const std::string& key)
{
	if (&source == &destination || !source.contains(key) || !destination.contains(key))
		return;
	const Properties attributes = source.at(key).attributes();
	destination.at(key).modifyAttributes([&attributes](Properties& target) { target = attributes; });
}

/// False, with an error, for a value that was finite and that the move carries out of range (an
/// overflow): the entry is left as it was, as an object that cannot be moved is.
bool refuseMadeNonFinite(const std::string& key)
{
	Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: the move makes '" + key + "' not finite");
	return false;
}

/// False when the deformation makes a keypoint's position not finite: that keypoint is left as
/// it was and the others still move, as objects do.
bool moveKeypoints(const AnatomicalStructure& source, const ScaledIso3& t, const AnatomicalStructureDeformation& deformation,
				   AnatomicalStructure& destination, bool createMissing, const bool& gone)
{
	bool result = true;
	const auto& from = source.keypoints();
	auto& to = destination.keypoints();
	const auto& pairs = deformation.keypointDeformations();
	// Keys first: receivers of the destination's signals may change the stores (also the source's,
	// when it is the destination).
	for (const std::string& key : from.keys())
	{
		if (gone)
			return false;
		if (!from.contains(key) || !from.at(key).isValid() || (!createMissing && !to.contains(key)))
			continue;
		const Eigen::Vector3d x = from.at(key).value();
		// A keypoint without a position (NaN, as a key store's own clone carries an unset one) has
		// nothing to move, like an unset one.
		if (x.hasNaN())
			continue;
		const auto pair = pairs.find(key);
		const Eigen::Vector3d moved = pair != pairs.end() ? t * Eigen::Vector3d(x + pair->second.second) : t * x;
		if (moved.hasNaN())
		{
			// The store's own refusal, without leaving an empty entry behind.
			KeyValueStoreLog::error("Attempted to insert invalid entry (nullptr/NaN) into KeyValueStore!");
			result = false;
			continue;
		}
		// The store would keep an infinite position.
		if (!moved.allFinite())
		{
			result = refuseMadeNonFinite(key);
			continue;
		}
		to[key].set(moved);
		if (!gone)
			copyAttributes(from, to, key);
	}
	return result;
}

/// False when the move makes a finite plane not finite; a plane without a finite value is passed over.
bool movePlanes(const AnatomicalStructure& source, const ScaledIso3& t, AnatomicalStructure& destination, bool createMissing,
				const bool& gone)
{
	bool result = true;
	const auto& from = source.planes();
	auto& to = destination.planes();
	// A plane π with π·(p, 1) = 0 moves to T⁻ᵀ·π.
	const Eigen::Matrix4d inverseTransposed = t.inverse().toMatrix().transpose();
	for (const std::string& key : from.keys())
	{
		if (gone)
			return false;
		if (!from.contains(key) || !from.at(key).isValid() || (!createMissing && !to.contains(key)))
			continue;
		const Eigen::Vector4d plane = from.at(key).value();
		if (!plane.allFinite())
		{
			// Planes carry no value test of their own in the store.
			Log::log(Log::Warning, deformationLogCategory, "Skipping plane with non-finite value: " + key);
			continue;
		}
		const Eigen::Vector4d moved = inverseTransposed * plane;
		if (!moved.allFinite())
		{
			result = refuseMadeNonFinite(key);
			continue;
		}
		to[key].exchange(moved);
		if (!gone)
			copyAttributes(from, to, key);
	}
	return result;
}

/// The pointwise part of the key, composed after T; T alone when the map holds none.
AnatomicalStructurePointwiseDeformation partFor(const PointwiseMap& parts, const std::string& key, const ScaledIso3& t)
{
	const auto part = parts.find(key);
	return part != parts.end() ? t * part->second : AnatomicalStructurePointwiseDeformation(t);
}

/// Walks one object store: a missing destination object is made by `copy` when asked, then
/// `apply(source object, destination entry, key)` moves it; false when an application failed.
template <typename T, typename Copy, typename Apply>
bool moveObjects(const KeyValueStore<std::unique_ptr<T>>& from, KeyValueStore<std::unique_ptr<T>>& to, bool createMissing,
				 const bool& gone, Copy copy, Apply apply)
{
	bool result = true;
	for (const std::string& key : from.keys())
	{
		if (gone)
			return false;
		if (!from.contains(key))
			continue;
		const T* object = from.at(key).value().get();
		if (!object)
			continue;
		if (!to.contains(key) || !to.at(key).value())
		{
			if (!createMissing)
				continue;
			std::unique_ptr<T> created = copy(*object);
			// An empty pointer would remove the key instead (a failed copy reports itself). A copy
			// that a receiver of its arrival takes out again is not moved either.
			if (!created || !to.set(key, std::move(created)) || gone)
			{
				result = false;
				continue;
			}
			// Receivers of the copy's arrival may have taken the source object out: the copy then
			// stays as it was made, unmoved.
			if (!from.contains(key) || !(object = from.at(key).value().get()))
			{
				result = false;
				continue;
			}
		}
		result = apply(*object, to.at(key), key) && result;
		if (!gone)
			copyAttributes(from, to, key);
	}
	return result;
}

template <typename T>
std::unique_ptr<T> copyOf(const T& object)
{
	return std::make_unique<T>(object);
}

/// False when the move makes a finite stored deformation not finite; one without finite values is
/// passed over.
bool moveStoredDeformations(const AnatomicalStructure& source, const ScaledIso3& outer,
							const AnatomicalStructureDeformation& deformation, AnatomicalStructure& destination,
							bool createMissing, const bool& gone)
{
	bool result = true;
	const auto& from = source.deformations();
	auto& to = destination.deformations();
	for (const std::string& key : from.keys())
	{
		if (gone)
			return false;
		if (!from.contains(key) || !from.at(key).isValid() || (!createMissing && !to.contains(key)))
			continue;
		const AnatomicalStructureDeformation& stored = from.at(key).value();
		if (!stored.allFinite())
		{
			// Deformations carry no value test of their own in the store.
			Log::log(Log::Warning, deformationLogCategory, "Skipping deformation with non-finite value: " + key);
			continue;
		}
		AnatomicalStructureDeformation moved;
		applyDeformation(stored, outer, deformation, moved);
		if (!moved.allFinite())
		{
			result = refuseMadeNonFinite(key);
			continue;
		}
		to[key].exchange(std::move(moved));
	}
	return result;
}
}

bool applyDeformation(const AnatomicalStructure& source, const ScaledIso3& outer,
					  const AnatomicalStructureDeformation& deformation, AnatomicalStructure& destination,
					  bool createMissingObjects, bool moveDeformationEntries)
{
	const ScaledIso3 t = outer * deformation.linearPart();
	const Eigen::Matrix4d sourceMatrix = source.matrixToWorld();
	if (const std::string error = linearPartError(t, &sourceMatrix); !error.empty())
	{
		Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: " + error);
		return false;
	}
	// Receivers of the signals a move sends may delete either structure: nothing of them may be
	// read or written after that.
	const StructureDeletionWatch watch(source, destination);
	const bool& gone = watch.deleted();

	const auto moveSpline = [&](const Spline& from, auto& entry, const std::string& key) {
		// Splines have no signal of their own: `modify` re-derives the local copy and announces the
		// change.
		bool moved = false;
		entry.modify([&] { moved = applyDeformation(from, partFor(deformation.splineDeformations(), key, t), *entry.value()); }, true);
		return moved;
	};
	const auto moveGraph = [&](const Graph& from, auto& entry, const std::string& key) {
		return applyDeformation(from, partFor(deformation.graphDeformations(), key, t), *entry.value());
	};
	const auto movePointCloud = [&](const PointCloud& from, auto& entry, const std::string& key) {
		return applyDeformation(from, partFor(deformation.pointCloudDeformations(), key, t), *entry.value());
	};
	const auto moveMesh = [&](const Mesh& from, auto& entry, const std::string& key) {
		const auto& parts = deformation.meshDeformations();
		const auto part = parts.find(key);
		if (part != parts.end())
			return applyDeformation(from, t, part->second, *entry.value());
		return applyDeformation(from, AnatomicalStructurePointwiseDeformation(t), *entry.value());
	};
	// Images follow T alone; a refused move does not fail the structure, a missing image that could
	// not be copied does.
	const auto moveImages = [&](const SharedImageSet& from, auto& entry, const std::string&) {
		applyScaledIso3(from, t, *entry.value(), nullptr);
		return true;
	};
	const auto cloneImages = [](const SharedImageSet& set) { return set.clone(); };

	// Each step reads the stores anew: none may start once a receiver deleted either structure.
	bool result = moveKeypoints(source, t, deformation, destination, createMissingObjects, gone);
	if (!gone)
		result = movePlanes(source, t, destination, createMissingObjects, gone) && result;
	if (!gone)
		result = moveObjects(source.splines(), destination.splines(), createMissingObjects, gone, copyOf<Spline>, moveSpline) && result;
	if (!gone)
		result = moveObjects(source.graphs(), destination.graphs(), createMissingObjects, gone, copyOf<Graph>, moveGraph) && result;
	if (!gone)
		result = moveObjects(source.pointclouds(), destination.pointclouds(), createMissingObjects, gone, copyOf<PointCloud>,
							 movePointCloud) &&
				 result;
	if (!gone)
		result = moveObjects(source.meshes(), destination.meshes(), createMissingObjects, gone, copyOf<Mesh>, moveMesh) && result;
	if (!gone)
		result = moveObjects(source.images(), destination.images(), createMissingObjects, gone, cloneImages, moveImages) && result;
	if (!gone && moveDeformationEntries)
		result = moveStoredDeformations(source, outer, deformation, destination, createMissingObjects, gone) && result;
	if (gone)
	{
		Log::log(Log::Error, deformationLogCategory, "Failed to apply deformation: the structure was deleted while it moved");
		return false;
	}

	// Entries keep the world values just written; the stores re-derive their local copies.
	destination.setMatrixToWorld(t.toMatrix() * sourceMatrix, false);
	return result;
}

std::string linearPartError(const ScaledIso3& t, const Eigen::Matrix4d* matrix)
{
	// Every value and the structure's matrix would become NaN.
	if (!t.allFinite())
		return "the linear part is not finite";
	// A scale of 0 collapses every point and leaves the structure a singular matrix, while the
	// planes and stored deformations, which move by the inverse, cannot follow.
	if (!t.inverse().allFinite())
		return "the linear part cannot be inverted";
	// A far structure scaled further gets an infinite matrix, a tiny one shrunk further a singular
	// one: the stores could then derive no local value from the world values just written.
	if (matrix && TransformHelpers::inverseOwnerMatrix(matrix))
	{
		const Eigen::Matrix4d moved = t.toMatrix() * *matrix;
		if (!TransformHelpers::inverseOwnerMatrix(&moved))
			return "the structure's matrix cannot be moved";
	}
	return {};
}

bool applyDeformation(const AnatomicalStructure& source, const AnatomicalStructureDeformation& deformation,
					  AnatomicalStructure& destination, bool createMissingObjects)
{
	return applyDeformation(source, ScaledIso3::identity(), deformation, destination, createMissingObjects);
}
}
