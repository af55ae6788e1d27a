// The images of a structure visualiser: layers of the 2D slice views, no GL objects of their own.
#include "anatomy/display/CarriedComponent.h"
#include "anatomy/display/visualisers/AnatomicalStructureVisualiser.h"
#include "anatomy/display/visualisers/ElementStyle.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/GlSliceView.h"

#include <algorithm>
#include <string>
#include <vector>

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

/// The image's 2D display options, made and attached when it has none (see `carriedComponent`).
DisplayOptions2d* displayOptionsOf(SharedImageSet& image)
{
	return carriedComponent<DisplayOptions2d>(image, [&image] { return std::make_unique<DisplayOptions2d>(image); });
}

/// Sets the window, then the level of an image's settings. A receiver of the window may take
/// `options` out, or delete the image: nothing is written once the image no longer holds them.
void setWindowAndLevel(SharedImageSet& image, DisplayOptions2d& options, double window, double level)
{
	ElementStyle::writeWhileHeld(image, options, {[&] { options.setWindow(window); }, [&] { options.setLevel(level); }});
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
	// An image that left its entry without a signal (taken out and kept elsewhere) is no longer
	// the structure's to show.
	for (auto watched = m_imageWatches.begin(); watched != m_imageWatches.end();)
	{
		const auto entry = owner.images().entries.find(watched->first);
		const SharedImageSet* image = watched->second.first;
		if (entry != owner.images().entries.end() && entry->second.isValid() && entry->second.value().get() == image)
		{
			++watched;
			continue;
		}
		watched->second.second->disconnect();
		watched = m_imageWatches.erase(watched);
		forEachSlice(views(), [&](GlSlice& slice) { removeLayersOf(slice, image); });
	}
	// Receivers of the settings an image gets, and of the style, may take images out, or the
	// structure with this visualiser: the pass goes by the keys it began with and ends when this
	// goes; an image is followed (`m_imageWatches`) for as long as it is the entry's.
	const DestructionWatch watch(m_destruction);
	const auto going = [&] { return watch.destroyed() || !m_structure; };
	std::vector<std::string> keys;
	for (const auto& [key, entry] : owner.images().entries)
		keys.push_back(key);
	for (const std::string& key : keys)
	{
		if (going())
			return;
		const auto entry = owner.images().entries.find(key);
		if (entry == owner.images().entries.end() || !entry->second.isValid() || !entry->second.value())
			continue;
		SharedImageSet& image = *entry->second.value();
		const Properties style = ElementStyle::resolve(
			components, owner, AnatomyPlugin::ContentType::Images, key, entry->second.attributes(), pseudoClasses);
		if (going() || !owner.images().contains(key) || owner.images().at(key).value().get() != &image)
			continue;
		const bool visible = ElementStyle::read(style, "visibility", true);
		// Before any slice holds it: the slices drop a deleted image as soon as they hear of it.
		watchImage(key, image);
		const auto imageGone = [&] {
			const auto followed = m_imageWatches.find(key);
			return followed == m_imageWatches.end() || followed->second.first != &image;
		};
		const std::set<GlView*> shownIn = views();
		for (GlView* view : shownIn)
		{
			if (going())
				return;
			if (imageGone())
				break;
			auto* sliceView = views().count(view) ? dynamic_cast<GlSliceView*>(view) : nullptr;
			if (!sliceView)
				continue;
			GlSlice& slice = sliceView->slice();
			if (!visible)
			{
				removeLayersOf(slice, &image);
				continue;
			}
			const auto holdsImage = [&] {
				const Layers& layers = slice.data();
				return std::any_of(layers.begin(), layers.end(), [&](const GlSlice::Layer& layer) { return layer.first == &image; });
			};
			if (holdsImage())
				continue;
			DisplayOptions2d* options = displayOptionsOf(image);
			if (going())
				return;
			if (imageGone())
				break;
			if (options)
			{
				// A receiver of the window may take the settings out and keep the image.
				ElementStyle::writeWhileHeld(image, *options, {[&] { options->setWindow(1.0); }, [&] { options->setLevel(0.5); }});
				if (going())
					return;
			}
			if (imageGone() || !views().count(view) || holdsImage())
				continue;
			Layers layers = slice.data();
			layers.emplace_back(&image, image.components().get<DisplayOptions2d>());
			slice.setData(layers);
		}
	}
}

void AnatomicalStructureVisualiser::removeImagesFromViews(std::set<GlView*> views)
{
	forEachSlice(views, [&](GlSlice& slice) {
		for (auto& [key, entry] : m_structure->images().entries)
			if (entry.value())
				removeLayersOf(slice, entry.value().get());
		// An image taken out of its entry without a signal is still shown until the next restyle.
		for (const auto& [key, watched] : m_imageWatches)
			removeLayersOf(slice, watched.first);
	});
}

void AnatomicalStructureVisualiser::onImageRemoved(const std::string& key, const SharedImageSet& image)
{
	const auto watched = m_imageWatches.find(key);
	if (watched != m_imageWatches.end() && watched->second.first == &image)
	{
		watched->second.second->disconnect();
		m_imageWatches.erase(watched);
	}
	forEachSlice(views(), [&](GlSlice& slice) { removeLayersOf(slice, &image); });
}

void AnatomicalStructureVisualiser::onImageChanged(const std::string& key, const SharedImageSet& previous,
	KeyValueStore<std::unique_ptr<SharedImageSet>>::Entry& entry)
{
	if (!entry.value())
		return;
	SharedImageSet& current = *entry.value();
	if (&current == &previous)
		return;
	watchImage(key, current);
	// Receivers of the settings the replacement gets may take it out, or the structure with this
	// visualiser: each slice is looked at afresh, and the swap ends there.
	const DestructionWatch watch(m_destruction);
	const auto gone = [&] {
		if (watch.destroyed() || !m_structure)
			return true;
		const auto followed = m_imageWatches.find(key);
		return followed == m_imageWatches.end() || followed->second.first != &current;
	};
	const auto isPrevious = [&](const GlSlice::Layer& layer) { return layer.first == &previous; };
	const std::set<GlView*> shownIn = views();
	for (GlView* view : shownIn)
	{
		if (gone())
			return;
		auto* sliceView = views().count(view) ? dynamic_cast<GlSliceView*>(view) : nullptr;
		if (!sliceView)
			continue;
		GlSlice& slice = sliceView->slice();
		const Layers before = slice.data();
		if (std::none_of(before.begin(), before.end(), isPrevious))
			continue;
		DisplayOptions2d* options = displayOptionsOf(current);
		if (gone())
			return;
		// The replacement shows under the settings the previous image had.
		const Layers held = slice.data();
		const auto settingsHeld = std::find_if(held.begin(), held.end(), isPrevious);
		if (options && settingsHeld != held.end() && settingsHeld->second && settingsHeld->second != options)
		{
			setWindowAndLevel(current, *options, settingsHeld->second->window(), settingsHeld->second->level());
			if (gone())
				return;
		}
		Layers layers = slice.data();
		if (std::none_of(layers.begin(), layers.end(), isPrevious))
			continue;
		for (GlSlice::Layer& layer : layers)
			if (isPrevious(layer))
				layer = {&current, current.components().get<DisplayOptions2d>()};
		slice.setData(layers);
	}
}

void AnatomicalStructureVisualiser::watchImage(const std::string& key, const SharedImageSet& image)
{
	auto& [followed, connection] = m_imageWatches[key];
	if (followed == &image && connection)
		return;
	if (connection)
		connection->disconnect();
	followed = &image;
	connection = image.signalDeleted.connect(this, [this, key, watched = &image](const Data*) { onImageDeleted(key, *watched); });
}

void AnatomicalStructureVisualiser::onImageDeleted(const std::string& key, const SharedImageSet& image)
{
	const auto watched = m_imageWatches.find(key);
	if (!m_structure || watched == m_imageWatches.end() || watched->second.first != &image)
		return;
	m_imageWatches.erase(watched);
	// An image swapped inside `modify` goes after the entry took its successor, and before the
	// store announces the change: the successor takes its place and settings now.
	const auto entry = m_structure->images().entries.find(key);
	if (entry != m_structure->images().entries.end() && entry->second.value() && entry->second.value().get() != &image)
		onImageChanged(key, image, entry->second);
}
}
