#include "host/app/SceneViews.h"

#include "host/lib/data/CompoundData.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/Selectable.h"
#include "host/lib/display/GlObject.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/View.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Kestrion::App
{
std::unique_ptr<GlView> makeView(const std::string& kind, const Geometry::AlignedBox& box, const Eigen::Vector2i& size)
{
	const Eigen::Vector3d centre = box.isValid() ? box.center() : Eigen::Vector3d::Zero();
	// Fits the whole scene whichever way it is seen, with a margin.
	const double extent = box.isValid() ? std::max(box.extent().norm(), 1.0) : 100.0;
	if (kind == "3d")
	{
		auto view = std::make_unique<GlVolumeView>();
		view->setSize(size.x(), size.y());
		view->setCamera(centre, Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), 1.1 * extent, 2.2 * extent);
		return view;
	}
	const std::pair<const char*, GlSlice::Orientation> slices[] = {
		{"axial", GlSlice::Orientation::Axial}, {"coronal", GlSlice::Orientation::Coronal}, {"sagittal", GlSlice::Orientation::Sagittal}};
	for (const auto& [name, orientation] : slices)
		if (kind == name)
		{
			auto view = std::make_unique<GlSliceView>(true);
			view->setSize(size.x(), size.y());
			view->slice().setOrientation(orientation, centre, 1.1 * extent);
			return view;
		}
	return nullptr;
}

bool holdsFrames(const Data& data)
{
	const auto* compound = dynamic_cast<const CompoundData*>(&data);
	if (!compound)
		return false;
	const DataList children = compound->children();
	if (children.empty())
		return false;
	for (const Data* child : children.getAll())
		if (!dynamic_cast<const Selectable*>(child))
			return false;
	return true;
}

std::optional<Eigen::Vector3d> sliceAxis(const std::string& kind)
{
	if (kind == "sagittal")
		return Eigen::Vector3d::UnitX();
	if (kind == "coronal")
		return Eigen::Vector3d::UnitY();
	if (kind == "axial")
		return Eigen::Vector3d::UnitZ();
	return std::nullopt;
}

namespace
{
using Interval = std::pair<double, double>;

std::optional<Interval> along(const Geometry::AlignedBox& box, const Eigen::Vector3d& axis)
{
	if (!box.isValid() || box.isEmpty())
		return std::nullopt;
	const double a = box.min().dot(axis);
	const double b = box.max().dot(axis);
	if (!std::isfinite(a) || !std::isfinite(b))
		return std::nullopt;
	return Interval(std::min(a, b), std::max(a, b));
}

/// What the view draws, as spans along the axis: its objects and its image layers.
std::vector<Interval> drawnSpans(const GUI::View& view, const Eigen::Vector3d& axis)
{
	std::vector<Interval> spans;
	for (const GlObject* object : view.glView().objects())
		if (const std::optional<Interval> span = along(object->bounds(), axis))
			spans.push_back(*span);
	if (const auto* slice = dynamic_cast<const GlSliceView*>(view.view()))
		for (const GlSlice::Layer& layer : slice->slice().data())
			if (layer.first)
				if (const std::optional<Interval> span = along(layer.first->bounds(), axis))
					spans.push_back(*span);
	return spans;
}

/// The bounds of the meshes and images of the structure a shown collection focuses; empty when
/// none does. Collections list their structures as children, each with those as its own.
std::optional<Interval> focusedStructureSpan(const GUI::View& view, const Eigen::Vector3d& axis)
{
	for (const Data* data : view.visibleData())
	{
		const auto* selectable = dynamic_cast<const Selectable*>(data);
		const auto* compound = dynamic_cast<const CompoundData*>(data);
		if (!selectable || !compound || holdsFrames(*data) || selectable->focus() < 0)
			continue;
		const DataList structures = compound->children();
		const auto* structure = dynamic_cast<const CompoundData*>(structures.get(static_cast<std::size_t>(selectable->focus())));
		if (!structure)
			continue;
		Geometry::AlignedBox box;
		const DataList contents = structure->children();
		for (const Data* content : contents.getAll())
			box.addBox(content->bounds());
		if (const std::optional<Interval> span = along(box, axis))
			return span;
	}
	return std::nullopt;
}
}

std::pair<double, double> shownSpan(const GUI::View& view, const Eigen::Vector3d& axis)
{
	Interval all(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity());
	for (const Interval& span : drawnSpans(view, axis))
		all = {std::min(all.first, span.first), std::max(all.second, span.second)};
	return all;
}

std::optional<double> defaultCut(const GUI::View& view, const Eigen::Vector3d& axis)
{
	if (const std::optional<Interval> focused = focusedStructureSpan(view, axis))
		return 0.5 * (focused->first + focused->second);
	const std::vector<Interval> spans = drawnSpans(view, axis);
	if (spans.empty())
		return std::nullopt;
	// The middle of the data may fall into a gap (between two vertebrae): cut through the middle
	// of the span that the most others overlap instead.
	const Interval all = shownSpan(view, axis);
	const double middle = 0.5 * (all.first + all.second);
	const auto* slice = dynamic_cast<const GlSliceView*>(view.view());
	const double tolerance = slice ? 0.5 * slice->slice().thickness() : 0.0;
	std::optional<double> best;
	std::size_t bestCount = 0;
	for (const Interval& candidate : spans)
	{
		const double at = 0.5 * (candidate.first + candidate.second);
		const std::size_t count = static_cast<std::size_t>(std::count_if(spans.begin(), spans.end(),
			[&](const Interval& span) { return span.first - tolerance <= at && at <= span.second + tolerance; }));
		if (!best || count > bestCount || (count == bestCount && std::abs(at - middle) < std::abs(*best - middle)))
		{
			best = at;
			bestCount = count;
		}
	}
	return best;
}

void cutAt(GlSliceView& view, const Eigen::Vector3d& axis, double position)
{
	GlSlice& slice = view.slice();
	const Eigen::Vector3d centre = slice.center() + axis * (position - slice.center().dot(axis));
	slice.setGeometry(centre, slice.towardsEye(), slice.up(), slice.height());
}
}
