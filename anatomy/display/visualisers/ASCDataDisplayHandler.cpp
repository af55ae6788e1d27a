#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "host/core/Log.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/GlSliceView.h"

namespace Kestrion
{
namespace
{
/// Slice views of the collection's kind, and 3D views for collections in 3D.
bool suits(const AnatomicalStructureCollection& collection, GlView& view)
{
	if (auto* slice = dynamic_cast<GlSliceView*>(&view))
		return slice->slice().is3d() != collection.is2D();
	return view.viewKind() == GlView::VolumeKind && !collection.is2D();
}
}

ASCDataDisplayHandlerBase::~ASCDataDisplayHandlerBase()
{
	// The visualisers take their objects out of the views while the connections still stand.
	m_visualisers.clear();
}

ASCVisualiser* ASCDataDisplayHandlerBase::visualiser(const Data& data) const
{
	const auto found = m_visualisers.find(&data);
	return found == m_visualisers.end() ? nullptr : found->second.get();
}

void ASCDataDisplayHandlerBase::show(Data& data, GlView& view)
{
	AnatomicalStructureCollection* collection = collectionOf(data);
	if (!collection)
		return;
	std::unique_ptr<ASCVisualiser>& slot = m_visualisers[&data];
	if (!slot)
	{
		slot = makeVisualiser(*collection);
		ASCDisplayOptions* options = collection->components().getOrCreate<ASCDisplayOptions>();
		data.signalDeleted.connect(this, [this](const Data* deleted) { onDataDeleted(deleted); });
		for (int i = 0; i < collection->numAnatomicalStructures(); ++i)
			slot->onAdd(&collection->anatomicalStructure(i));
		const Data* key = &data;
		options->signalParametersChanged.connect(this, [this, key] { restyle(key); });
		options->styleSheets().signalValueChanged.connect(this, [this, key] { restyle(key); });
		collection->signalSelectionChanged.connect(this, [this, key] { restyle(key); });
		collection->signalAnatomicalStructuresChanged.connect(this, [this, key] { restyle(key); });
		data.signalTransformationChanged.connect(this, [this, key](const Data*) { restyle(key); });
	}
	if (!slot->views().count(&view) && suits(*collection, view))
		slot->views().insert(&view);
	slot->addToViews(slot->views());
	collection->signalSelectionChanged.emitSignal();
}

void ASCDataDisplayHandlerBase::hide(Data& data, GlView& view)
{
	ASCVisualiser* shown = visualiser(data);
	if (!shown || !shown->views().count(&view))
		return;
	shown->removeFromViews(std::set<GlView*>{&view});
	shown->views().erase(&view);
}

void ASCDataDisplayHandlerBase::onViewDeleted(GlView& view)
{
	for (auto& [data, shown] : m_visualisers)
		if (shown->views().count(&view))
		{
			shown->removeFromViews(std::set<GlView*>{&view});
			shown->views().erase(&view);
		}
}

void ASCDataDisplayHandlerBase::onDataDeleted(const Data* data)
{
	m_visualisers.erase(data);
}

void ASCDataDisplayHandlerBase::restyle(const Data* data)
{
	ASCVisualiser* shown = visualiser(*data);
	if (!shown)
	{
		Log::log(Log::Error, "AnatomyPlugin.ASCDataDisplayHandler", "Missing ASCVisualiser object in update");
		return;
	}
	shown->updateAll();
}
}
