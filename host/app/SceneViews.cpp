/*
 * Sets up 3D and slice views and works out where a slice cuts the data it shows. The choice rests
 * on spans: drawnSpans projects the bounds of visible objects and image layers onto an axis, and
 * shownSpan, defaultCut and cutMeetsData all judge by that list. cutThroughData joins the steps,
 * taking a position from defaultCut and handing it to cutAt. The spans are read from the view as
 * it stands, so the data has to be shown in it before a cut is asked for. drawFailure and
 * viewTitle then serve the pictures made of such views.
 */
#include "host/app/SceneViews.h"

#include "host/lib/data/CompoundData.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/Selectable.h"
#include "host/lib/display/GlObject.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/GlView.h"
#include "host/lib/display/View.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/PixelType.h"
#include "host/lib/image/SharedImageSet.h"

#include <Eigen/Geometry>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <type_traits>
#include <vector>

namespace Kestrion::App
{
std::unique_ptr<GlView> makeView(const std::string& kind, const Geometry::AlignedBox& box, const Eigen::Vector2i& size)
{
	// Without a valid box the view is still made, around the origin and with an extent of 100.
	const Eigen::Vector3d centre = box.isValid() ? box.center() : Eigen::Vector3d::Zero();
	// Fits the whole scene whichever way it is seen, with a margin.
	const double extent = box.isValid() ? std::max(box.extent().norm(), 1.0) : 100.0;
	if (kind == "3d")
	{
		auto view = std::make_unique<GlVolumeView>();
		view->setSize(size.x(), size.y());
		// The extent is the box's diagonal, the longest it can look from any side: a box of 30 x
		// 40 x 120 gives 130, so 143 with the margin. Its floor of 1 keeps a box shrunk to a point
		// from giving a view of no size.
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
	// Without this an empty collection would pass, as the loop below would find no child to object
	// to.
	if (children.empty())
		return false;
	for (const Data* child : children.getAll())
		if (!dynamic_cast<const Selectable*>(child))
			return false;
	return true;
}

bool drawsAnything(const GUI::View& view)
{
	if (!view.glView().objects().empty())
		return true;
	// Image layers belong to the slice and are not in the view's object list, so they are looked
	// up separately.
	const auto* slice = dynamic_cast<const GlSliceView*>(view.view());
	return slice && !slice->slice().data().empty();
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

// Projects just the min and max corners, which bounds the box for an axis along x, y or z, as
// sliceAxis gives. An axis with components of opposite sign would need the other corners too: from
// (0,0,0) to (1,1,1) along (1,-1,0) both ends come out as 0.
std::optional<Interval> along(const Geometry::AlignedBox& box, const Eigen::Vector3d& axis)
{
	if (!box.isValid() || box.isEmpty())
		return std::nullopt;
	const double a = box.min().dot(axis);
	const double b = box.max().dot(axis);
	// An infinite end would turn the midpoints taken in defaultCut into infinity or NaN.
	if (!std::isfinite(a) || !std::isfinite(b))
		return std::nullopt;
	return Interval(std::min(a, b), std::max(a, b));
}

/// Labels a label map may have boxes of their own for; past that many it is cut as one box.
constexpr std::size_t maxLabelBoxes = 4096;

/// The boxes of what a layer draws: one per label (any value but 0) of a label map's current
/// image, whose labels may lie apart with background between them; the image's own bounds for
/// any other layer.
std::vector<Geometry::AlignedBox> layerBoxes(const Data& layer)
{
	const auto* set = dynamic_cast<const SharedImageSet*>(&layer);
	// A label map without a current image, or whose image has no memory to read, falls back to its
	// bounds like any other layer.
	const SharedImage* image = set && set->modality() == Data::LabelMapModality ? set->get() : nullptr;
	const MemImage* memory = image ? image->mem() : nullptr;
	if (!memory)
		return {layer.bounds()};
	const ImageDescriptor& descriptor = image->descriptor();
	const Eigen::Vector3i dims = descriptor.dimensions();
	const auto channels = static_cast<std::size_t>(descriptor.channels());
	using VoxelRange = std::pair<Eigen::Vector3i, Eigen::Vector3i>;
	// An inverted range, low end past the grid and high end at -1, so that the first voxel merged
	// in by cwiseMin and cwiseMax replaces both ends.
	const VoxelRange none(dims, Eigen::Vector3i::Constant(-1));
	VoxelRange all = none;
	// Whole-number labels by value; a map of too many values, or of other numbers, is one box.
	std::map<std::int64_t, VoxelRange> byLabel;
	bool perLabel = true;
	Utils::visitElementType(memory->pixelType(), [&](auto* typed) {
		using T = std::remove_cv_t<std::remove_pointer_t<decltype(typed)>>;
		// The pointer passed in serves for its type alone; the voxels are read from the image
		// memory. Floating-point values make no map keys, so such a map gets the one box kept in
		// `all`.
		perLabel = std::is_integral_v<T>;
		const T* elements = static_cast<const T*>(memory->data());
		std::size_t i = 0;
		// Neighbouring voxels mostly share a label, so the entry of the last one is kept to spare
		// a map lookup per voxel. The pointer survives later insertions because std::map does not
		// move its nodes.
		VoxelRange* last = nullptr;
		T lastValue = T(0);
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x, i += channels)
				{
					// The index advances by the channel count, so a voxel is judged by its first
					// channel.
					const T value = elements[i];
					if (value == T(0))
						continue;
					const Eigen::Vector3i at(x, y, z);
					all = {all.first.cwiseMin(at), all.second.cwiseMax(at)};
					if (!perLabel)
						continue;
					if (!last || value != lastValue)
					{
						if constexpr (std::is_integral_v<T>)
							last = &byLabel.try_emplace(static_cast<std::int64_t>(value), none).first->second;
						lastValue = value;
						if (byLabel.size() > maxLabelBoxes)
						{
							// From here on the per-label ranges are incomplete and go unused,
							// while `all` keeps growing to the end of the scan.
							perLabel = false;
							continue;
						}
					}
					*last = {last->first.cwiseMin(at), last->second.cwiseMax(at)};
				}
	});
	// Voxel indices to world millimetres: centred grid, each voxel reaching half a spacing out.
	const Eigen::Vector3d spacing = descriptor.spacing();
	// With 4 voxels at spacing 2 the middle is 1.5: voxel 0 reaches from (0 - 1.5 - 0.5) x 2 = -4
	// to -2, and voxels 0 to 3 together from -4 to 4.
	const Eigen::Vector3d middle = 0.5 * (dims.cast<double>() - Eigen::Vector3d::Ones());
	const auto worldBox = [&](const VoxelRange& range) {
		const Eigen::Vector3d from = (range.first.cast<double>() - middle - Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing);
		const Eigen::Vector3d to = (range.second.cast<double>() - middle + Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing);
		Geometry::AlignedBox box;
		// The image may be rotated in the world, so any corner can become an extreme; transforming
		// just two would give a wrong box.
		for (const Eigen::Vector3d& corner : Geometry::AlignedBox(from, to).corners())
			box.addPoint((image->matrixToWorld() * corner.homogeneous()).head<3>());
		return box;
	};
	// The high end is still -1 when no voxel holds a label. This has to come before worldBox,
	// which would make a box out of the inverted range.
	if ((all.second.array() < 0).any())
		return {};
	if (!perLabel)
		return {worldBox(all)};
	std::vector<Geometry::AlignedBox> boxes;
	for (const auto& [label, range] : byLabel)
		boxes.push_back(worldBox(range));
	return boxes;
}

/// What the view draws, as spans along the axis: its visible objects and its image layers (a
/// label map where it has labels).
std::vector<Interval> drawnSpans(const GUI::View& view, const Eigen::Vector3d& axis)
{
	std::vector<Interval> spans;
	for (const GlObject* object : view.glView().objects())
		if (object->visible())
			if (const std::optional<Interval> span = along(object->bounds(), axis))
				spans.push_back(*span);
	// Each label's box becomes a span of its own, so a map of five labels weighs five times in the
	// count defaultCut makes.
	if (const auto* slice = dynamic_cast<const GlSliceView*>(view.view()))
		for (const GlSlice::Layer& layer : slice->slice().data())
			if (layer.first)
				for (const Geometry::AlignedBox& box : layerBoxes(*layer.first))
					if (const std::optional<Interval> span = along(box, axis))
						spans.push_back(*span);
	return spans;
}

// Zero for a view that is no slice, which leaves the comparisons with spans exact.
double halfThickness(const GUI::View& view)
{
	const auto* slice = dynamic_cast<const GlSliceView*>(view.view());
	return slice ? 0.5 * slice->slice().thickness() : 0.0;
}

/// The bounds of the meshes and images of the structure a shown collection focuses; empty when
/// none does. Collections list their structures as children, each with those as its own.
std::optional<Interval> focusedStructureSpan(const GUI::View& view, const Eigen::Vector3d& axis)
{
	for (const Data* data : view.visibleData())
	{
		const auto* selectable = dynamic_cast<const Selectable*>(data);
		const auto* compound = dynamic_cast<const CompoundData*>(data);
		// In a set of frames the focus picks a frame, not a structure, so it is passed over. A
		// negative focus means that nothing is focused.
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
		// A structure without bounded content does not end the search; the next shown collection
		// gets its turn.
		if (const std::optional<Interval> span = along(box, axis))
			return span;
	}
	return std::nullopt;
}
}

std::pair<double, double> shownSpan(const GUI::View& view, const Eigen::Vector3d& axis)
{
	// Starts inverted, so that with no spans the result has its first end above its second, which
	// a caller can test for.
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
	const double tolerance = halfThickness(view);
	std::optional<double> best;
	std::size_t bestCount = 0;
	// Spans of 0 to 20, 30 to 50 and 32 to 52 with no thickness have midpoints 10, 40 and 42, met
	// by 1, 2 and 2 spans. The tie goes to 40, nearer the overall middle of 26. Every candidate is
	// tested against every span, so the work grows with the square of their number, which
	// maxLabelBoxes bounds for a label map.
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
	// Changes the centre along the axis alone, provided the axis has unit length: centre (10, 20,
	// 30) cut along z at 45 becomes (10, 20, 45).
	const Eigen::Vector3d centre = slice.center() + axis * (position - slice.center().dot(axis));
	slice.setGeometry(centre, slice.towardsEye(), slice.up(), slice.height());
}

std::optional<double> cutThroughData(GUI::View& view, const Eigen::Vector3d& axis)
{
	auto* slice = dynamic_cast<GlSliceView*>(view.view());
	if (!slice)
		return std::nullopt;
	const std::optional<double> position = defaultCut(view, axis);
	// With no position the slice stays where it was, and the empty result tells the caller so.
	if (position)
		cutAt(*slice, axis, *position);
	return position;
}

bool cutMeetsData(const GUI::View& view, const Eigen::Vector3d& axis, double position)
{
	const double tolerance = halfThickness(view);
	const std::vector<Interval> spans = drawnSpans(view, axis);
	// Ends count as met: with a thickness of 2, a cut at 9.5 meets a span from 10 to 20 and one at
	// 8.5 does not. A view that draws nothing bounded gives false.
	return std::any_of(spans.begin(), spans.end(),
		[&](const Interval& span) { return span.first - tolerance <= position && position <= span.second + tolerance; });
}

std::string drawFailure(const GlView& view, const std::vector<std::uint8_t>& pixels)
{
	std::string reasons;
	for (const std::string& reason : view.drawFailures())
		reasons += (reasons.empty() ? "" : "; ") + reason;
	// The general reason stands in when the view named none of its own.
	if (reasons.empty() && pixels.empty())
		reasons = "no picture was drawn";
	return reasons;
}

std::string viewTitle(const std::string& kind, std::optional<double> position)
{
	if (kind == "3d")
		return "3D";
	std::string title = kind;
	// toupper is undefined for negative values, which a plain char may hold, hence the cast.
	if (!title.empty())
		title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
	// The letter follows the axis's first non-zero component. Without a position, as when
	// cutThroughData found nothing to cut, the title stays at the bare name.
	if (const std::optional<Eigen::Vector3d> axis = sliceAxis(kind); axis && position)
		title += fmt::format(" {} = {:.1f} mm", "xyz"[axis->x() != 0 ? 0 : axis->y() != 0 ? 1 : 2], *position);
	return title;
}
}
