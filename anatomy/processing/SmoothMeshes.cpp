#include "anatomy/processing/SmoothMeshes.h"

#include "anatomy/processing/LabelToMesh.h"
#include "anatomy/processing/SettingsCheck.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/mesh/Mesh.h"

#include <vector>

namespace Kestrion::AnatomicalStructureProcessing
{
SmoothMeshes::SmoothMeshes(AnatomicalStructureCollection& collection)
	: m_collection(&collection)
{
	// The host may delete the collection while it keeps the algorithm.
	collection.Data::signalDeleted.connect(this, [this](const Data*) { m_collection = nullptr; });
	smoothing.setRange(ParameterRange<int>::closed(0, maxSmoothing));
	resolution.setRange(ParameterRange<double>::atLeast(minResolution));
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
	if (!m_collection)
		return Log::log(Log::Error, "", "Failed to smooth meshes: the collection was deleted");
	if (m_collection->numAnatomicalStructures() == 0)
		return setStatus(Success);
	// Each replacement is announced, and a receiver may take out a structure or mesh whose
	// replacement is still to come: a replacement goes only where its mesh still is.
	struct Replacement
	{
		AnatomicalStructure* structure;
		std::string key;
		const Mesh* original;
		std::unique_ptr<Mesh> mesh;
		std::shared_ptr<bool> gone = std::make_shared<bool>(false);
	};
	std::vector<Replacement> replacements;
	SignalReceiver watcher;
	const auto cancelled = [this] {
		Log::log(Log::Error, "", "Smoothing meshes cancelled: no mesh was changed");
		setStatus(Failed);
	};
	int failed = 0;
	for (int i = 0; i < m_collection->numAnatomicalStructures(); ++i)
	{
		AnatomicalStructure& structure = m_collection->anatomicalStructure(i);
		auto& meshes = structure.meshes();
		Progress::Task task(progress(), static_cast<int>(meshes.size()), "Smoothing meshes...");
		for (auto& [key, entry] : meshes.entries)
		{
			if (task.wasCanceled())
				return cancelled();
			std::unique_ptr<Mesh> smoothed =
				entry.value() ? AnatomyPluginUtils::smoothMesh(*entry.value(), smoothing.value(), resolution.value(), progress()) : nullptr;
			if (smoothed)
			{
				replacements.push_back({&structure, key, entry.value().get(), std::move(smoothed)});
				const std::shared_ptr<bool> gone = replacements.back().gone;
				structure.signalDeleted.connect(&watcher, [gone] { *gone = true; });
				entry.value()->signalDeleted.connect(&watcher, [gone](const Data*) { *gone = true; });
			}
			else if (task.wasCanceled())
				return cancelled();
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
		if (*r.gone || m_collection->anatomicalStructureIndex(r.structure) < 0)
			continue;
		auto& meshes = r.structure->meshes();
		// A mesh that is alive has its own address: the entry holds it still or was moved away.
		if (meshes.contains(r.key) && meshes.at(r.key).value().get() == r.original)
			meshes.at(r.key).set(std::move(r.mesh));
	}
	setStatus(failed == 0 ? Success : Failed);
}
}
