#pragma once

#include "anatomy/display/visualisers/ASCVisualiser.h"
#include "host/core/DestructionWatch.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/DataDisplayHandler.h"

#include <functional>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace Kestrion
{
class ASCDisplayOptions;
class DataComponentBase;
class DisplayOptionsWatch;

/// Shows collections in the host's views: one collection visualiser per collection, shown in
/// every view that suits the collection (slice views of its kind, 3D views for collections that
/// are not 2D) and restyled when the display options, the selection, the structures or the
/// collection's placement change. The display options followed are those the collection carries
/// now: options removed and made again, or replaced with the collection's components, keep
/// restyling it. Offers a panel over the collection's display parameters.
class ASCDataDisplayHandlerBase : public DataDisplayHandler, public SignalReceiver
{
public:
	using VisualiserFactory = std::function<std::unique_ptr<ASCVisualiser>(AnatomicalStructureCollection&)>;

	/// An empty factory makes the first `show` of a collection throw std::bad_function_call.
	explicit ASCDataDisplayHandlerBase(VisualiserFactory factory);
	~ASCDataDisplayHandlerBase() override;

	/// True for collections.
	bool handlesType(const Data* data) const override;
	/// Slice views whose slice is of the other kind than the collection's 2D flag says (3D
	/// slices for 3D collections, 2D slices for 2D ones), and 3D views for collections in 3D.
	bool canBeShownInView(const Data* data, GUI::View& view) const override;
	void show(Data& data, GUI::View& view) override;
	/// Takes the view from the collection's visualiser; the visualiser stays.
	void hide(Data& data, GUI::View& view) override;
	void onViewDeleted(GUI::View& view) override;
	/// A panel over the display parameters of a collection shown in that view; null for others
	/// and while panels are switched off.
	QWidget* createDisplayOptionsWidget(Data& data, GUI::DisplayBase& display, GUI::View& view) override;

	/// Switches the panels off (true) or on.
	void setDisplayOptionsWidgetDisabled(bool disabled) { m_displayOptionsWidgetDisabled = disabled; }
	bool displayOptionsWidgetDisabled() const { return m_displayOptionsWidgetDisabled; }

	/// The visualiser of a shown collection; null for others.
	ASCVisualiser* visualiser(const Data& data) const;

protected:
	/// The collection's display options, created with the default sheets when missing. Where
	/// receivers of the component list keep the collection from carrying them (or delete it), the
	/// handler's own detached options, which nothing shows.
	virtual DataComponentBase& getOrCreateDisplayOptions(Data& data);

private:
	void onDataDeleted(const Data* data);
	void restyle(const Data* data);
	/// The body of `show`, for the view in `m_showing[slot]`.
	void showIn(AnatomicalStructureCollection& collection, std::size_t slot, const DestructionWatch& watch);

	bool m_displayOptionsWidgetDisabled = false;
	std::unordered_map<const Data*, std::unique_ptr<ASCVisualiser>> m_visualisers;
	std::unordered_map<const Data*, std::unique_ptr<DisplayOptionsWatch>> m_optionWatches;
	VisualiserFactory m_factory;
	/// The views of the running shows; a view that closes meanwhile leaves its place null.
	std::vector<GUI::View*> m_showing;
	/// Handed out where a collection could not be given options of its own.
	std::unique_ptr<ASCDisplayOptions> m_detachedOptions;
	/// A receiver of a show may tear down the display with this handler.
	DestructionNotice m_destruction;
};

/// The handler of collections of class C through visualisers of class V.
template <typename C, typename V>
class ASCDataDisplayHandler : public ASCDataDisplayHandlerBase
{
public:
	ASCDataDisplayHandler()
		: ASCDataDisplayHandlerBase([](AnatomicalStructureCollection& collection) -> std::unique_ptr<ASCVisualiser> {
			return std::make_unique<V>(dynamic_cast<C&>(collection));
		})
	{
	}
	bool handlesType(const Data* data) const override
	{
		// Exactly C: a subclass of it may want a handler of its own.
		return data && typeid(*data) == typeid(C) && ASCDataDisplayHandlerBase::handlesType(data);
	}
};
}
