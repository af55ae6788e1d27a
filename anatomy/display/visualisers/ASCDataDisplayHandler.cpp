/*
 * Shows anatomical collections in views and restyles them when something they depend on changes.
 * The first `show` of a collection makes its visualiser, fills it with the structures and connects
 * the signals that lead to `restyle`; later shows only add a view. Visualisers and options watches
 * are kept under the address of the collection and go when it is deleted. Showing runs foreign
 * receivers that may delete the collection, the view or this handler, so `showIn` checks again
 * after such steps. A small widget edits the display parameters of a shown collection.
 */
#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/CarriedDisplayOptions.h"
#include "anatomy/display/DisplayOptionsWatch.h"
#include "anatomy/display/ViewSuitability.h"
#include "host/core/Log.h"
#include "host/core/SignalBlocker.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayBase.h"
#include "host/lib/display/View.h"
#include "host/lib/gui/PropertiesWidget.h"

#include <QVBoxLayout>

#include <algorithm>

namespace Kestrion
{
namespace
{
/// The panel of a collection's display parameters (the style sheets are edited elsewhere).
/// A deleted collection leaves it disabled; a display torn down is no longer asked to redraw.
class ASCDisplayOptionsWidget : public QWidget, public SignalReceiver
{
public:
	ASCDisplayOptionsWidget(AnatomicalStructureCollection& collection, GUI::DisplayBase& display)
		: m_collection(&collection)
		, m_display(&display)
	{
		auto* layout = new QVBoxLayout(this);
		// First: a receiver of options made here may delete the collection, or take them out again.
		collection.signalDeleted.connect(this, [this](const Data*) {
			// The null collection comes first, since the panel's handler and `refresh` both test
			// it before they touch anything.
			m_collection = nullptr;
			disconnectFromAllSignals();
			m_options.reset();
			setEnabled(false);
		});
		// The properties are filled before the panel is built over them, so it opens with the
		// current values.
		if (ASCDisplayOptions* options = carriedDisplayOptions(collection))
			readOptions(*options);
		m_panel = new PropertiesWidget(&m_properties, this);
		layout->addWidget(m_panel);
		QObject::connect(m_panel, &PropertiesWidget::parameterChanged, this, [this] {
			if (!m_collection)
				return;
			m_panel->configuration(&m_properties);
			// The options are looked up on each edit, because those read at construction may have
			// been replaced since.
			ASCDisplayOptions* current = carriedDisplayOptions(*m_collection);
			if (!current)
				return;
			// The panel does not edit style sheets, so their properties are kept out of what is
			// applied to the options.
			m_properties.removeSubProperties(current->styleSheets().name());
			current->configure(&m_properties);
		});
		if (!m_collection)
			return;
		// The options the collection carries now, also after they were replaced.
		m_options = std::make_unique<DisplayOptionsWatch>(collection, [this] { refresh(); });
		display.signalDeleted.connect(this, [this](const GUI::DisplayBase*) { m_display = nullptr; });
	}

	PropertiesWidget* panel() const { return m_panel; }

private:
	void refresh()
	{
		// `m_options` is still null while the watch itself is being constructed.
		ASCDisplayOptions* current = m_options ? m_options->options() : nullptr;
		if (!m_collection || !current)
			return;
		// Configuring the panel may report a parameter change, whose handler configures the
		// options in turn. The blocker keeps that from reaching the watch and starting another
		// refresh.
		const SignalBlocker noEcho(current->signalParametersChanged, *m_options);
		readOptions(*current);
		m_panel->configure(&m_properties);
		if (m_display)
			m_display->update();
	}

	void readOptions(const ASCDisplayOptions& options)
	{
		// Cleared first so that no value of earlier options lingers beside the new ones.
		m_properties.clear();
		options.configuration(&m_properties);
		m_properties.removeSubProperties(options.styleSheets().name());
	}

	AnatomicalStructureCollection* m_collection;
	GUI::DisplayBase* m_display;
	PropertiesWidget* m_panel = nullptr;
	Properties m_properties;
	std::unique_ptr<DisplayOptionsWatch> m_options;
};
}

ASCDataDisplayHandlerBase::ASCDataDisplayHandlerBase(VisualiserFactory factory)
	: m_factory(std::move(factory))
{
}

ASCDataDisplayHandlerBase::~ASCDataDisplayHandlerBase()
{
	m_factory = nullptr;
	// The visualisers take their objects out of the views while the connections still stand.
	m_optionWatches.clear();
	m_visualisers.clear();
	disconnectFromAllSignals();
}

bool ASCDataDisplayHandlerBase::handlesType(const Data* data) const
{
	// The cast of a null pointer gives null, so null data is not handled.
	return dynamic_cast<const AnatomicalStructureCollection*>(data) != nullptr;
}

bool ASCDataDisplayHandlerBase::canBeShownInView(const Data* data, GUI::View& view) const
{
	// `handlesType` is virtual: a derived handler that accepts one exact class narrows this answer
	// too.
	if (!data || !handlesType(data))
		return false;
	const auto* collection = dynamic_cast<const AnatomicalStructureCollection*>(data);
	return collection && suitsView(collection->is2D(), view.glView());
}

ASCVisualiser* ASCDataDisplayHandlerBase::visualiser(const Data& data) const
{
	const auto found = m_visualisers.find(&data);
	return found == m_visualisers.end() ? nullptr : found->second.get();
}

DataComponentBase& ASCDataDisplayHandlerBase::getOrCreateDisplayOptions(Data& data)
{
	if (ASCDisplayOptions* options = data.components().getOrCreate<ASCDisplayOptions>())
		return *options;
	// Receivers of the list took the new options out again, or deleted the collection: the
	// caller is handed options that no collection carries, never a null reference.
	if (!m_detachedOptions)
		m_detachedOptions = std::make_unique<ASCDisplayOptions>();
	return *m_detachedOptions;
}

void ASCDataDisplayHandlerBase::show(Data& data, GUI::View& view)
{
	if (!handlesType(&data))
		return;
	auto* collection = dynamic_cast<AnatomicalStructureCollection*>(&data);
	if (!collection)
		return;
	// Receivers of the new display options and of the first restyle may take structures out,
	// delete the collection and its visualiser with it, close the view, or tear down the display
	// with this handler.
	const DestructionWatch watch(m_destruction);
	// The view is remembered by its index, not by a pointer into the vector, because a nested show
	// may grow and reallocate it. An outer show uses slot 0 and a nested one slot 1; the inner one
	// shrinks the vector back to size 1, the outer one to 0.
	m_showing.push_back(&view);
	const std::size_t slot = m_showing.size() - 1;
	showIn(*collection, slot, watch);
	if (!watch.destroyed())
		m_showing.resize(slot);
}

void ASCDataDisplayHandlerBase::showIn(AnatomicalStructureCollection& collection, std::size_t slot, const DestructionWatch& watch)
{
	Data& data = collection;
	const Data* key = &data;
	// The watch is asked first, as the map belongs to the handler and must not be read after its
	// destruction. A deleted collection shows up as a missing entry, because `onDataDeleted`
	// erases it.
	const auto gone = [&] { return watch.destroyed() || !m_visualisers.count(key); };
	if (!m_visualisers.count(key))
	{
		std::unique_ptr<ASCVisualiser> made = m_factory(collection);
		if (!made)
		{
			Log::log(Log::Error, "AnatomyPlugin.ASCDataDisplayHandler", "Failed to show " + collection.identifier() + ": no visualiser was made");
			return;
		}
		ASCVisualiser& created = *made;
		// The visualiser is registered and the deletion signal connected before any options are
		// made. A receiver that deletes the collection at that step thus finds the entry to erase,
		// and `gone` notices.
		m_visualisers.emplace(key, std::move(made));
		data.signalDeleted.connect(this, [this](const Data* deleted) { onDataDeleted(deleted); });
		getOrCreateDisplayOptions(data);
		for (AnatomicalStructure* structure : collection.anatomicalStructures())
		{
			if (gone())
				return;
			// A structure without an index was taken out by a receiver during this loop and is
			// skipped.
			if (collection.anatomicalStructureIndex(structure) >= 0)
				created.onAdd(structure);
		}
		if (gone())
			return;
		// These connections are made only with a new visualiser, so showing the collection in a
		// second view does not restyle it twice per change.
		m_optionWatches[key] = std::make_unique<DisplayOptionsWatch>(data, [this, key] { restyle(key); });
		collection.signalSelectionChanged.connect(this, [this, key] { restyle(key); });
		collection.signalAnatomicalStructuresChanged.connect(this, [this, key] { restyle(key); });
		data.signalTransformationChanged.connect(this, [this, key](const Data*) { restyle(key); });
	}
	getOrCreateDisplayOptions(data);
	// The visualiser is whole; a view closed meanwhile is simply not shown in.
	if (gone() || !m_showing[slot])
		return;
	ASCVisualiser& shown = *m_visualisers[key];
	GlView* glView = m_showing[slot]->view();
	// An unsuitable or already registered view is not inserted, but the visualiser is still told
	// to add its objects to the views it has.
	if (glView && !shown.views().count(glView) && suitsView(collection.is2D(), *glView))
		shown.views().insert(glView);
	shown.addToViews(shown.views());
	// This signal also reaches the handler's own connection, so it is what restyles the objects
	// just added. It comes last because its receivers may delete the collection or the handler.
	collection.signalSelectionChanged.emitSignal();
}

void ASCDataDisplayHandlerBase::hide(Data& data, GUI::View& view)
{
	ASCVisualiser* shown = visualiser(data);
	if (!shown || !shown->views().count(view.view()))
		return;
	// The objects leave the view before it is dropped from the set. The signal connections stay,
	// so a hidden collection keeps being restyled.
	shown->removeFromViews(std::set<GlView*>{view.view()});
	shown->views().erase(view.view());
}

void ASCDataDisplayHandlerBase::onViewDeleted(GUI::View& view)
{
	// Running shows keep their slots and find null there; removing the entry would shift the
	// indices they hold.
	std::replace(m_showing.begin(), m_showing.end(), &view, static_cast<GUI::View*>(nullptr));
	for (auto& [data, shown] : m_visualisers)
		if (shown->views().count(view.view()))
		{
			shown->removeFromViews(std::set<GlView*>{view.view()});
			shown->views().erase(view.view());
		}
}

QWidget* ASCDataDisplayHandlerBase::createDisplayOptionsWidget(Data& data, GUI::DisplayBase& display, GUI::View& view)
{
	if (m_displayOptionsWidgetDisabled)
		return nullptr;
	ASCVisualiser* shown = visualiser(data);
	auto* collection = dynamic_cast<AnatomicalStructureCollection*>(&data);
	// A panel is offered only for a collection that is shown in this very view, not merely in some
	// other one.
	if (!shown || !collection || !shown->views().count(view.view()))
		return nullptr;
	// The widget has no parent, so it belongs to the caller.
	return new ASCDisplayOptionsWidget(*collection, display);
}

void ASCDataDisplayHandlerBase::onDataDeleted(const Data* data)
{
	// The watch goes first, since its callback needs the visualiser. Data without entries is
	// simply ignored.
	m_optionWatches.erase(data);
	m_visualisers.erase(data);
}

void ASCDataDisplayHandlerBase::restyle(const Data* data)
{
	// The lookup uses only the address of the data. A missing visualiser means that a signal
	// outlived its entry, so it is logged as an error.
	ASCVisualiser* shown = visualiser(*data);
	if (!shown)
	{
		Log::log(Log::Error, "AnatomyPlugin.ASCDataDisplayHandler", "Missing ASCVisualiser object in update");
		return;
	}
	shown->updateAll();
}
}
