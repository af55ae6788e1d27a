#pragma once

#include "host/lib/imagemath/ArrayBase.h"

#include <algorithm>
#include <vector>

namespace Kestrion::ImageMath::internal
{
/// The images that the frame jobs of a set assignment still queued or running write and read.
/// Frames of a set, and of the sets it reads, may hold one image: a frame that meets a pending
/// job there must wait for it, so that the frames take effect in frame order whatever the
/// threads.
class PendingFrames
{
public:
	/// True when a frame writing `written` and reading `read` depends on a pending job: it writes
	/// what a job writes or reads, or it reads what a job writes.
	bool meets(const SharedImage* written, const std::vector<const SharedImage*>& read) const
	{
		if (holds(m_written, written) || holds(m_read, written))
			return true;
		return std::any_of(read.begin(), read.end(), [&](const SharedImage* image) { return holds(m_written, image); });
	}
	void add(const SharedImage* written, const std::vector<const SharedImage*>& read)
	{
		m_written.push_back(written);
		m_read.insert(m_read.end(), read.begin(), read.end());
	}
	void clear()
	{
		m_written.clear();
		m_read.clear();
	}

	/// The images the image leaves of an expression read.
	static std::vector<const SharedImage*> imagesRead(const GlExprInterface& expr)
	{
		std::vector<const SharedImage*> images;
		for (const GlExprInterface* leaf : getVoidArrays(expr))
			if (const SharedImage* image = cpuSide<ArrayBase>(leaf)->runtimeImage())
				images.push_back(image);
		return images;
	}

private:
	static bool holds(const std::vector<const SharedImage*>& images, const SharedImage* image)
	{
		return std::find(images.begin(), images.end(), image) != images.end();
	}

	std::vector<const SharedImage*> m_written;
	std::vector<const SharedImage*> m_read;
};
}
