/*
 * Shows a table of structures with a check box each and turns the boxes into named lists of
 * identifiers, and back. The first choice collects the checked rows and the second the unchecked
 * ones. Rows must be set before a configuration is applied, because it only changes boxes that
 * exist. User clicks announce a change, whereas applying a configuration does not.
 */
#include "anatomy/gui/registration/ListChoicesToSetsWidget.h"

#include "anatomy/gui/registration/CustomHeaderedTable.h"
#include "host/core/Properties.h"
#include "host/lib/gui/QtHelpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

namespace Kestrion::detail
{
namespace
{
QWidget* labelledHeaderWidget(const QString& text, QCheckBox* checkBox)
{
	auto* widget = new QWidget;
	auto* layout = new QHBoxLayout(widget);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(new QLabel(text));
	if (checkBox)
		layout->addWidget(checkBox);
	return widget;
}
}

ListChoicesToSetsWidget::ListChoicesToSetsWidget(std::vector<std::string> choices, QWidget* parent)
	: QWidget(parent)
	, m_table(nullptr)
	, m_choices(std::move(choices))
{
	// A checked and an unchecked set are the least the widget can tell apart.
	while (m_choices.size() < 2)
		m_choices.emplace_back();

	auto* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	m_table = new CustomHeaderedTable(this);
	m_table->setColumnCount(2);
	m_table->setHorizontalHeaderLabels({QString(), QString()});

	CustomTableHeader* header = m_table->customHeader();
	if (m_choices.size() <= 2)
	{
		m_default = new QCheckBox;
		// `clicked` comes from the user and not from `setChecked`, so copying the state to all
		// rows announces one change instead of one per row.
		connect(m_default, &QCheckBox::clicked, this, [this](bool) {
			for (const Row& row : m_rows)
				if (row.checkBox)
					row.checkBox->setChecked(m_default->isChecked());
			signalParametersChanged.emitSignal();
		});
		header->setSectionWidget(1, labelledHeaderWidget(QStringLiteral("Default"), m_default));
	}
	header->setSectionWidget(0, labelledHeaderWidget(QStringLiteral("Structure"), nullptr));
	header->setSectionResizeMode(0, QHeaderView::Stretch);
	header->setSectionResizeMode(1, QHeaderView::Stretch);
	header->setMinimumHeight(35);
	header->setDefaultAlignment(Qt::AlignLeft);
	m_table->verticalHeader()->hide();
	layout->addWidget(m_table);
}

// Replaces all rows; a row without a text of its own shows its identifier.
void ListChoicesToSetsWidget::setRows(const std::vector<std::string>& identifiers, const std::vector<std::string>& texts)
{
	m_rows.clear();
	m_table->setRowCount(int(identifiers.size()));
	for (std::size_t i = 0; i < identifiers.size(); ++i)
		setRow(int(i), identifiers[i], i < texts.size() ? texts[i] : identifiers[i]);
}

// Fills or replaces one row and grows the table when needed; a negative row is ignored. The table
// owns the item and the cell widget and deletes those they replace.
void ListChoicesToSetsWidget::setRow(int row, const std::string& identifier, const std::string& text)
{
	if (row < 0)
		return;
	if (row >= m_table->rowCount())
		m_table->setRowCount(row + 1);
	auto* item = new QTableWidgetItem(QString::fromStdString(text));
	item->setToolTip(QtHelpers::plainToolTip(QString::fromStdString(identifier)));
	m_table->setItem(row, 0, item);

	auto* cell = new QWidget;
	auto* layout = new QHBoxLayout(cell);
	layout->setContentsMargins(5, 0, 5, 0);
	auto* checkBox = new QCheckBox;
	layout->addWidget(checkBox);
	layout->addStretch();
	connect(checkBox, &QCheckBox::clicked, this, [this](bool) { signalParametersChanged.emitSignal(); });
	m_table->setCellWidget(row, 1, cell);

	// Setting row 3 first leaves rows 0 to 2 without a check box, which is why the other methods
	// test for one.
	if (std::size_t(row) >= m_rows.size())
		m_rows.resize(std::size_t(row) + 1);
	m_rows[std::size_t(row)] = Row{identifier, text, checkBox};
}

void ListChoicesToSetsWidget::configuration(Properties* properties) const
{
	if (!properties)
		return;
	if (m_default)
		properties->setParam("default", m_default->isChecked());
	// A later row of the same identifier wins; the lists come out in identifier order.
	std::map<std::string, std::size_t> choiceOf;
	for (const Row& row : m_rows)
		if (row.checkBox)
			choiceOf[row.identifier] = row.checkBox->isChecked() ? 0 : 1;
	for (std::size_t c = 0; c < m_choices.size(); ++c)
	{
		// With A checked and B unchecked, the first choice gets A and the second B. Further
		// choices get an empty list, as a box has only two states.
		std::vector<std::string> identifiers;
		for (const auto& [identifier, choice] : choiceOf)
			if (choice == c)
				identifiers.push_back(identifier);
		properties->setParam(m_choices[c], identifiers);
	}
}

// Applies the listed choices first and gives the default to the rows that no list names. With a
// default of true and only B in the second list, A ends up checked and B unchecked. Without
// properties, all boxes are cleared.
void ListChoicesToSetsWidget::configure(const Properties* properties)
{
	bool def = false;
	if (properties)
		properties->param("default", def);
	if (m_default)
		m_default->setChecked(def);
	std::vector<bool> seen(m_rows.size(), false);
	if (properties)
	{
		// Lists are applied in order, so an identifier in both the first and the second ends up
		// unchecked.
		for (std::size_t c = 0; c < m_choices.size(); ++c)
		{
			std::vector<std::string> listed;
			if (!properties->param(m_choices[c], listed))
				continue;
			const std::set<std::string> members(listed.begin(), listed.end());
			for (std::size_t r = 0; r < m_rows.size(); ++r)
			{
				if (!m_rows[r].checkBox || !members.count(m_rows[r].identifier))
					continue;
				m_rows[r].checkBox->setChecked(c == 0);
				seen[r] = true;
			}
		}
	}
	for (std::size_t r = 0; r < m_rows.size(); ++r)
		if (!seen[r] && m_rows[r].checkBox)
			m_rows[r].checkBox->setChecked(def);
}
}
