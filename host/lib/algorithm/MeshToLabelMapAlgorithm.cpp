#include "host/lib/algorithm/MeshToLabelMapAlgorithm.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/MeshGrid.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/MeshSignedDistance.h"

#include <fmt/format.h>

#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.MeshToLabelMapAlgorithm";

void failLabelMap(const std::string& reason)
{
	Log::log(Log::Error, category, "Failed to voxelise the mesh: " + reason);
}
}

MeshToLabelMapAlgorithm::MeshToLabelMapAlgorithm(const Mesh* mesh, const SharedImageSet* reference)
	: m_mesh(mesh)
	, m_reference(reference)
{
}

MeshToLabelMapAlgorithm::~MeshToLabelMapAlgorithm() = default;

void MeshToLabelMapAlgorithm::compute()
{
	m_output = OwningDataList();
	setStatus(Failed);
	if (!m_mesh)
		return failLabelMap("no mesh");
	std::vector<ImageDescriptorWorld> grids;
	if (m_reference)
	{
		if (m_reference->empty())
			return failLabelMap("the reference image set has no images");
		for (int i = 0; i < m_reference->size(); ++i)
			grids.push_back(m_reference->get(i)->descriptorWorld());
	}
	else if (const auto own = meshGrid(*m_mesh, 1.0, 1, PixelType::UnsignedByte, maxVoxels, category))
		grids.push_back(*own);
	else
		return;

	const MeshSignedDistance surface(*m_mesh);
	if (!surface.error().empty())
		return failLabelMap(surface.error());
	auto labels = std::make_unique<SharedImageSet>();
	labels->setName(m_mesh->name().empty() ? "Label map" : m_mesh->name() + " label map");
	labels->setModality(Data::LabelMapModality);
	for (const ImageDescriptorWorld& grid : grids)
	{
		if (grid.numberOfVoxels() > maxVoxels)
			return failLabelMap(fmt::format("the grid has more than {} voxels", maxVoxels));
		ImageDescriptor layout(PixelType::UnsignedByte, grid.dimensions(), 1);
		layout.setSpacing(grid.spacing(), grid.isMetric());
		auto image = std::make_shared<SharedImage>(layout);
		image->setMatrixToWorld(grid.matrixToWorld());
		auto* memory = dynamic_cast<TypedImage<unsigned char>*>(image->mem());
		if (!memory)
			return failLabelMap("out of memory");
		MeshSignedDistance::Outputs outputs;
		outputs.inside = memory->pointer();
		if (!surface.sample({grid.dimensions(), grid.pixelToWorldMatrix()}, outputs, progress(), "Voxelising mesh"))
			return failLabelMap("cancelled");
		image->setDirtyMem();
		labels->add(std::move(image));
	}
	m_output.add(std::move(labels));
	setStatus(Success);
}

OwningDataList MeshToLabelMapAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
