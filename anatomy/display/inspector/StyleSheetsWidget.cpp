#include "anatomy/display/inspector/StyleSheetsWidget.h"

#include "anatomy/display/inspector/StyleSheetListModel.h"
#include "host/core/Log.h"
#include "host/core/SignalBlocker.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/gui/QtHelpers.h"

#include <QGroupBox>
#include <QListView>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace Kestrion::AnatomyPlugin::detail
{
namespace
{
/// A sheet switched on or off by a click or a key is written back at once, and a receiver of the
/// write-back may have the host close the inspector while the list still handles that event.
class SheetSwitchDelegate : public QStyledItemDelegate
{
public:
	explicit SheetSwitchDelegate(QListView* list)
		: QStyledItemDelegate(list)
		, m_list(list)
	{
	}

	bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index) override
	{
		const QtHelpers::EditScope edit(m_list);
		return QStyledItemDelegate::editorEvent(event, model, option, index);
	}

private:
	QListView* m_list;
};
}

StyleSheetsWidget::StyleSheetsWidget(StyleSheetListModel* model, QWidget* parent)
	: QWidget(parent)
	, m_model(model)
{
	auto* layout = new QVBoxLayout;
	m_model->setParent(this);
	m_list = new QListView(this);
	m_list->setModel(m_model);
	m_list->setSelectionMode(QAbstractItemView::SingleSelection);
	m_list->setItemDelegate(new SheetSwitchDelegate(m_list));
	m_details = new QWidget;
	m_details->setStyleSheet(QStringLiteral("margin: 0px;"));
	m_detailsLayout = new QVBoxLayout(m_details);
	connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
		[this](const QItemSelection& selected, const QItemSelection&) { rebuildRuleEditors(selected); });
	layout->addWidget(m_list);
	layout->addWidget(m_details);
	setLayout(layout);
	m_model->signalStyleSheetsReloaded.connect(this, [this] {
		// After a reset the selection is empty and the editors follow the last shown sheet.
		QItemSelectionModel* selection = m_list->selectionModel();
		emit selection->selectionChanged(selection->selection(), selection->selection());
		signalStyleSheetsShown.emitSignal();
	});
}

StyleSheetsWidget::~StyleSheetsWidget()
{
	disconnectFromAllSignals();
	// Closed by a receiver of a switch made in the list: the list is still handling that click or
	// key, so it goes later, without the model, which goes now with this widget.
	if (QtHelpers::editInProgress(*m_list))
	{
		QtHelpers::disconnectDescendants(*this);
		m_list->setModel(nullptr);
		QtHelpers::deferEditedChildWidgets(*this);
	}
}

void StyleSheetsWidget::rebuildRuleEditors(const QItemSelection& selected)
{
	if (!selected.isEmpty() && !selected.indexes().isEmpty())
		m_model->currentIndex = selected.indexes().first().row();
	Properties* sheet = m_model->sheet(m_model->currentIndex);
	if (!sheet)
		return;
	const std::vector<Properties*> rules = sheet->subPropertiesAll("styleRules");
	while (m_editors.size() < rules.size())
	{
		auto* box = new QGroupBox(m_details);
		auto* boxLayout = new QVBoxLayout(box);
		boxLayout->setSpacing(0);
		auto* editor = new PropertiesWidget(nullptr, box);
		editor->setSplitCamelCase(false);
		m_editors.push_back(editor);
		connect(editor, &PropertiesWidget::parameterChanged, this, [this, editor] { ruleEdited(editor); });
		boxLayout->addWidget(editor);
		m_detailsLayout->addWidget(box);
	}
	while (m_editors.size() > rules.size())
	{
		PropertiesWidget* editor = m_editors.back();
		m_editors.pop_back();
		QWidget* box = editor->parentWidget();
		box->setParent(nullptr);
		box->deleteLater();
	}
	for (std::size_t i = 0; i < rules.size(); ++i)
	{
		PropertiesWidget* editor = m_editors[i];
		const QSignalBlocker qtQuiet(editor);
		const SignalBlocker quiet(editor->signalParametersChanged);
		const Properties empty;
		editor->configure(&empty);
		editor->configure(rules[i]);
	}
}

void StyleSheetsWidget::ruleEdited(PropertiesWidget* editor)
{
	const auto found = std::find(m_editors.begin(), m_editors.end(), editor);
	const int position = found == m_editors.end() ? -1 : static_cast<int>(found - m_editors.begin());
	Properties* sheet = m_model->sheet(m_model->currentIndex);
	if (!sheet)
	{
		Log::log(Log::Error, "", "No properties");
		return;
	}
	const std::vector<Properties*> rules = sheet->subPropertiesAll("styleRules");
	if (position < 0 || position >= static_cast<int>(rules.size()))
	{
		Log::log(Log::Error, "", "Invalid index for current entry: " + std::to_string(position));
		return;
	}
	if (Properties* rule = rules[static_cast<std::size_t>(position)])
		editor->configuration(rule);
	else
		Log::log(Log::Error, "", "Could not find properties for index " + std::to_string(position));
	m_model->writeBack();
}
}
