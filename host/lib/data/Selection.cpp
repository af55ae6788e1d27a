/*
 * Keeps the selected indices as an ascending vector without negatives or repeats, the form that
 * the binary searches and the element-wise equality rely on.
 */
#include "host/lib/data/Selection.h"

#include <algorithm>

namespace Kestrion
{
Selection::Selection(const std::vector<int>& selected, int focus)
{
	setSelectedIndices(selected);
	setFocus(focus);
}

void Selection::setSelectedIndices(const std::vector<int>& indices)
{
	m_selected.clear();
	for (int index : indices)
		if (index >= 0)
			m_selected.push_back(index);
	std::sort(m_selected.begin(), m_selected.end());
	// `unique` drops only neighbouring repeats, hence the sort before it: {3, -1, 1, 3} becomes
	// {1, 3}.
	m_selected.erase(std::unique(m_selected.begin(), m_selected.end()), m_selected.end());
}

void Selection::setSelected(int index, bool selected)
{
	if (index < 0)
		return;
	// The first element not below the index is also the place to insert it: 4 goes before the 5 in
	// {2, 5}.
	auto it = std::lower_bound(m_selected.begin(), m_selected.end(), index);
	const bool present = it != m_selected.end() && *it == index;
	if (selected && !present)
		m_selected.insert(it, index);
	else if (!selected && present)
		m_selected.erase(it);
}

bool Selection::isSelected(int index, int nonePolicy) const
{
	if (index < 0)
		return false;
	if (!isNone())
		return std::binary_search(m_selected.begin(), m_selected.end(), index);
	switch (nonePolicy)
	{
	case NoneSelectsFocus:
		return index == m_focus;
	case NoneSelectsAll:
		return true;
	default:
		return false;
	}
}
}
