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

template <typename Has>
bool allHave(const std::vector<const Mesh*>& meshes, Has has)
{
	return std::all_of(meshes.begin(), meshes.end(), [&](const Mesh* m) { return (m->*has)(); });
}

bool mirrors(const Mesh& mesh)
{
	return mesh.matrixToWorld().topLeftCorner<3, 3>().determinant() < 0.0;
}

/// One attribute of every mesh, in input order.
template <typename T>
std::vector<T> joined(const std::vector<const Mesh*>& meshes, const std::vector<T>& (Mesh::*get)() const)
{
	std::vector<T> out;
	for (const Mesh* m : meshes)
		out.insert(out.end(), (m->*get)().begin(), (m->*get)().end());
	return out;
}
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
	setStatus(Failed);
	if (m_meshes.empty())
	{
		Log::log(Log::Error, category, "Failed to combine meshes: no mesh given");
		return;
	}
	// The attributes are joined after the progress reports, from every mesh again.
	const auto meshGone = [this] {
		if (m_meshDeleted)
			Log::log(Log::Error, category, "Failed to combine meshes: a mesh was deleted");
		return m_meshDeleted;
	};
	if (meshGone())
		return;
	std::vector<WorldPlacement> placements;
	Mesh::Index vertexCount = 0, faceCount = 0;
	for (const Mesh* m : m_meshes)
	{
		placements.emplace_back(m->matrixToWorld());
		if (!placements.back().valid())
		{
			Log::log(Log::Error, category, "Failed to combine meshes: the matrix of '" + m->name() + "' cannot place it in the world");
			return;
		}
		vertexCount += m->numberOfVertices();
		faceCount += m->numberOfFaces();
	}

	Progress::Task task(progress(), static_cast<int>(m_meshes.size()), "Combining meshes");
	const auto canceled = [&task] {
		const bool stop = task.wasCanceled();
		if (stop)
			Log::log(Log::Error, category, "Failed to combine meshes: cancelled");
		return stop;
	};
	std::vector<Eigen::Vector3d> vertices;
	std::vector<Mesh::Face> faces;
	vertices.reserve(static_cast<std::size_t>(vertexCount));
	faces.reserve(static_cast<std::size_t>(faceCount));
	for (std::size_t i = 0; i < m_meshes.size(); ++i)
	{
		if (canceled() || meshGone())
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
		if (mirrors(mesh))
			for (const Mesh::Face& f : mesh.faces())
				faces.push_back({f[0] + offset, f[2] + offset, f[1] + offset});
		else
			for (const Mesh::Face& f : mesh.faces())
				faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
		task.incrementStep();
	}
	// A cancel at the last report still comes before the output is made.
	if (canceled() || meshGone())
		return;

	auto out = std::make_unique<Mesh>(m_meshes.front()->name());
	if (!out->setGeometry(std::move(vertices), std::move(faces)))
		return;
	if (allHave(m_meshes, &Mesh::hasFaceLabels))
		out->setFaceLabels(joined(m_meshes, &Mesh::faceLabels));
	if (allHave(m_meshes, &Mesh::hasVertexColors))
		out->setVertexColors(joined(m_meshes, &Mesh::vertexColors));
	if (allHave(m_meshes, &Mesh::hasHalfedgeColors))
	{
		// In corner order, so the colours of reversed faces swap their last two corners too.
		std::vector<Eigen::Vector4f> colors;
		for (const Mesh* m : m_meshes)
		{
			const std::size_t first = colors.size();
			colors.insert(colors.end(), m->halfedgeColors().begin(), m->halfedgeColors().end());
			if (mirrors(*m))
				for (std::size_t corner = first; corner < colors.size(); corner += 3)
					std::swap(colors[corner + 1], colors[corner + 2]);
		}
		out->setHalfedgeColors(std::move(colors));
	}
	if (recomputeNormals)
	{
		out->computeFaceNormals();
		out->computeVertexNormals();
	}
	else
	{
		const auto carry = [&](const std::vector<Eigen::Vector3d>& (Mesh::*get)() const) {
			std::vector<Eigen::Vector3d> normals;
			for (std::size_t i = 0; i < m_meshes.size(); ++i)
				placements[i].appendNormals((m_meshes[i]->*get)(), normals);
			return normals;
		};
		if (allHave(m_meshes, &Mesh::hasFaceNormals))
			out->setFaceNormals(carry(&Mesh::faceNormals));
		if (allHave(m_meshes, &Mesh::hasVertexNormals))
			out->setVertexNormals(carry(&Mesh::vertexNormals));
	}
	m_output.add(std::move(out));
	setStatus(Success);
}

OwningDataList CombineMeshesAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
