/*
 * Samples the distance to a mesh surface at the voxels of a grid and stores it in an image.
 * `compute` derives a grid from the mesh, creates a float image on it and passes both to
 * `computeDistanceVolumeGPU`, which can also be called directly with the caller's images. That
 * method checks the targets, samples into plain vectors and copies them into the images at the
 * end. Both methods reset the status and the cancel flag at their start.
 */
#include "host/lib/algorithm/DistanceVolumeAlgorithm.h"

#include "host/core/Log.h"
#include "host/gl/Texture.h"
#include "host/lib/algorithm/MeshGrid.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/MeshSignedDistance.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.DistanceVolumeAlgorithm";

bool fail(const std::string& reason)
{
	Log::log(Log::Error, category, "Failed to compute the distance volume: " + reason);
	return false;
}

/// Writes one value per voxel into the image's texture when it has one, else into its memory.
template <typename T>
bool writeVoxels(SharedImage& image, const std::vector<T>& values)
{
	// The texture takes precedence; memory is written only for an image without one.
	if (const std::shared_ptr<GlImage> gpu = image.hasGl())
	{
		if (!gpu->texture().upload(values.data(), pixelTypeCode(Utils::PixelTypeOf<T>::value), 1))
			return false;
		image.setDirtyGl();
		return true;
	}
	auto* memory = dynamic_cast<TypedImage<T>*>(image.mem());
	// A failed cast covers both missing memory and another element type. The size must match
	// because `std::copy` checks no bounds.
	if (!memory || memory->size() != values.size())
		return false;
	std::copy(values.begin(), values.end(), memory->pointer());
	image.setDirtyMem();
	return true;
}

/// Single channel of that pixel type, voxels on every axis, within the cap.
bool checkTarget(const SharedImage& image, PixelType type, const char* role, std::uint64_t cap)
{
	const ImageDescriptor& d = image.descriptor();
	// The type has to match because `writeVoxels` later writes float or 32-bit integer elements
	// without converting them.
	if (d.pixelType() != type || d.channels() != 1)
		return fail(fmt::format("the {} image must have one channel of pixel type {}", role, pixelTypeCode(type)));
	if ((d.dimensions().array() <= 0).any())
		return fail(fmt::format("the {} grid has no voxels ({} x {} x {})", role, d.width(), d.height(), d.slices()));
	// A count past 64 bits comes back as 0.
	if (d.numberOfVoxels() == 0 || d.numberOfVoxels() > cap)
		return fail(fmt::format("the {} grid has more than {} voxels", role, cap));
	return true;
}
}

DistanceVolumeAlgorithm::DistanceVolumeAlgorithm(const Mesh* mesh)
	: m_mesh(mesh)
{
	spacing.setAttribute("suffix", " mm");
	spacing.setAttribute("min", "0");
	// Clearing the pointer makes a later `compute` stop with "no mesh" instead of following a
	// dangling pointer.
	if (m_mesh)
		m_mesh->signalDeleted.connect(this, [this](const Data*) { m_mesh = nullptr; });
}

DistanceVolumeAlgorithm::~DistanceVolumeAlgorithm()
{
	// The connected lambda writes `m_mesh`, so it must not be called once this object is gone.
	disconnectFromAllSignals();
}

double DistanceVolumeAlgorithm::band(const Eigen::Vector3d& gridSpacing) const
{
	// With spacing 0.5 x 0.5 x 2 mm, 3 voxels give a band of 6 mm, and 0.2 voxels are raised to 1
	// and give 2 mm.
	if (!truncate.value())
		return std::numeric_limits<double>::infinity();
	// A band below one voxel would flatten the values next to the surface.
	return std::max(1.0, truncationVoxels.value()) * gridSpacing.maxCoeff();
}

Algorithm::Status DistanceVolumeAlgorithm::computeDistanceVolumeGPU(const Mesh& mesh, SharedImage& indices, SharedImage& distances,
	bool signedDistance, bool writeIndices, std::optional<unsigned long long> voxelLimit)
{
	m_canceled = false;
	setStatus(Failed);
	// `band` would hide such values: `std::max(1.0, NaN)` yields 1.0, and infinity would switch
	// the truncation off.
	if (truncate.value() && !std::isfinite(truncationVoxels.value()))
	{
		fail(fmt::format("the truncation band must be a finite number of voxels, not {}", truncationVoxels.value()));
		return Failed;
	}
	// The caller's limit can only lower the host's cap: a larger one is cut back to `maxVoxels`.
	const std::uint64_t cap = std::min<std::uint64_t>(voxelLimit.value_or(ImageDescriptor::maxVoxels), ImageDescriptor::maxVoxels);
	if (!checkTarget(distances, PixelType::Float, "distance", cap))
		return Failed;
	if (writeIndices &&
		(!checkTarget(indices, PixelType::Int, "index", cap) || indices.descriptor().dimensions() != distances.descriptor().dimensions()))
	{
		fail("the index image must have the grid of the distance image");
		return Failed;
	}
	const MeshSignedDistance surface(mesh, signedDistance);
	if (!surface.error().empty())
	{
		fail(surface.error());
		return Failed;
	}
	const ImageDescriptorWorld& grid = distances.descriptorWorld();
	const auto count = static_cast<std::size_t>(grid.numberOfVoxels());
	std::vector<float> values;
	std::vector<std::int32_t> nearest;
	// A grid within the cap may still exceed the free memory; that ends as a logged failure
	// instead of an exception leaving the method.
	try
	{
		values.resize(count);
		if (writeIndices)
			nearest.resize(count);
	}
	catch (const std::bad_alloc&)
	{
		fail("out of memory");
		return Failed;
	}
	MeshSignedDistance::Outputs outputs;
	outputs.distances = values.data();
	outputs.triangles = writeIndices ? nearest.data() : nullptr;
	outputs.signedDistance = signedDistance;
	outputs.band = band(grid.spacing());
	// Written only once complete, so a cancel leaves both images as they were. The user's cancel,
	// not a failure: no error line.
	if (!surface.sample({grid.dimensions(), grid.pixelToWorldMatrix()}, outputs, progress(), "Computing distance volume"))
	{
		m_canceled = true;
		return Failed;
	}
	if (!writeVoxels(distances, values) || (writeIndices && !writeVoxels(indices, nearest)))
	{
		fail("the values cannot be written into the image");
		return Failed;
	}
	setStatus(Success);
	return Success;
}

void DistanceVolumeAlgorithm::compute()
{
	m_output = OwningDataList();
	m_canceled = false;
	setStatus(Failed);
	if (!m_mesh)
	{
		fail("no mesh");
		return;
	}
	// `meshGrid` gets the log category and reports its own reason, so an empty result needs no
	// further message here.
	const std::optional<ImageDescriptorWorld> grid =
		meshGrid(*m_mesh, spacing.value(), 2, PixelType::Float, m_voxelLimit.value_or(ImageDescriptor::maxVoxels), category);
	if (!grid)
		return;
	auto image = std::make_shared<SharedImage>(grid->descriptor());
	image->setMatrixToWorld(grid->matrixToWorld());
	// Memory is requested now so that `writeVoxels` finds a buffer of the grid's size after the
	// long sampling.
	if (!image->mem())
	{
		fail("out of memory");
		return;
	}
	// The sampling reports progress, and a receiver may delete the mesh meanwhile.
	const std::string name = m_mesh->name();
	// Only satisfies the reference parameter: with `writeIndices` false it is neither checked nor
	// written.
	SharedImage unusedIndices(ImageDescriptor(PixelType::Int, 1));
	// The call logs its own failure or sets `m_canceled`, so both cases just return with
	// `m_output` still empty.
	if (computeDistanceVolumeGPU(*m_mesh, unusedIndices, *image, signedDistance.value(), false, m_voxelLimit) != Success)
		return;
	auto set = std::make_unique<SharedImageSet>();
	set->setName(name.empty() ? "Distance volume" : name + " distance");
	set->add(std::move(image));
	m_output.add(std::move(set));
	setStatus(Success);
}

OwningDataList DistanceVolumeAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
