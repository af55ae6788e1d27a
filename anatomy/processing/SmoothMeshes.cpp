#include "anatomy/processing/SmoothMeshes.h"

#include "anatomy/processing/LabelToMesh.h"
#include "anatomy/processing/MeshDisplacements.h"
#include "anatomy/processing/SettingsCheck.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/mesh/Mesh.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Kestrion::AnatomicalStructureProcessing
{
SmoothMeshes::SmoothMeshes(AnatomicalStructureCollection& collection)
	: m_collection(&collection)
{
	// The host may delete the collection while it keeps the algorithm.
	collection.Data::signalDeleted.connect(this, [this](const Data*) { m_collection = nullptr; });
	smoothing.setRange(ParameterRange<int>::closed(0, maxSmoothing));
	resolution.setRange(ParameterRange<double>::closed(minResolution, maxResolution));
	smoothing.setDescription("Smoothing iterations of the re-meshing (0: none)");
	resolution.setDescription("Grid spacing of the re-meshing, in mm: smaller keeps finer detail and makes more triangles");
}

SmoothMeshes::~SmoothMeshes() = default;

bool SmoothMeshes::createCompatible(const DataList& data, Algorithm** out)
{
	auto* collection = data.size() == 1 ? data.getFirst<AnatomicalStructureCollection>() : nullptr;
	if (!collection)
		return false;
	if (out)
		*out = new SmoothMeshes(*collection);
	return true;
}

DataList SmoothMeshes::changedInputs() const
{
	// Not the creation's data list: that keeps pointing at a collection the host deleted. A list
	// leaves out null.
	return {m_collection};
}

void SmoothMeshes::compute()
{
	setStatus(Failed);
	if (refuseSettingsOutOfRange(*this))
		return;
	const auto deleted = [] { Log::log(Log::Error, "", "Failed to smooth meshes: the collection was deleted"); };
	if (!m_collection)
		return deleted();
	if (m_collection->numAnatomicalStructures() == 0)
		return setStatus(Success);
	// A stored deformation with displacements per vertex of a mesh (the modes of a shape model,
	// entries "pca_…", or a stored registration result under any key) fits that mesh's vertices
	// only, and the re-meshing makes other vertices: nothing could apply it afterwards.
	for (const AnatomicalStructure* structure : m_collection->anatomicalStructures())
		for (const auto& [meshKey, mesh] : structure->meshes().entries)
			if (const std::string key = deformationDisplacingMesh(*structure, meshKey); !key.empty())
			{
				const std::string held = key.rfind("pca_", 0) == 0
											 ? "shape model modes of mesh " + meshKey
											 : "deformation " + key + " with per-vertex displacements of mesh " + meshKey;
				Log::log(Log::Error, "",
					"Failed to smooth meshes: structure " + structure->identifier() + " holds " + held +
						", which would no longer fit its vertices; nothing was changed");
				return;
			}
	// Labels and colours belong to the faces and vertices of the mesh; the re-meshed copy has other
	// ones, and would drop them.
	for (const AnatomicalStructure* structure : m_collection->anatomicalStructures())
		for (const auto& [key, entry] : structure->meshes().entries)
		{
			const Mesh* mesh = entry.isValid() ? entry.value().get() : nullptr;
			if (!mesh)
				continue;
			const char* held = mesh->hasFaceLabels()		 ? "face labels"
							   : mesh->hasHalfedgeColors() ? "half-edge colours"
							   : mesh->hasVertexColors()	 ? "vertex colours"
														 : nullptr;
			if (held)
			{
				Log::log(Log::Error, "",
					"Failed to smooth meshes: mesh " + key + " of structure " + structure->identifier() + " holds " + held +
						", which the re-meshing cannot carry over; nothing was changed");
				return;
			}
		}
	// Receivers of the progress, and of each replacement, may delete the collection or take out a
	// structure or mesh still to come: everything is watched, and looked up again after anything
	// that reports. Replacements wait for the end, so that a cancel changes nothing.
	struct Watched
	{
		AnatomicalStructure* structure;
		std::shared_ptr<bool> gone = std::make_shared<bool>(false);
	};
	struct Replacement
	{
		Watched structure;
		std::string key;
		const Mesh* original;
		std::unique_ptr<Mesh> mesh;
		std::shared_ptr<bool> gone;
	};
	SignalReceiver watcher;
	std::vector<Watched> structures;
	for (int i = 0; i < m_collection->numAnatomicalStructures(); ++i)
	{
		structures.push_back({&m_collection->anatomicalStructure(i)});
		structures.back().structure->signalDeleted.connect(&watcher, [gone = structures.back().gone] { *gone = true; });
	}
	std::vector<Replacement> replacements;
	const auto cancelled = [this] {
		Log::log(Log::Info, "", "Smoothing meshes cancelled: no mesh was changed");
		setStatus(Failed);
	};
	int failed = 0;
	for (const Watched& watched : structures)
	{
		if (!m_collection)
			return deleted();
		if (*watched.gone)
			continue;
		AnatomicalStructure& structure = *watched.structure;
		const std::set<std::string> keys = structure.meshes().keys();
		Progress::Task task(progress(), static_cast<int>(keys.size()), "Smoothing meshes...");
		for (const std::string& key : keys)
		{
			if (task.wasCanceled())
				return cancelled();
			if (!m_collection)
				return deleted();
			if (*watched.gone)
				break;
			if (!structure.meshes().contains(key))
			{
				task.incrementStep();
				continue;
			}
			Mesh* original = structure.meshes().at(key).value().get();
			const auto gone = std::make_shared<bool>(false);
			if (original)
				original->signalDeleted.connect(&watcher, [gone](const Data*) { *gone = true; });
			std::unique_ptr<Mesh> smoothed =
				original ? AnatomyPluginUtils::smoothMesh(*original, smoothing.value(), resolution.value(), progress()) : nullptr;
			if (!m_collection)
				return deleted();
			if (!smoothed && task.wasCanceled())
				return cancelled();
			if (*watched.gone)
				break;
			if (*gone)
			{
				// Taken out meanwhile: nothing to replace, nothing failed.
				task.incrementStep();
				continue;
			}
			if (smoothed)
				replacements.push_back({watched, key, original, std::move(smoothed), gone});
			else
			{
				Log::log(Log::Error, "", "Failed to smooth mesh " + key + " in structure " + structure.identifier());
				++failed;
			}
			task.incrementStep();
		}
	}
	for (Replacement& r : replacements)
	{
		if (!m_collection)
			break;
		if (*r.gone || *r.structure.gone || m_collection->anatomicalStructureIndex(r.structure.structure) < 0)
			continue;
		auto& meshes = r.structure.structure->meshes();
		// A mesh that is alive has its own address: the entry holds it still or was moved away.
		if (meshes.contains(r.key) && meshes.at(r.key).value().get() == r.original)
			meshes.at(r.key).set(std::move(r.mesh));
	}
	if (!m_collection)
		return deleted();
	setStatus(failed == 0 ? Success : Failed);
}
}
