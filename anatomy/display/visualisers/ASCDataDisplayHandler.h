#pragma once

#include "anatomy/display/visualisers/ASCVisualiser.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/DataDisplayHandler.h"

#include <map>
#include <memory>

namespace Kestrion
{
/// Shows collections in the host's views: one collection visualiser per collection, shown in
/// every view that suits the collection (slice views of its kind, 3D views for collections that
/// are not 2D) and restyled when the display options, the selection, the structures or the
/// collection's placement change.
class ASCDataDisplayHandlerBase : public DataDisplayHandler, public SignalReceiver
{
public:
	~ASCDataDisplayHandlerBase() override;

	void show(Data& data, GlView& view) override;
	void hide(Data& data, GlView& view) override;
	void onViewDeleted(GlView& view) override;
	/// Drops the collection's visualiser.
	void onDataDeleted(const Data* data);

	/// The visualiser of a shown collection; null for others.
	ASCVisualiser* visualiser(const Data& data) const;

protected:
	/// The collection the handler shows for `data`, or null.
	virtual AnatomicalStructureCollection* collectionOf(Data& data) const = 0;
	virtual std::unique_ptr<ASCVisualiser> makeVisualiser(AnatomicalStructureCollection& collection) const = 0;

private:
	void restyle(const Data* data);

	std::map<const Data*, std::unique_ptr<ASCVisualiser>> m_visualisers;
};

/// The handler of collections of class C through visualisers of class V.
template <typename C, typename V>
class ASCDataDisplayHandler : public ASCDataDisplayHandlerBase
{
public:
	bool handlesType(const Data& data) const override { return dynamic_cast<const C*>(&data) != nullptr; }

protected:
	AnatomicalStructureCollection* collectionOf(Data& data) const override { return dynamic_cast<C*>(&data); }
	std::unique_ptr<ASCVisualiser> makeVisualiser(AnatomicalStructureCollection& collection) const override
	{
		return std::make_unique<V>(collection);
	}
};
}
