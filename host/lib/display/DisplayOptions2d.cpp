/*
 * Derives, checks and copies the window and level of 2D slices. Construction from data scans
 * stored values, maps the extremes to original intensities and turns them into a width and a
 * centre. Each constructor declares the accepted ranges before it assigns a value, and the setters
 * test against those same ranges.
 */
#include "host/lib/display/DisplayOptions2d.h"

#include "host/core/Log.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/PixelType.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kestrion
{
DisplayOptions2d::DisplayOptions2d()
{
	declareRanges();
}

// The delegated default constructor has already set window 1 and level 0.5, so each early return
// leaves those defaults.
DisplayOptions2d::DisplayOptions2d(const Data& data)
	: DisplayOptions2d()
{
	const auto* set = dynamic_cast<const SharedImageSet*>(&data);
	const SharedImage* image = set ? set->get() : nullptr;
	if (!image || !image->hasMem())
		return;
	const MemImage* memory = image->mem();
	if (!memory)
		return;
	// The bounds start inverted, so the first finite value replaces both; if none turns up, low
	// stays above high and the check after the scan returns.
	double low = std::numeric_limits<double>::infinity();
	double high = -low;
	// The first channel only: that is what slices show, and another channel's range would
	// leave it one flat gray.
	const std::size_t voxels = static_cast<std::size_t>(image->descriptor().numberOfVoxels());
	const std::size_t channels = static_cast<std::size_t>(image->descriptor().channels());
	Utils::visitElementType(memory->pixelType(), [&](auto* typed) {
		using T = std::remove_cv_t<std::remove_pointer_t<decltype(typed)>>;
		const T* values = static_cast<const T*>(memory->data());
		for (std::size_t i = 0; i < voxels; ++i)
		{
			// Channels are interleaved: with 3 of them, voxel 2 has its first channel at element
			// 6.
			const double v = static_cast<double>(values[i * channels]);
			if (std::isfinite(v))
			{
				low = std::min(low, v);
				high = std::max(high, v);
			}
		}
	});
	if (!(low <= high))
		return;
	low = image->descriptor().storageToOriginal(low);
	high = image->descriptor().storageToOriginal(high);
	// A mapping may carry finite stored values beyond the doubles: no window spans those.
	if (!std::isfinite(low) || !std::isfinite(high))
		return;
	// A mapping with a negative scale reverses the order of the extremes.
	if (high < low)
		std::swap(low, high);
	// Halves first and the widest window a double holds: a range of the doubles' ends stays finite.
	m_window = high > low ? std::min(high - low, std::numeric_limits<double>::max()) : 1.0;
	// Extremes of -100 and 300 give window 400 and level 100; a constant image of 7 gives window 1
	// and level 7.
	m_level = 0.5 * low + 0.5 * high;
}

// The parameters are built anew with this object as their owner, so only their values are taken
// over from the other.
DisplayOptions2d::DisplayOptions2d(const DisplayOptions2d& other)
	: DataComponent<DisplayOptions2d>(other)
{
	declareRanges();
	m_window = other.window();
	m_level = other.level();
}

DisplayOptions2d& DisplayOptions2d::operator=(const DisplayOptions2d& other)
{
	m_window = other.window();
	m_level = other.level();
	return *this;
}

bool DisplayOptions2d::operator==(const DisplayOptions2d& other) const
{
	return window() == other.window() && level() == other.level();
}

void DisplayOptions2d::declareRanges()
{
	m_window.setRange(ParameterRange<double>::greaterThan(0.0));
	m_level.setRange(ParameterRange<double>::finite());
}

void DisplayOptions2d::setWindow(double window)
{
	// A refused value leaves the previous window in place.
	if (!m_window.accepts(window))
	{
		Log::logf(Log::Error, "Lib.DisplayOptions2d", "Failed to set the window to {}: it must be finite and positive", window);
		return;
	}
	m_window = window;
}

void DisplayOptions2d::setLevel(double level)
{
	if (!m_level.accepts(level))
	{
		Log::logf(Log::Error, "Lib.DisplayOptions2d", "Failed to set the level to {}: it must be finite", level);
		return;
	}
	m_level = level;
}
}
