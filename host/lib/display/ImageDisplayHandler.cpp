/*
 * Adds image sets to slice views as layers and takes them out again. `show` records each slice it
 * adds to in `m_shownIn`; hiding, deletion of the data and the handler's destructor find there
 * which slices to clear. `onViewDeleted` has to run while the view still gives its slice, or the
 * map would keep a dangling pointer.
 */
#include "host/lib/display/ImageDisplayHandler.h"

#include "host/core/SignalConnection.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayOptions2d.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/View.h"
#include "host/lib/image/SharedImageSet.h"

#include <algorithm>

namespace Kestrion
{
ImageDisplayHandler::ImageDisplayHandler() = default;

ImageDisplayHandler::~ImageDisplayHandler()
{
	for (auto& [data, slices] : m_shownIn)
		for (GlSliceView* slice : slices)
			leave(*data, *slice);
	disconnectFromAllSignals();
}

bool ImageDisplayHandler::handlesType(const Data* data) const
{
	return dynamic_cast<const SharedImageSet*>(data) != nullptr;
}

bool ImageDisplayHandler::canBeShownInView(const Data* data, GUI::View& view) const
{
	const auto* images = dynamic_cast<const SharedImageSet*>(data);
	const auto* slice = dynamic_cast<const GlSliceView*>(view.view());
	if (!images || !slice || images->empty())
		return false;
	// The first image decides for the whole set: 256 x 256 x 1 is flat and fits only a slice whose
	// `is3d` is false.
	const bool flat = images->get()->descriptor().dimensions().z() == 1;
	return slice->slice().is3d() != flat;
}

void ImageDisplayHandler::show(Data& data, GUI::View& view)
{
	if (!canBeShownInView(&data, view))
		return;
	auto& slice = static_cast<GlSliceView&>(view.glView());
	const auto isLayer = [&](const std::vector<GlSlice::Layer>& layers) {
		return std::any_of(layers.begin(), layers.end(), [&](const GlSlice::Layer& layer) { return layer.first == &data; });
	};
	if (isLayer(slice.slice().data()))
		return;
	if (!data.components().get<DisplayOptions2d>() && !addOptions(data, view))
		return;
	// Receivers of the new options may have shown the image here, or replaced its options.
	std::vector<GlSlice::Layer> layers = slice.slice().data();
	if (isLayer(layers))
		return;
	layers.emplace_back(&data, data.components().get<DisplayOptions2d>());
	slice.slice().setData(layers);
	// An entry means the signal is already connected. `hide` leaves an emptied entry behind, so
	// showing the image again does not connect twice.
	if (!m_shownIn.count(&data))
		data.signalDeleted.connect(this, [this](const Data* deleted) {
			const auto found = m_shownIn.find(deleted);
			if (found == m_shownIn.end())
				return;
			for (GlSliceView* shownIn : found->second)
				leave(*deleted, *shownIn);
			m_shownIn.erase(found);
		});
	m_shownIn[&data].insert(&slice);
}

bool ImageDisplayHandler::addOptions(Data& data, GUI::View& view)
{
	// Receivers of the new options may delete the image set, close the view or tear down the
	// display with this handler: the show ends there.
	const DestructionWatch watch(m_destruction);
	bool dataGone = false;
	const std::shared_ptr<SignalConnection> dataWatch = data.signalDeleted.connect([&dataGone](const Data*) { dataGone = true; });
	// Listed so that `onViewDeleted` can mark the view as gone while receivers run.
	m_viewsInShow.push_back(&view);
	data.components().add(std::make_unique<DisplayOptions2d>(data));
	// Cutting the connection is safe once the data is gone.
	dataWatch->disconnect();
	// Comes before any use of a member, since `m_viewsInShow` is gone along with the handler.
	if (watch.destroyed())
		return false;
	const bool viewGone = m_viewsInShow.back() == nullptr;
	m_viewsInShow.pop_back();
	return !dataGone && !viewGone;
}

void ImageDisplayHandler::hide(Data& data, GUI::View& view)
{
	const auto found = m_shownIn.find(&data);
	auto* slice = dynamic_cast<GlSliceView*>(view.view());
	// Erasing nothing means this handler did not add the layer, so it stays.
	if (found == m_shownIn.end() || !slice || !found->second.erase(slice))
		return;
	leave(data, *slice);
}

void ImageDisplayHandler::onViewDeleted(GUI::View& view)
{
	auto* slice = dynamic_cast<GlSliceView*>(view.view());
	for (auto& [data, slices] : m_shownIn)
		slices.erase(slice);
	// Nulls entries instead of removing them, so that nested shows each still pop their own.
	std::replace(m_viewsInShow.begin(), m_viewsInShow.end(), &view, static_cast<GUI::View*>(nullptr));
}

// Uses only the address of `data`, which lets it run while the data is being deleted.
void ImageDisplayHandler::leave(const Data& data, GlSliceView& slice)
{
	std::vector<GlSlice::Layer> layers = slice.slice().data();
	layers.erase(std::remove_if(layers.begin(), layers.end(), [&](const GlSlice::Layer& layer) { return layer.first == &data; }),
		layers.end());
	slice.slice().setData(layers);
}
}
