#include "anatomy/display/ASCSetDisplayHandler.h"

#include "anatomy/display/ViewSuitability.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/display/View.h"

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
	Data*& remembered = m_shown[&data][&view];
	if (remembered)
	{
		if (remembered != focused)
		{
			Data* previous = remembered;
			remembered = focused;
			view.hideData(previous);
		}
		view.showData(focused);
	}
	else
	{
		view.showData(focused);
		m_shown[&data][&view] = focused;
	}
}

void ASCSetDisplayHandler::hide(Data& data, GUI::View& view)
{
	const auto set = m_shown.find(&data);
	if (set == m_shown.end())
		return;
	const auto entry = set->second.find(&view);
	if (entry == set->second.end() || !entry->second)
		return;
	Data* previous = entry->second;
	entry->second = nullptr;
	view.hideData(previous);
}

void ASCSetDisplayHandler::onViewDeleted(GUI::View& view)
{
	for (auto& [set, views] : m_shown)
		views.erase(&view);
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
	// Hide and show change the entries' values only; the views are taken first all the same.
	std::vector<GUI::View*> views;
	for (const auto& [view, collection] : found->second)
		if (collection)
			views.push_back(view);
	auto* data = const_cast<Data*>(set);
	for (GUI::View* view : views)
	{
		view->hideData(data);
		view->showData(data);
	}
}

void ASCSetDisplayHandler::onSetDeleted(const Data* set)
{
	m_shown.erase(set);
}
}
