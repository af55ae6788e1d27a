#include "anatomy/display/ASCSetDisplayHandler.h"

#include "anatomy/display/ViewSuitability.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/display/View.h"

#include <algorithm>
#include <vector>

namespace Kestrion
{
ASCSetDisplayHandler::ASCSetDisplayHandler() = default;

ASCSetDisplayHandler::~ASCSetDisplayHandler()
{
	m_shown.clear();
	disconnectFromAllSignals();
}

bool ASCSetDisplayHandler::handlesType(const Data* data) const
{
	return dynamic_cast<const ASCSet*>(data) != nullptr;
}

bool ASCSetDisplayHandler::canBeShownInView(const Data* data, GUI::View& view) const
{
	if (!handlesType(data))
		return false;
	return view.view() && suitsView(static_cast<const ASCSet*>(data)->is2D(), *view.view());
}

void ASCSetDisplayHandler::show(Data& data, GUI::View& view)
{
	if (!canBeShownInView(&data, view))
		return;
	auto& set = static_cast<ASCSet&>(data);
	if (!m_shown.count(&data))
	{
		set.signalSelectionChanged.connect(this, [this, key = &data] { onFocusChanged(key); });
		// The record must not outlive the set: its collections go with it.
		data.signalDeleted.connect(this, [this](const Data* deleted) { onSetDeleted(deleted); });
		m_shown[&data];
	}
	Data* focused = set.get(-1);
	// The entry marks the set as shown in the view, also while it has no focused frame, so that
	// the frame it gains later appears.
	Data*& remembered = m_shown[&data][&view];
	Data* previous = remembered;
	remembered = focused;
	watch(focused);
	if (previous && previous != focused)
		view.hideData(previous);
	if (focused)
		view.showData(focused);
}

void ASCSetDisplayHandler::hide(Data& data, GUI::View& view)
{
	const auto set = m_shown.find(&data);
	if (set == m_shown.end())
		return;
	const auto entry = set->second.find(&view);
	if (entry == set->second.end())
		return;
	Data* previous = entry->second;
	set->second.erase(entry);
	if (previous)
		view.hideData(previous);
}

void ASCSetDisplayHandler::watch(Data* collection)
{
	if (!collection || !m_watched.insert(collection).second)
		return;
	// Replacing the set's content deletes its collections: no view is asked about them after.
	collection->signalDeleted.connect(this, [this](const Data* deleted) {
		m_watched.erase(deleted);
		for (auto& [set, views] : m_shown)
			for (auto& [view, shown] : views)
				if (shown == deleted)
					shown = nullptr;
	});
}

void ASCSetDisplayHandler::onViewDeleted(GUI::View& view)
{
	for (auto& [set, views] : m_shown)
		views.erase(&view);
	for (std::vector<GUI::View*>* pending : m_pendingSwaps)
		std::replace(pending->begin(), pending->end(), &view, static_cast<GUI::View*>(nullptr));
}

Data* ASCSetDisplayHandler::shownCollection(const Data& set, const GUI::View& view) const
{
	const auto found = m_shown.find(&set);
	if (found == m_shown.end())
		return nullptr;
	const auto entry = found->second.find(const_cast<GUI::View*>(&view));
	return entry == found->second.end() ? nullptr : entry->second;
}

void ASCSetDisplayHandler::onFocusChanged(const Data* set)
{
	const auto found = m_shown.find(set);
	if (found == m_shown.end())
		return;
	// Hide and show edit the entries: the views are taken first. Receivers of a frame's show may
	// close a view, remove the set or tear down the display: the swap goes on only in what is left.
	std::vector<GUI::View*> views;
	for (const auto& [view, collection] : found->second)
		views.push_back(view);
	const DestructionWatch watch(m_destruction);
	m_pendingSwaps.push_back(&views);
	auto* data = const_cast<Data*>(set);
	for (std::size_t i = 0; i < views.size() && m_shown.count(set); ++i)
	{
		if (views[i])
			views[i]->hideData(data);
		if (watch.destroyed())
			return;
		if (views[i] && m_shown.count(set))
			views[i]->showData(data);
		if (watch.destroyed())
			return;
	}
	m_pendingSwaps.pop_back();
}

void ASCSetDisplayHandler::onSetDeleted(const Data* set)
{
	m_shown.erase(set);
}
}
