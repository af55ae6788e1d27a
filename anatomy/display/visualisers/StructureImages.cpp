// The images of a structure visualiser: layers of the 2D slice views, no GL objects of their own.
#include "anatomy/display/visualisers/AnatomicalStructureVisualiser.h"
#include "anatomy/display/visualisers/ElementStyle.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/GlSliceView.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
using Layers = std::vector<GlSlice::Layer>;

/// The slice's layers without those of `image`; the slice is given them only when that removed some.
void removeLayersOf(GlSlice& slice, const Data* image)
{
	Layers layers = slice.data();
	const auto end = std::remove_if(layers.begin(), layers.end(), [image](const GlSlice::Layer& layer) { return layer.first == image; });
	if (end == layers.end())
		return;
	layers.erase(end, layers.end());
	slice.setData(layers);
}

/// The image's 2D display options, made and attached when it has none.
DisplayOptions2d& displayOptionsOf(SharedImageSet& image)
{
	if (DisplayOptions2d* present = image.components().get<DisplayOptions2d>())
		return *present;
	return *image.components().add(std::make_unique<DisplayOptions2d>(image));
}

template <typename Visit>
void forEachSlice(const std::set<GlView*>& views, Visit visit)
{
	for (GlView* view : views)
		if (auto* sliceView = dynamic_cast<GlSliceView*>(view))
			visit(sliceView->slice());
}
}

void AnatomicalStructureVisualiser::updateImages(DataComponentList& components, const std::set<std::string>& pseudoClasses,
	AnatomicalStructure& owner)
{
	for (auto& [key, entry] : owner.images().entries)
	{
		if (!entry.isValid() || !entry.value())
			continue;
		SharedImageSet& image = *entry.value();
		const Properties style =
			ElementStyle::resolve(components, owner, AnatomyPlugin::ContentType::Images, key, entry.attributes(), pseudoClasses);
		const bool visible = ElementStyle::read(style, "visibility", true);
		forEachSlice(views(), [&](GlSlice& slice) {
			if (!visible)
			{
				removeLayersOf(slice, &image);
				return;
			}
			Layers layers = slice.data();
			if (std::any_of(layers.begin(), layers.end(), [&](const GlSlice::Layer& layer) { return layer.first == &image; }))
				return;
			DisplayOptions2d& options = displayOptionsOf(image);
			options.setWindow(1.0);
			options.setLevel(0.5);
			layers.emplace_back(&image, &options);
			slice.setData(layers);
		});
	}
}

void AnatomicalStructureVisualiser::removeImagesFromViews(std::set<GlView*> views)
{
	forEachSlice(views, [&](GlSlice& slice) {
		for (auto& [key, entry] : m_structure->images().entries)
			if (entry.value())
				removeLayersOf(slice, entry.value().get());
	});
}

void AnatomicalStructureVisualiser::onImageRemoved(const SharedImageSet& image)
{
	forEachSlice(views(), [&](GlSlice& slice) { removeLayersOf(slice, &image); });
}

void AnatomicalStructureVisualiser::onImageChanged(const SharedImageSet& previous, KeyValueStore<std::unique_ptr<SharedImageSet>>::Entry& entry)
{
	if (!entry.value())
		return;
	SharedImageSet& current = *entry.value();
	if (&current == &previous)
		return;
	forEachSlice(views(), [&](GlSlice& slice) {
		Layers layers = slice.data();
		bool found = false;
		for (GlSlice::Layer& layer : layers)
			if (layer.first == &previous)
			{
				found = true;
				// The replacement shows under the settings the previous image had.
				DisplayOptions2d& options = displayOptionsOf(current);
				if (layer.second && layer.second != &options)
					options = *layer.second;
				layer = {&current, &options};
			}
		if (found)
			slice.setData(layers);
	});
}
}
