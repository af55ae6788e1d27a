/*
 * Guards one selection with a mutex so that threads can share it. Writers compare and store under
 * the lock, then emit after releasing it, so a receiver may read the selection back without
 * blocking on the non-recursive mutex. Both assignments end in `setSelection` and therefore stay
 * silent when the value is equal.
 */
#include "host/lib/data/Selectable.h"

#include <utility>

namespace Kestrion
{
Selectable::Selectable(const Selectable& other)
	: m_selection(other.selection())
{
}

Selectable::Selectable(Selectable&& other)
{
	std::lock_guard<std::mutex> lock(other.m_mutex);
	m_selection = std::move(other.m_selection);
	// A move only copies the integer focus, so without this reset the source would keep its old
	// one.
	other.m_selection = Selection();
}

Selectable& Selectable::operator=(const Selectable& other)
{
	if (this != &other)
		setSelection(other.selection());
	return *this;
}

Selectable& Selectable::operator=(Selectable&& other)
{
	if (this == &other)
		return *this;
	// Held in a local so that the two mutexes are never locked together; two objects assigned to
	// each other on two threads cannot deadlock.
	Selection taken;
	{
		std::lock_guard<std::mutex> lock(other.m_mutex);
		taken = std::move(other.m_selection);
		other.m_selection = Selection();
	}
	setSelection(taken);
	return *this;
}

Selectable::~Selectable() = default;

Selection Selectable::selection() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_selection;
}

void Selectable::setSelection(const Selection& selection)
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_selection == selection)
			return;
		m_selection = selection;
	}
	signalSelectionChanged.emitSignal();
}

int Selectable::focus() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_selection.focus();
}

void Selectable::setFocus(int index)
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		const int before = m_selection.focus();
		m_selection.setFocus(index);
		// Compared after storing, because negatives are normalised: -5 on an unfocused selection
		// stays -1 and emits nothing.
		if (m_selection.focus() == before)
			return;
	}
	signalSelectionChanged.emitSignal();
}
}
