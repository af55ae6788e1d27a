#include "host/app/SceneViews.h"

#include "host/lib/data/CompoundData.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/Selectable.h"
#include "host/lib/display/GlSliceView.h"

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
}
