/*
 * Writes each face's label, scaled to a colour component, onto the half-edges of that face, for
 * the meshes of one collection. The deletion handler set up in the constructor nulls the
 * collection pointer, so a later run fails with an error instead of following a dangling pointer.
 */
#include "anatomy/processing/MoveFaceLabelsToHalfEdges.h"

#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/lib/mesh/Mesh.h"

namespace Kestrion::AnatomicalStructureProcessing
{
MoveFaceLabelsToHalfEdges::MoveFaceLabelsToHalfEdges(AnatomicalStructureCollection& collection)
	: m_collection(&collection)
{
	// The host may delete the collection while it keeps the algorithm.
	collection.Data::signalDeleted.connect(this, [this](const Data*) { m_collection = nullptr; });
}

MoveFaceLabelsToHalfEdges::~MoveFaceLabelsToHalfEdges() = default;

bool MoveFaceLabelsToHalfEdges::createCompatible(const DataList& data, Algorithm** out)
{
	auto* collection = data.size() == 1 ? data.getFirst<AnatomicalStructureCollection>() : nullptr;
	if (!collection)
		return false;
	// A null `out` only asks whether the data fits, and nothing is created.
	if (out)
		*out = new MoveFaceLabelsToHalfEdges(*collection);
	return true;
}

DataList MoveFaceLabelsToHalfEdges::changedInputs() const
{
	// Not the creation's data list: that keeps pointing at a collection the host deleted. A list
	// leaves out null.
	return {m_collection};
}

void MoveFaceLabelsToHalfEdges::compute()
{
	if (!m_collection)
	{
		Log::log(Log::Error, "", "Failed to move face labels to half-edges: the collection was deleted");
		return setStatus(Failed);
	}
	for (int i = 0; i < m_collection->numAnatomicalStructures(); ++i)
		for (auto& [key, entry] : m_collection->anatomicalStructure(i).meshes().entries)
		{
			Mesh* mesh = entry.value().get();
			if (!mesh || !mesh->hasFaceLabels())
				continue;
			for (Mesh::Index face = 0; face < mesh->numberOfFaces(); ++face)
			{
				// Dividing by 255.0 rather than 255 keeps the fraction: label 51 gives 0.2.
				const Eigen::Vector4f color(static_cast<float>(mesh->faceLabel(face) / 255.0), 1.0f, 1.0f, 0.0f);
				// The colour is stored per vertex and face, so faces sharing a vertex keep
				// separate colours.
				for (const Mesh::Index vertex : mesh->faceVertices(face))
					mesh->setHalfedgeColor(vertex, face, color);
			}
		}
	setStatus(Success);
}
}
