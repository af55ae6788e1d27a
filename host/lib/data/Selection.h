#pragma once

#include <vector>

namespace Kestrion
{
/// A selection over items numbered from 0: a set of selected indices plus one focused index
/// (−1 when nothing has the focus). Focus and selected set are independent: focusing an item
/// does not select it.
class Selection
{
public:
	/// How `isSelected` answers while no index is selected (`isNone`).
	enum NonePolicy
	{
		/// Nothing counts as selected: for showing which items the user picked.
		NoneSelectsNothing = 0,
		/// Only the focused item counts as selected: for acting on "the current one".
		NoneSelectsFocus = 1,
		/// Every item counts as selected: for operations that apply to all items unless the user
		/// narrowed them down (writing all frames of an image set, for example).
		NoneSelectsAll = 2
	};

	Selection() = default;
	/// Negative indices are dropped; duplicates collapse.
	explicit Selection(const std::vector<int>& selected, int focus = -1);

	int focus() const { return m_focus; }
	/// Any negative value means no focus (−1).
	void setFocus(int index) { m_focus = index < 0 ? -1 : index; }

	/// Selected indices in ascending order, each once.
	const std::vector<int>& selectedIndices() const { return m_selected; }
	/// Replaces the selected set; negative indices are dropped.
	void setSelectedIndices(const std::vector<int>& indices);
	/// Adds or removes one index; a negative index changes nothing.
	void setSelected(int index, bool selected = true);
	/// Unselects everything; the focus stays.
	void clearSelected() { m_selected.clear(); }

	/// True when no index is selected (the focus does not count).
	bool isNone() const { return m_selected.empty(); }
	/// Whether the index is selected; while nothing is selected, the none-policy (a
	/// `NonePolicy` value) decides. Unknown policy values act as `NoneSelectsNothing`; negative
	/// indices are never selected.
	bool isSelected(int index, int nonePolicy = NoneSelectsNothing) const;

	bool operator==(const Selection& other) const { return m_focus == other.m_focus && m_selected == other.m_selected; }
	bool operator!=(const Selection& other) const { return !(*this == other); }

private:
	int m_focus = -1;
	std::vector<int> m_selected;
};
}
