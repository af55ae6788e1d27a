#include "host/seg/LabelToMeshAlgorithm.h"

#include "host/core/Log.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/Mesh.h"
#include "host/seg/MarchingCubes.h"
#include "host/seg/TaubinSmoothing.h"

#include <fmt/format.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>

namespace Kestrion
{
namespace
{
void failSurfaces(const std::string& reason)
{
	Log::log(Log::Error, "LabelToMeshAlgorithm", "Failed to extract surfaces: " + reason);
}

/// The mask frame's elements, checked against the image; null with `error` set when unusable.
const TypedImage<unsigned char>* maskOf(const SharedImage* mask, const SharedImage& image, std::string& error)
{
	if (!mask || mask->descriptor().pixelType() != PixelType::UnsignedByte || mask->descriptor().channels() != 1 ||
		mask->descriptor().dimensions() != image.descriptor().dimensions())
	{
		error = "the mask must be one unsigned 8-bit channel of the image's dimensions";
		return nullptr;
	}
	const auto* memory = dynamic_cast<const TypedImage<unsigned char>*>(mask->mem());
	if (!memory)
		error = "cannot read the mask";
	return memory;
}

/// The listed labels (or every non-zero value present), ascending and once each.
std::vector<unsigned char> labelsToMesh(const std::vector<unsigned char>& listed, const TypedImage<unsigned char>& image)
{
	std::array<bool, 256> wanted{};
	if (listed.empty())
	{
		for (std::uint64_t i = 0; i < image.size(); ++i)
			wanted[image[i]] = true;
		wanted[0] = false;
	}
	for (unsigned char value : listed)
		wanted[value] = true;
	std::vector<unsigned char> out;
	for (int value = 0; value < 256; ++value)
		if (wanted[static_cast<std::size_t>(value)])
			out.push_back(static_cast<unsigned char>(value));
	return out;
}

/// The labels as surface codes, with one voxel of background around the volume.
MarchingCubes::CodeVolume labelCodes(const TypedImage<unsigned char>& image, const TypedImage<unsigned char>* mask,
	const std::vector<unsigned char>& labels)
{
	std::array<std::uint16_t, 256> code{};
	for (std::size_t i = 0; i < labels.size(); ++i)
		code[labels[i]] = static_cast<std::uint16_t>(i + 1);
	MarchingCubes::CodeVolume volume;
	const Eigen::Vector3i d = image.descriptor().dimensions();
	volume.dims = d + Eigen::Vector3i::Constant(2);
	// Counted in 64 bits: the padded volume of a large label map holds more than an int counts.
	volume.codes.assign(static_cast<std::size_t>(volume.dims.x()) * static_cast<std::size_t>(volume.dims.y()) *
			static_cast<std::size_t>(volume.dims.z()),
		0);
#pragma omp parallel for schedule(static) if (d.z() > 8)
	for (int z = 0; z < d.z(); ++z)
		for (int y = 0; y < d.y(); ++y)
		{
			std::uint16_t* out = volume.codes.data() + ((static_cast<std::size_t>(z) + 1) * volume.dims.y() + y + 1) * volume.dims.x() + 1;
			const std::uint64_t row = image.descriptor().index(0, y, z);
			for (int x = 0; x < d.x(); ++x)
				out[x] = (!mask || (*mask)[row + x]) ? code[image[row + x]] : 0;
		}
	return volume;
}

/// Code 1 on the inside of the iso value, and where the surface crosses each edge.
template <typename T>
std::pair<MarchingCubes::CodeVolume, MarchingCubes::Crossing> isoCodes(const TypedImage<T>& image, const TypedImage<unsigned char>* mask,
	double iso)
{
	const ImageDescriptor& descriptor = image.descriptor();
	const auto value = [&image, descriptor](std::uint64_t i) { return descriptor.storageToOriginal(double(image[i])); };
	const Eigen::Vector3i d = descriptor.dimensions();
	std::uint64_t border = 0, above = 0;
	// A voxel that is not a number lies on neither side.
	const auto tally = [&](int x, int y, int z) {
		const double v = value(descriptor.index(x, y, z));
		border += v == v ? 1 : 0;
		above += v > iso ? 1 : 0;
	};
	for (int z = 0; z < d.z(); ++z)
		for (int y = 0; y < d.y(); ++y)
		{
			if (y == 0 || z == 0 || y == d.y() - 1 || z == d.z() - 1)
				for (int x = 0; x < d.x(); ++x)
					tally(x, y, z);
			else
			{
				tally(0, y, z);
				if (d.x() > 1)
					tally(d.x() - 1, y, z);
			}
		}
	const bool insideAbove = 2 * above <= border;
	MarchingCubes::CodeVolume volume;
	volume.dims = d;
	volume.codes.resize(image.size());
	const auto count = static_cast<std::int64_t>(image.size());
#pragma omp parallel for schedule(static) if (count > 100000)
	for (std::int64_t i = 0; i < count; ++i)
	{
		const double v = value(static_cast<std::uint64_t>(i));
		const bool in = (!mask || (*mask)[static_cast<std::uint64_t>(i)]) && (insideAbove ? v > iso : v < iso);
		volume.codes[static_cast<std::size_t>(i)] = in ? 1 : 0;
	}
	MarchingCubes::Crossing crossing = [value, iso, insideAbove](std::uint64_t from, std::uint64_t to) {
		const double a = value(from), b = value(to);
		// An edge the mask (or a value that is no number) cuts has no crossing of the iso value:
		// like the edges between labels, it is cut halfway.
		if (!(insideAbove ? b <= iso : b >= iso))
			return 0.5;
		const double t = (iso - a) / (b - a);
		// Never on a voxel centre, where the vertices of neighbouring edges would meet.
		return std::isfinite(t) ? std::clamp(t, 1e-3, 1.0 - 1e-3) : 0.5;
	};
	return {std::move(volume), std::move(crossing)};
}
}

LabelToMeshAlgorithm::LabelToMeshAlgorithm(const SharedImageSet* images, const SharedImageSet* mask)
	: m_images(images)
	, m_mask(mask)
{
	if (m_images)
		m_images->signalDeleted.connect(this, [this](const Data*) { m_images = nullptr; });
	if (m_mask)
		m_mask->signalDeleted.connect(this, [this](const Data*) {
			m_mask = nullptr;
			m_maskDeleted = true;
		});
}

LabelToMeshAlgorithm::~LabelToMeshAlgorithm()
{
	disconnectFromAllSignals();
}

void LabelToMeshAlgorithm::compute()
{
	m_output = OwningDataList();
	m_canceled = false;
	setStatus(Failed);
	// Null once deleted; without a mask given it was never there.
	const auto inputGone = [this]() -> std::optional<std::string> {
		if (!m_images)
			return "the image was deleted";
		if (m_maskDeleted)
			return "the mask was deleted";
		return std::nullopt;
	};
	if (!m_images || m_images->empty())
		return failSurfaces("no image");
	if (m_maskDeleted)
		return failSurfaces("the mask was deleted");
	// Held for the run: a receiver of the progress may delete the sets while the surfaces still
	// read the voxels.
	const std::shared_ptr<const SharedImage> frame = m_images->getShared();
	const std::shared_ptr<const SharedImage> maskFrame = m_mask ? m_mask->getShared() : nullptr;
	const SharedImage& image = *frame;
	const ImageDescriptor& descriptor = image.descriptor();
	if (descriptor.channels() != 1)
		return failSurfaces(fmt::format("the image has {} channels; surfaces come from one", descriptor.channels()));
	if (!std::isfinite(isoValue.value()))
		return failSurfaces("the iso value is not finite");
	if (smoothing.value() < 0)
		return failSurfaces("the smoothing iterations are negative");
	std::string error;
	const TypedImage<unsigned char>* mask = m_mask ? maskOf(maskFrame.get(), image, error) : nullptr;
	if (!error.empty())
		return failSurfaces(error);
	const MemImage* memory = image.mem();
	if (!memory)
		return failSurfaces("cannot read the image");

	MarchingCubes::CodeVolume volume;
	MarchingCubes::Crossing crossing;
	std::vector<std::string> names;
	// Pixel coordinates of code voxel 0.
	Eigen::Vector3d origin = Eigen::Vector3d::Zero();
	if (multiLabel.value())
	{
		const auto* typed = dynamic_cast<const TypedImage<unsigned char>*>(memory);
		if (!typed)
			return failSurfaces(fmt::format("a label map must be unsigned 8-bit, not pixel type {}", pixelTypeCode(descriptor.pixelType())));
		const std::vector<unsigned char> values = labelsToMesh(labels.value(), *typed);
		try
		{
			volume = labelCodes(*typed, mask, values);
		}
		catch (const std::bad_alloc&)
		{
			return failSurfaces("out of memory");
		}
		origin = Eigen::Vector3d::Constant(-1.0);
		const auto* component = m_images->components().get<LabelDataComponent>();
		for (unsigned char value : values)
		{
			const std::string name = component ? component->labelConfig(value).name : std::string();
			names.push_back(name.empty() ? "Label" + std::to_string(value) : name);
		}
	}
	else
	{
		try
		{
			Utils::visitElementType(memory->pixelType(), [&](auto* t) {
				using T = std::remove_cv_t<std::remove_pointer_t<decltype(t)>>;
				std::tie(volume, crossing) = isoCodes(static_cast<const TypedImage<T>&>(*memory), mask, isoValue.value());
			});
		}
		catch (const std::bad_alloc&)
		{
			return failSurfaces("out of memory");
		}
		names.push_back(m_images->name().empty() ? "Iso-surface" : m_images->name());
	}

	std::optional<std::vector<MarchingCubes::Surface>> surfaces;
	try
	{
		surfaces = MarchingCubes::extract(volume, static_cast<int>(names.size()), crossing, progress());
	}
	catch (const std::bad_alloc&)
	{
		return failSurfaces("out of memory");
	}
	if (!surfaces)
	{
		m_canceled = true;
		return;
	}
	if (const auto gone = inputGone())
		return failSurfaces(*gone);
	const Eigen::Matrix4d toWorld = image.descriptorWorld().pixelToWorldMatrix();
	// A mirroring placement turns the faces inside out.
	const bool mirrored = toWorld.topLeftCorner<3, 3>().determinant() < 0;
	// The smoothing's edge lists take several times the memory of the surfaces they smooth.
	try
	{
		for (std::size_t k = 0; k < surfaces->size(); ++k)
		{
			MarchingCubes::Surface& surface = (*surfaces)[k];
			if (surface.faces.empty())
				continue;
			for (Eigen::Vector3d& v : surface.vertices)
				v = (toWorld * (v + origin).homogeneous()).head<3>();
			if (mirrored)
				for (auto& face : surface.faces)
					std::swap(face[1], face[2]);
			if (!MeshProcessing::smoothTaubin(surface.vertices, surface.faces, smoothing.value(), progress()))
			{
				m_output = OwningDataList();
				m_canceled = true;
				return;
			}
			auto mesh = std::make_unique<Mesh>(names[k]);
			if (!mesh->setGeometry(std::move(surface.vertices), std::move(surface.faces)))
			{
				// A failed run hands out none of the meshes made before.
				m_output = OwningDataList();
				return failSurfaces("the surface of " + names[k] + " is not a valid mesh");
			}
			m_output.add(std::move(mesh));
		}
	}
	catch (const std::bad_alloc&)
	{
		m_output = OwningDataList();
		return failSurfaces("out of memory");
	}
	if (const auto gone = inputGone())
	{
		m_output = OwningDataList();
		return failSurfaces(*gone);
	}
	setStatus(Success);
}

OwningDataList LabelToMeshAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
