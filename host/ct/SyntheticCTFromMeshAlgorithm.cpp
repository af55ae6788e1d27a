/*
 * Turns a mesh into a voxel volume of densities from 0 to 1, by sampling the signed distance to
 * its surface on a grid around it. `update` does the work and `compute` turns its result into a
 * status. The volume is filled in a local and moved into the member at the end, so a failure or a
 * cancel leaves the member empty.
 */
#include "host/ct/SyntheticCTFromMeshAlgorithm.h"

#include "host/lib/algorithm/MeshGrid.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/MeshSignedDistance.h"

#include <algorithm>
#include <new>

namespace Kestrion::CT
{
namespace
{
const char* const category = "CT.SyntheticCTFromMeshAlgorithm";
constexpr std::uint64_t maxVoxels = std::uint64_t(1) << 26;
}

SyntheticCTFromMeshAlgorithm::SyntheticCTFromMeshAlgorithm(const Mesh* mesh)
	: m_mesh(nullptr)
{
	// `setMesh` compares with the current pointer, so `m_mesh` must already be null here.
	setMesh(mesh);
}

SyntheticCTFromMeshAlgorithm::~SyntheticCTFromMeshAlgorithm()
{
	disconnectFromAllSignals();
}

void SyntheticCTFromMeshAlgorithm::setMesh(const Mesh* mesh)
{
	if (mesh == m_mesh)
		return;
	// Otherwise the deletion of the former mesh would still null `m_mesh`, which by then points to
	// another one.
	if (m_mesh)
		m_mesh->signalDeleted.disconnect(this);
	m_mesh = mesh;
	// The mesh belongs to its owner, who may delete it while this algorithm is kept.
	if (m_mesh)
		m_mesh->signalDeleted.connect(this, [this](const Data*) { m_mesh = nullptr; });
}

bool SyntheticCTFromMeshAlgorithm::update()
{
	// Emptied before the first check, so that no early return leaves the volume of an earlier
	// mesh.
	m_volume = {};
	m_canceled = false;
	if (!m_mesh)
	{
		Log::log(Log::Error, category, "No mesh to make a synthetic CT from");
		return false;
	}
	const double spacing = p_spacing.value();
	const auto grid = meshGrid(*m_mesh, spacing, 2, PixelType::Float, maxVoxels, category);
	if (!grid)
		return false;
	// The volume may take up to 256 MB, and the surface's search a copy of the mesh.
	try
	{
		const MeshSignedDistance surface(*m_mesh);
		if (!surface.error().empty())
		{
			Log::logf(Log::Error, category, "Cannot make a synthetic CT: {}", surface.error());
			return false;
		}
		DensityVolume volume;
		volume.dimensions = grid->dimensions();
		volume.pixelToWorld = grid->pixelToWorldMatrix();
		volume.values.resize(static_cast<size_t>(grid->numberOfVoxels()));
		MeshSignedDistance::Outputs outputs;
		outputs.distances = volume.values.data();
		outputs.band = 2.0 * spacing;
		// The surface was checked above: only a cancel stops the sampling.
		if (!surface.sample({volume.dimensions, volume.pixelToWorld}, outputs, progress(), "Synthetic CT"))
		{
			m_canceled = true;
			Log::log(Log::Info, category, "Cannot make a synthetic CT: cancelled");
			return false;
		}
		// Distances are negative inside. At a spacing of 2 mm, a voxel 0.5 mm outside gets 0.5 -
		// 0.25 = 0.25 and one 0.5 mm inside gets 0.75; from 1 mm on, the clamp gives 0 or 1.
		for (float& v : volume.values)
			v = static_cast<float>(std::clamp(0.5 - v / spacing, 0.0, 1.0));
		m_volume = std::move(volume);
	}
	catch (const std::bad_alloc&)
	{
		Log::log(Log::Error, category, "Cannot make a synthetic CT: out of memory");
		return false;
	}
	return true;
}

void SyntheticCTFromMeshAlgorithm::compute()
{
	setStatus(update() ? Success : Failed);
}
}
