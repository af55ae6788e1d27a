#include "host/seg/ConnectedComponentsAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/ParallelProgress.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"

#include <fmt/format.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace Kestrion
{
namespace
{
void failComponents(const std::string& reason)
{
	Log::log(Log::Error, "ConnectedComponentsAlgorithm", "Failed to find connected components: " + reason);
}

constexpr std::uint32_t background = std::numeric_limits<std::uint32_t>::max();

/// Union-find over voxel indices; every root is the smallest index of its set, so the result
/// does not depend on the order of the joins.
struct Forest
{
	std::vector<std::uint32_t> parent;

	std::uint32_t find(std::uint32_t i)
	{
		while (parent[i] != i)
		{
			parent[i] = parent[parent[i]];
			i = parent[i];
		}
		return i;
	}
	void join(std::uint32_t a, std::uint32_t b)
	{
		a = find(a);
		b = find(b);
		if (a < b)
			parent[b] = a;
		else if (b < a)
			parent[a] = b;
	}
};

/// The roots of the foreground voxels (`background` elsewhere). False when cancelled.
bool label(const std::vector<bool>& foreground, const Eigen::Vector3i& d, bool diagonal, Forest& forest, Progress* receiver)
{
	const auto index = [&d](int x, int y, int z) {
		return static_cast<std::uint32_t>((static_cast<std::uint64_t>(z) * d.y() + y) * d.x() + x);
	};
	forest.parent.resize(foreground.size());
	for (std::size_t i = 0; i < foreground.size(); ++i)
		forest.parent[i] = foreground[i] ? static_cast<std::uint32_t>(i) : background;
	// Neighbours reached before the voxel in voxel order: in the slice, then in the slice below.
	std::vector<Eigen::Vector3i> inSlice{{-1, 0, 0}, {0, -1, 0}};
	std::vector<Eigen::Vector3i> below{{0, 0, -1}};
	if (diagonal)
	{
		inSlice.insert(inSlice.end(), {{-1, -1, 0}, {1, -1, 0}});
		below.clear();
		for (int dy = -1; dy <= 1; ++dy)
			for (int dx = -1; dx <= 1; ++dx)
				below.emplace_back(dx, dy, -1);
	}
	const auto joinNeighbours = [&](int z, const std::vector<Eigen::Vector3i>& steps) {
		for (int y = 0; y < d.y(); ++y)
			for (int x = 0; x < d.x(); ++x)
			{
				const std::uint32_t i = index(x, y, z);
				if (!foreground[i])
					continue;
				for (const Eigen::Vector3i& s : steps)
				{
					const int nx = x + s.x(), ny = y + s.y(), nz = z + s.z();
					if (nx >= 0 && ny >= 0 && nz >= 0 && nx < d.x() && ny < d.y() && foreground[index(nx, ny, nz)])
						forest.join(i, index(nx, ny, nz));
				}
			}
	};
	ParallelProgress progress(receiver, 2 * static_cast<std::int64_t>(d.z()), d.z(), "Finding connected components");
	// Slices touch disjoint parts of the forest, so they are joined in parallel.
#pragma omp parallel
	{
		const bool reporter = omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, 1)
		for (int z = 0; z < d.z(); ++z)
			if (!progress.cancelled())
			{
				joinNeighbours(z, inSlice);
				progress.advance(reporter);
			}
	}
	for (int z = 1; z < d.z() && !progress.cancelled(); ++z)
	{
		joinNeighbours(z, below);
		progress.advance(true);
	}
	return progress.finish();
}
}

ConnectedComponentsAlgorithm::ConnectedComponentsAlgorithm(const SharedImageSet* images)
	: m_images(images)
{
	if (m_images)
		m_images->signalDeleted.connect(this, [this](const Data*) { m_images = nullptr; });
}

ConnectedComponentsAlgorithm::~ConnectedComponentsAlgorithm()
{
	disconnectFromAllSignals();
}

void ConnectedComponentsAlgorithm::compute()
{
	m_output = OwningDataList();
	m_canceled = false;
	setStatus(Failed);
	if (!m_images || m_images->empty())
		return failComponents("no images");
	if (mode != AllComponents && mode != LargestComponent)
		return failComponents(fmt::format("unknown mode {}", mode));
	// No intensity lies above it: every frame would come out as background.
	if (std::isnan(threshold))
		return failComponents("the threshold is not a number");
	std::unique_ptr<SharedImageSet> result = m_images->clone(CloneOptions::NoImages);
	if (!result)
		return failComponents("out of memory");
	result->setModality(Data::LabelMapModality);
	// The labelling needs about eight bytes per voxel besides the image: a large frame may not fit.
	try
	{
		// A receiver of the progress may delete the set or take frames out of it: the frames are
		// held as the run found them.
		std::vector<std::shared_ptr<const SharedImage>> frames;
		for (int f = 0; f < m_images->size(); ++f)
			frames.push_back(m_images->getShared(f));
		for (int f = 0; f < static_cast<int>(frames.size()); ++f)
		{
			const SharedImage& frame = *frames[static_cast<std::size_t>(f)];
			const ImageDescriptor& descriptor = frame.descriptor();
			if (descriptor.channels() != 1)
				return failComponents(fmt::format("frame {} has {} channels; components are found in one", f, descriptor.channels()));
			if (descriptor.numberOfVoxels() >= background)
				return failComponents(fmt::format("frame {} has 2^32 voxels or more", f));
			const MemImage* memory = frame.mem();
			if (!memory)
				return failComponents("cannot read frame " + std::to_string(f));
			std::vector<bool> foreground(static_cast<std::size_t>(descriptor.numberOfVoxels()));
			Utils::visitElementType(memory->pixelType(), [&](auto* t) {
				using T = std::remove_cv_t<std::remove_pointer_t<decltype(t)>>;
				const T* values = static_cast<const TypedImage<T>&>(*memory).pointer();
				for (std::size_t i = 0; i < foreground.size(); ++i)
					foreground[i] = descriptor.storageToOriginal(double(values[i])) > double(threshold);
			});
			Forest forest;
			// The user's cancel, not a failure: no error line.
			if (!label(foreground, descriptor.dimensions(), diagonal, forest, progress()))
			{
				m_canceled = true;
				return;
			}
			if (!m_images)
				return failComponents("the images were deleted");

			std::vector<std::uint32_t> size(foreground.size(), 0);
			for (std::size_t i = 0; i < foreground.size(); ++i)
				if (foreground[i])
					++size[forest.find(static_cast<std::uint32_t>(i))];
			std::vector<std::uint32_t> roots;
			for (std::size_t i = 0; i < size.size(); ++i)
				if (size[i])
					roots.push_back(static_cast<std::uint32_t>(i));
			std::stable_sort(roots.begin(), roots.end(), [&](std::uint32_t a, std::uint32_t b) { return size[a] > size[b]; });

			ImageDescriptor layout(mode == LargestComponent ? PixelType::UnsignedByte : PixelType::UnsignedInt, descriptor.dimensions(), 1);
			layout.setSpacing(descriptor.spacing(), descriptor.isMetric());
			auto image = std::make_shared<SharedImage>(layout);
			image->setMatrixToWorld(frame.matrixToWorld());
			MemImage* out = image->mem();
			if (!out)
				return failComponents("out of memory");
			if (mode == LargestComponent)
			{
				auto* mask = static_cast<TypedImage<unsigned char>*>(out)->pointer();
				for (std::size_t i = 0; i < foreground.size() && !roots.empty(); ++i)
					mask[i] = foreground[i] && forest.find(static_cast<std::uint32_t>(i)) == roots.front() ? 1 : 0;
			}
			else
			{
				// The number of each root, reusing the size table.
				for (std::size_t k = 0; k < roots.size(); ++k)
					size[roots[k]] = static_cast<std::uint32_t>(k + 1);
				auto* numbers = static_cast<TypedImage<unsigned int>*>(out)->pointer();
				for (std::size_t i = 0; i < foreground.size(); ++i)
					numbers[i] = foreground[i] ? size[forest.find(static_cast<std::uint32_t>(i))] : 0;
			}
			image->setDirtyMem();
			result->add(std::move(image));
		}
	}
	catch (const std::bad_alloc&)
	{
		return failComponents("out of memory");
	}
	m_output.add(std::move(result));
	setStatus(Success);
}

OwningDataList ConnectedComponentsAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
