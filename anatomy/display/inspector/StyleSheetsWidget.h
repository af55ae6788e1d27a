#pragma once

#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"

#include <QWidget>

#include <vector>

class QItemSelection;
class QListView;
class QVBoxLayout;

namespace Kestrion
{
class PropertiesWidget;

namespace AnatomyPlugin::detail
{
class StyleSheetListModel;

/// The list of style sheets and, below it, one editor per rule of the selected sheet, each in a
/// group box of its own. An edit changes its rule in the working copy and writes it back.
class StyleSheetsWidget : public QWidget, public SignalReceiver
{
public:
	/// Takes the model over (it becomes a child of this widget).
	StyleSheetsWidget(StyleSheetListModel* model, QWidget* parent = nullptr);
	~StyleSheetsWidget() override;

	QListView* listView() const { return m_list; }
	const std::vector<PropertiesWidget*>& ruleEditors() const { return m_editors; }

	/// The sheets were shown anew: whoever draws them redraws.
	SignalImpl<0> signalStyleSheetsShown;

private:
	void rebuildRuleEditors(const QItemSelection& selected);
	void ruleEdited(PropertiesWidget* editor);

	StyleSheetListModel* m_model;
	QListView* m_list = nullptr;
	QWidget* m_details = nullptr;
	QVBoxLayout* m_detailsLayout = nullptr;
	std::vector<PropertiesWidget*> m_editors;
};
}
}
