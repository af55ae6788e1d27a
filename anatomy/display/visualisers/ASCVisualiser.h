#pragma once

#include "anatomy/display/visualisers/AnatomicalStructureVisualiser.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/DestructionWatch.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace Kestrion
{
class GlObject;

/// Shows a collection: one structure visualiser per structure and one for the collection's own
/// content, in every remembered view, styled by the collection's style sheets with each
/// structure's pseudo-classes. Its creator edits the remembered views (`views`) and passes view
/// sets to `addToViews` and `removeFromViews`; the visualiser follows structures added to and
/// taken out of the collection through its signals.
///
/// A remembered view that goes is forgotten. A collection that goes detaches it: its objects
/// leave the views and go, and it shows nothing more.
class ASCVisualiser : public KeyValueStoreVisualiserParent<AnatomicalStructureCollection>, public SignalReceiver, public Utils::NotCopyable
{
public:
	explicit ASCVisualiser(AnatomicalStructureCollection& collection);
	/// Takes every object out of the remembered views before it goes.
	~ASCVisualiser() override;

	std::set<GlView*>& views() override { return m_views; }
	const std::set<GlView*>& views() const { return m_views; }
	AnatomicalStructureCollection& as() override { return *m_collection; }
	DataComponentList& dataComponents() override;
	/// No pseudo-classes of its own: those of a structure come from `pseudoClasses(structure)`.
	std::set<std::string> pseudoClasses() override { return {}; }
	/// "focus"/"!focus", "selected"/"!selected", "!any-selected"/"any-selected", "is2d"/"!is2d"
	/// and "!projective" of the structure in the collection's selection; the collection's own
	/// content counts as index −1.
	std::set<std::string> pseudoClasses(const AnatomicalStructure& structure) const;
	void updateAll() override;

	/// A new visualiser for the structure, replacing one it may have, styled and in every view.
	virtual void onAdd(AnatomicalStructure* structure);
	/// Takes the structure's objects out of the remembered views and drops its visualiser.
	void removeAnatomicalStructureVisualiser(AnatomicalStructure& structure);

	/// Every structure visualiser's objects, then the own content's, into (out of) the given
	/// views; the remembered set is neither read nor changed.
	void addToViews(std::set<GlView*> views);
	void removeFromViews(std::set<GlView*> views);
	/// One object out of every remembered view.
	void removeFromViews(GlObject* object);

	std::map<AnatomicalStructure*, std::unique_ptr<AnatomicalStructureVisualiserBase>>& anatomicalStructureVisualisers()
	{
		return m_visualisers;
	}
	/// The visualiser of the collection's own content; null once the collection has gone.
	AnatomicalStructureVisualiser* ownContentVisualiser() { return m_own.get(); }
	/// True once the collection has gone.
	bool detached() const { return m_collection == nullptr; }

private:
	void dropVisualisers();
	void detach();

	std::map<AnatomicalStructure*, std::unique_ptr<AnatomicalStructureVisualiserBase>> m_visualisers;
	AnatomicalStructureCollection* m_collection;
	std::unique_ptr<AnatomicalStructureVisualiser> m_own;
	std::set<GlView*> m_views;
	/// A listener to a restyle may delete this visualiser: the pass checks after each structure.
	DestructionNotice m_destruction;
};
}
