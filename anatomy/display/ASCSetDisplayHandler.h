#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/DataDisplayHandler.h"

#include <map>
#include <set>
#include <vector>

namespace Kestrion
{
/// Shows a collection set by showing its focused collection instead, through the view, so that
/// the collections' own handler draws it; a focus change swaps the collection in every view
/// that shows the set, also one shown while it had no focused frame. A set has no panel of its
/// own. Collections that go (the set's content replaced, the set deleted) are forgotten.
class ASCSetDisplayHandler : public DataDisplayHandler, public SignalReceiver
{
public:
	ASCSetDisplayHandler();
	~ASCSetDisplayHandler() override;

	/// True for collection sets.
	bool handlesType(const Data* data) const override;
	/// As for collections, with the set's 2D flag.
	bool canBeShownInView(const Data* data, GUI::View& view) const override;
	/// Shows the focused collection (nothing when there is none) and remembers it for the view;
	/// a previously remembered other collection is hidden.
	void show(Data& data, GUI::View& view) override;
	/// Hides the collection remembered for the view and forgets that the set is shown there;
	/// nothing for a set not shown in it.
	void hide(Data& data, GUI::View& view) override;
	/// Forgets the view for every set; nothing is hidden.
	void onViewDeleted(GUI::View& view) override;

	/// The collection remembered for (set, view); null when none.
	Data* shownCollection(const Data& set, const GUI::View& view) const;
	/// How many sets have a record.
	std::size_t numRecords() const { return m_shown.size(); }

private:
	void onFocusChanged(const Data* set);
	void onSetDeleted(const Data* set);
	/// Forgets the collection wherever it is remembered when it goes.
	void watch(Data* collection);

	/// Per set, per view: the collection shown for it (null when none).
	std::map<const Data*, std::map<GUI::View*, Data*>> m_shown;
	std::set<const Data*> m_watched;
	/// The views each running focus change has yet to swap; a view that closes leaves them.
	std::vector<std::vector<GUI::View*>*> m_pendingSwaps;
	/// A receiver of a swap may tear down the display with this handler.
	DestructionNotice m_destruction;
};
}
