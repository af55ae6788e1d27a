/*
 * Separates interleaved channels into one image set per channel. `compute` first checks that the
 * frames agree in channel count, then prepares an empty clone per channel, and then copies frame
 * by frame. The sets stay local until the last frame is done, so a failure midway leaves the
 * output empty.
 */
#include "host/lib/algorithm/SplitChannelsAlgorithm.h"

#include "host/core/Log.h"
#include "host/lib/image/SharedImageSet.h"

#include <cstring>
#include <vector>

namespace Kestrion
{
namespace
{
void failSplitting(const std::string& reason)
{
	Log::log(Log::Error, "SplitChannelsAlgorithm", "Failed to split the channels: " + reason);
}
}

SplitChannelsAlgorithm::SplitChannelsAlgorithm(const SharedImageSet* images)
	: m_images(images)
{
}

SplitChannelsAlgorithm::~SplitChannelsAlgorithm() = default;

void SplitChannelsAlgorithm::compute()
{
	m_output = OwningDataList();
	// Failed holds from the start, so each early return below only has to log its reason.
	setStatus(Failed);
	if (!m_images || m_images->empty())
		return failSplitting("no images");
	const int channels = m_images->get(0)->descriptor().channels();
	for (int i = 1; i < m_images->size(); ++i)
		if (m_images->get(i)->descriptor().channels() != channels)
			return failSplitting("the frames differ in their channel counts");
	std::vector<std::unique_ptr<SharedImageSet>> sets;
	for (int c = 0; c < channels; ++c)
	{
		sets.push_back(m_images->clone(CloneOptions::NoImages));
		if (!sets.back())
			return failSplitting("out of memory");
		if (channels > 1)
			sets.back()->setName(m_images->name() + " channel " + std::to_string(c));
	}
	for (int i = 0; i < m_images->size(); ++i)
	{
		const SharedImage& frame = *m_images->get(i);
		const MemImage* in = frame.mem();
		if (!in)
			return failSplitting("cannot read frame " + std::to_string(i));
		ImageDescriptor layout = frame.descriptor();
		layout.setChannels(1);
		// This must be the size of a single channel's value, since the copy below uses it as the
		// unit of both offsets.
		const std::size_t element = layout.typeSize();
		const std::uint64_t voxels = layout.numberOfVoxels();
		const auto* from = static_cast<const unsigned char*>(in->data());
		for (int c = 0; c < channels; ++c)
		{
			auto image = std::make_shared<SharedImage>(layout);
			image->setMatrixToWorld(frame.matrixToWorld());
			MemImage* out = image->mem();
			if (!out)
				return failSplitting("out of memory");
			auto* to = static_cast<unsigned char*>(out->data());
			// With 3 channels of 2 bytes, voxel 4 of channel 1 is read at byte (4 * 3 + 1) * 2 =
			// 26 and written at byte 4 * 2 = 8.
			for (std::uint64_t v = 0; v < voxels; ++v)
				std::memcpy(to + v * element, from + (v * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c)) * element, element);
			image->setDirtyMem();
			sets[static_cast<std::size_t>(c)]->add(std::move(image));
		}
	}
	for (auto& set : sets)
		m_output.add(std::move(set));
	setStatus(Success);
}

OwningDataList SplitChannelsAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
