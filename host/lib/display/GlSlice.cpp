/*
 * Holds the plane and layer list of a slice view and keeps both usable as their inputs change.
 * `setData` connects to each distinct data object, whose signals later drop its layers or swap
 * their display options through `followComponents`. The geometry setters check their values before
 * storing them, so a refused call leaves the previous plane or thickness in place.
 */
#include "host/lib/display/GlSlice.h"

#include "host/core/Log.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/ViewState.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.GlSlice";
}

GlSlice::GlSlice(bool is3d)
	: m_is3d(is3d)
{
}

void GlSlice::setData(const std::vector<Layer>& layers)
{
	m_layers = layers;
	++m_setDataCount;
	// Drops the connections to the previous layers' data, so that objects no longer shown stop
	// calling back and those shown again are not connected twice.
	disconnectFromAllSignals();
	m_componentOptions.clear();
	std::set<const Data*> watched;
	for (const Layer& layer : m_layers)
	{
		if (!layer.first)
			continue;
		// Only options that are the data's own component at this moment are followed later;
		// options supplied from elsewhere stay with their layer.
		if (layer.second && layer.second == layer.first->components().get<DisplayOptions2d>())
			m_componentOptions.insert(layer.second);
		// Data used by several layers is connected once, since one callback handles all its
		// layers.
		if (!watched.insert(layer.first).second)
			continue;
		layer.first->signalDeleted.connect(this, [this](const Data* deleted) {
			m_layers.erase(std::remove_if(m_layers.begin(), m_layers.end(), [deleted](const Layer& l) { return l.first == deleted; }),
				m_layers.end());
		});
		const Data* data = layer.first;
		data->components().signalChanged.connect(this, [this, data] { followComponents(data); });
	}
}

void GlSlice::followComponents(const Data* data)
{
	// Only compares addresses: the options a layer holds may already be destroyed.
	const DisplayOptions2d* current = data->components().get<DisplayOptions2d>();
	// With layers (D, A) and (D, B), where only A was D's component, replacing A by C changes the
	// first layer to C and leaves B alone.
	for (Layer& layer : m_layers)
		if (layer.first == data && layer.second != current && m_componentOptions.count(layer.second) > 0)
		{
			layer.second = current;
			// The new options join the set so that their own replacement is followed too.
			if (current)
				m_componentOptions.insert(current);
		}
}

bool GlSlice::setGeometry(const Eigen::Vector3d& center, const Eigen::Vector3d& towardsEye, const Eigen::Vector3d& up, double height)
{
	// A plane needs a point, a normal and a top that is not along the normal.
	if (!GL::ViewState::orthographicCameraPossible(center, towardsEye, up, height, m_thickness))
	{
		Log::logf(Log::Error, category,
			"Failed to place a slice through ({}, {}, {}) facing ({}, {}, {}) with up ({}, {}, {}) and {} mm high: a value is not "
			"finite or the directions give no plane",
			center.x(), center.y(), center.z(), towardsEye.x(), towardsEye.y(), towardsEye.z(), up.x(), up.y(), up.z(), height);
		return false;
	}
	m_center = center;
	m_towardsEye = GL::ViewState::unitDirection(towardsEye);
	m_up = GL::ViewState::unitDirection(up);
	// A height of 0 or -5 moves the plane but keeps the current height, say 100.
	m_height = height > 0.0 ? height : m_height;
	return true;
}

bool GlSlice::setThickness(double thickness)
{
	// The view's depth range is this thickness; without a finite one it has no depth to invert.
	if (!std::isfinite(thickness))
	{
		Log::logf(Log::Error, category, "Failed to set the slice thickness to {} mm: it is not finite", thickness);
		return false;
	}
	// Infinity would pass this comparison, which is why the finite check has to come first.
	m_thickness = thickness > 0.0 ? thickness : m_thickness;
	return true;
}

void GlSlice::setOrientation(Orientation orientation, const Eigen::Vector3d& center, double height)
{
	switch (orientation)
	{
	// The eye is on the feet side (-z) with anterior (-y) up, so looking along +z puts +x, the
	// patient's left, on the right of the picture. The directions in all three cases are
	// perpendicular unit axes, so a refusal comes from `center` or `height` and shows only in the
	// log.
	case Orientation::Axial: setGeometry(center, -Eigen::Vector3d::UnitZ(), -Eigen::Vector3d::UnitY(), height); break;
	case Orientation::Coronal: setGeometry(center, -Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), height); break;
	case Orientation::Sagittal: setGeometry(center, Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitZ(), height); break;
	}
}
}
