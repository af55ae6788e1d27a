#include "host/lib/algorithm/CombineMeshesAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/math/WorldPlacement.h"
#include "host/lib/mesh/Mesh.h"

#include <Eigen/LU>

#include <algorithm>
#include <utility>

namespace Kestrion
{
namespace
{
const char* const category = "CombineMeshesAlgorithm";

bool mirrors(const Mesh& mesh)
{
	return mesh.matrixToWorld().topLeftCorner<3, 3>().determinant() < 0.0;
}

/// One attribute of the meshes joined so far, kept while every one of them had it when it was
/// joined: a receiver of the progress may change a mesh after that.
template <typename T>
struct KeptAttribute
{
	bool all = true;
	std::vector<T> values;

	/// Whether the next mesh's values are to be appended.
	bool keep(bool has)
	{
		all = all && has;
		if (!all)
			std::vector<T>().swap(values);
		return all;
	}
	void append(const std::vector<T>& more) { values.insert(values.end(), more.begin(), more.end()); }
};
}

CombineMeshesAlgorithm::CombineMeshesAlgorithm(std::vector<const Mesh*> meshes)
{
	std::copy_if(meshes.begin(), meshes.end(), std::back_inserter(m_meshes), [](const Mesh* m) { return m != nullptr; });
	for (const Mesh* mesh : m_meshes)
		mesh->signalDeleted.connect(this, [this](const Data*) { m_meshDeleted = true; });
}

CombineMeshesAlgorithm::~CombineMeshesAlgorithm()
{
	disconnectFromAllSignals();
}

void CombineMeshesAlgorithm::compute()
{
	m_output = OwningDataList();
	m_canceled = false;
	setStatus(Failed);
	if (m_meshes.empty())
	{
		Log::log(Log::Error, category, "Failed to combine meshes: no mesh given");
		return;
	}
	// A receiver of a progress report may delete a mesh: none is read from there on.
	const auto meshGone = [this] {
		if (m_meshDeleted)
			Log::log(Log::Error, category, "Failed to combine meshes: a mesh was deleted");
		return m_meshDeleted;
	};
	if (meshGone())
		return;
	// Placed as found here: the faces are ordered by the matrix that places their vertices.
	std::vector<WorldPlacement> placements;
	std::vector<bool> mirroring;
	Mesh::Index vertexCount = 0, faceCount = 0;
	for (const Mesh* m : m_meshes)
	{
		placements.emplace_back(m->matrixToWorld());
		mirroring.push_back(mirrors(*m));
		if (!placements.back().valid())
		{
			Log::log(Log::Error, category, "Failed to combine meshes: the matrix of '" + m->name() + "' cannot place it in the world");
			return;
		}
		vertexCount += m->numberOfVertices();
		faceCount += m->numberOfFaces();
	}

	KeptAttribute<unsigned> faceLabels;
	KeptAttribute<Eigen::Vector4f> vertexColors, halfedgeColors;
	KeptAttribute<Eigen::Vector3d> faceNormals, vertexNormals;
	Progress::Task task(progress(), static_cast<int>(m_meshes.size()), "Combining meshes");
	// The user's cancel, not a failure: no error line.
	const auto cancelRequested = [this, &task] {
		m_canceled = task.wasCanceled();
		return m_canceled;
	};
	std::vector<Eigen::Vector3d> vertices;
	std::vector<Mesh::Face> faces;
	vertices.reserve(static_cast<std::size_t>(vertexCount));
	faces.reserve(static_cast<std::size_t>(faceCount));
	for (std::size_t i = 0; i < m_meshes.size(); ++i)
	{
		if (cancelRequested() || meshGone())
			return;
		const Mesh& mesh = *m_meshes[i];
		const auto offset = static_cast<Mesh::Index>(vertices.size());
		placements[i].appendPoints(mesh.vertices(), vertices);
		// An infinite vertex is kept by a mesh, but a turn or scale gives 0 · ∞ in the other axes.
		for (std::size_t v = static_cast<std::size_t>(offset); v < vertices.size(); ++v)
			if (vertices[v].hasNaN())
			{
				Log::logf(Log::Error, category, "Failed to combine meshes: vertex {} of '{}' has no place in the world (a coordinate is NaN there)",
					v - static_cast<std::size_t>(offset), mesh.name());
				return;
			}
		// A mirroring matrix turns the faces' order around in the world: reversed, they face out
		// again, as the normals carried over do.
		const bool mirrored = mirroring[i];
		if (mirrored)
			for (const Mesh::Face& f : mesh.faces())
				faces.push_back({f[0] + offset, f[2] + offset, f[1] + offset});
		else
			for (const Mesh::Face& f : mesh.faces())
				faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
		if (faceLabels.keep(mesh.hasFaceLabels()))
			faceLabels.append(mesh.faceLabels());
		if (vertexColors.keep(mesh.hasVertexColors()))
			vertexColors.append(mesh.vertexColors());
		if (halfedgeColors.keep(mesh.hasHalfedgeColors()))
		{
			// In corner order, so the colours of reversed faces swap their last two corners too.
			const std::size_t first = halfedgeColors.values.size();
			halfedgeColors.append(mesh.halfedgeColors());
			if (mirrored)
				for (std::size_t corner = first; corner < halfedgeColors.values.size(); corner += 3)
					std::swap(halfedgeColors.values[corner + 1], halfedgeColors.values[corner + 2]);
		}
		if (!recomputeNormals && faceNormals.keep(mesh.hasFaceNormals()))
			placements[i].appendNormals(mesh.faceNormals(), faceNormals.values);
		if (!recomputeNormals && vertexNormals.keep(mesh.hasVertexNormals()))
			placements[i].appendNormals(mesh.vertexNormals(), vertexNormals.values);
		task.incrementStep();
	}
	// A cancel at the last report still comes before the output is made.
	if (cancelRequested() || meshGone())
		return;

	auto out = std::make_unique<Mesh>(m_meshes.front()->name());
	if (!out->setGeometry(std::move(vertices), std::move(faces)))
		return;
	if (faceLabels.all)
		out->setFaceLabels(std::move(faceLabels.values));
	if (vertexColors.all)
		out->setVertexColors(std::move(vertexColors.values));
	if (halfedgeColors.all)
		out->setHalfedgeColors(std::move(halfedgeColors.values));
	if (recomputeNormals)
	{
		out->computeFaceNormals();
		out->computeVertexNormals();
	}
	else
	{
		if (faceNormals.all)
			out->setFaceNormals(std::move(faceNormals.values));
		if (vertexNormals.all)
			out->setVertexNormals(std::move(vertexNormals.values));
	}
	m_output.add(std::move(out));
	setStatus(Success);
}

OwningDataList CombineMeshesAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
