/*
 * Turns a voxel function into an image set of one frame, reads such a set back as a flat vector,
 * and derives two results from meshes: the label map a list of them paints and the volume one
 * encloses. Painting runs the voxeliser once per mesh and reads its result through the same flat
 * order as the output, so both share one voxel index.
 */
#pragma once

#include "host/lib/algorithm/MeshToLabelMapAlgorithm.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/Mesh.h"

#include <Eigen/Geometry>

#include <functional>
#include <memory>
#include <vector>

/// Label maps and scalar volumes built voxel by voxel, and the label map a list of meshes paints.
namespace Kestrion::SegFixtures
{
template <typename T = unsigned char>
std::unique_ptr<SharedImageSet> volume(const Eigen::Vector3i& dims, const std::function<double(int, int, int)>& value,
	const Eigen::Matrix4d& toWorld = Eigen::Matrix4d::Identity(), const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
{
	// T sets the descriptor's pixel type as well as the cast below, which throws std::bad_cast
	// should the two disagree.
	ImageDescriptor d(Utils::pixelTypeId<T>(), dims, 1);
	d.setSpacing(spacing, true);
	auto image = std::make_shared<SharedImage>(d);
	image->setMatrixToWorld(toWorld);
	auto& memory = dynamic_cast<TypedImage<T>&>(*image->mem());
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				memory.at(x, y, z) = static_cast<T>(value(x, y, z));
	image->setDirtyMem();
	auto set = std::make_unique<SharedImageSet>();
	set->setModality(Data::LabelMapModality);
	set->add(image);
	return set;
}

template <typename T = unsigned char>
std::vector<T> valuesOf(const SharedImageSet& set)
{
	const auto& memory = dynamic_cast<const TypedImage<T>&>(*set.get(0)->mem());
	return std::vector<T>(memory.pointer(), memory.pointer() + memory.size());
}

/// Every mesh voxelised on the set's grid and painted with its value, in order.
inline std::vector<unsigned char> paint(const std::vector<std::pair<const Mesh*, unsigned char>>& meshes, const SharedImageSet& grid)
{
	std::vector<unsigned char> out(grid.get(0)->descriptor().numberOfVoxels(), 0);
	for (const auto& [mesh, value] : meshes)
	{
		MeshToLabelMapAlgorithm voxeliser(mesh, &grid);
		voxeliser.compute();
		const auto inside = valuesOf(*voxeliser.takeOutput().extractFirst<SharedImageSet>());
		// A nonzero voxel replaces what earlier meshes left, so where two meshes overlap the later
		// one in the list wins.
		for (std::size_t i = 0; i < out.size(); ++i)
			if (inside[i])
				out[i] = value;
	}
	return out;
}

/// The enclosed volume (positive for outward faces).
inline double signedVolume(const Mesh& mesh)
{
	double volume = 0;
	// Each face spans a signed tetrahedron with the origin: (1,0,0), (0,1,0), (0,0,1) gives 1/6.
	// On a closed mesh the parts outside it cancel.
	for (const Mesh::Face& f : mesh.faces())
		volume += mesh.vertex(f[0]).dot(mesh.vertex(f[1]).cross(mesh.vertex(f[2]))) / 6.0;
	return volume;
}
}
