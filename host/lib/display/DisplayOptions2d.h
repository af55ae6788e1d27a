#pragma once

#include "host/core/Parameter.h"
#include "host/lib/data/DataComponent.h"

namespace Kestrion
{
class Data;

/// How an image set shows in 2D slice views: the window (width of the intensity range mapped
/// from black to white) and the level (its centre), in original intensities. A data component
/// of the image set (id "DisplayOptions2d").
class DisplayOptions2d : public DataComponent<DisplayOptions2d>
{
public:
	/// Window 1, level 0.5.
	DisplayOptions2d();
	/// Window and level spanning the intensities of the first channel (the one slices show) of the
	/// data's current image, when it is an image set with elements in memory; else the defaults.
	explicit DisplayOptions2d(const Data& data);
	DisplayOptions2d(const DisplayOptions2d& other);
	DisplayOptions2d& operator=(const DisplayOptions2d& other);
	bool operator==(const DisplayOptions2d& other) const;

	std::string id() const override { return "DisplayOptions2d"; }

	double window() const { return m_window.value(); }
	/// Non-positive or non-finite windows are refused with an error, here and from settings.
	void setWindow(double window);
	double level() const { return m_level.value(); }
	/// Non-finite levels are refused with an error, here and from settings.
	void setLevel(double level);

private:
	/// What the window and level accept, for the setters and for settings read from files alike.
	void declareRanges();

	Parameter<double> m_window{"window", 1.0, this};
	Parameter<double> m_level{"level", 0.5, this};
};
}
