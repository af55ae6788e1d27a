#pragma once

#include "host/core/Configurable.h"
#include "host/core/SignalReceiver.h"

#include <QCheckBox>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace Kestrion::detail
{
class CustomHeaderedTable;

/// Edits a per-structure yes/no setting: one row per structure (its text and a check box) and a
/// "Default" box in the header for structures listed nowhere. Its configuration lists the
/// identifiers of checked rows under the first choice, of unchecked rows under the second, and
/// the default box under "default". Every click on one of its boxes emits
/// `signalParametersChanged`.
class ListChoicesToSetsWidget : public QWidget, public SignalReceiver, public Configurable
{
public:
	struct Row
	{
		std::string identifier;
		std::string text;
		/// Null once the table deleted the row's cell (a caller replaced it or removed the row).
		QPointer<QCheckBox> checkBox;
	};

	/// `choices`: at least two names, the first for checked rows, the second for unchecked ones.
	/// With more than two there is no default box.
	explicit ListChoicesToSetsWidget(std::vector<std::string> choices, QWidget* parent = nullptr);

	/// Replaces every row; the two lists have one entry per row.
	void setRows(const std::vector<std::string>& identifiers, const std::vector<std::string>& texts);
	void setRow(int row, const std::string& identifier, const std::string& text);

	void configure(const Properties* properties) override;
	void configuration(Properties* properties) const override;

	CustomHeaderedTable* table() const { return m_table; }
	const std::vector<Row>& rows() const { return m_rows; }
	/// Null with more than two choices, and once the header that held it was deleted.
	QCheckBox* defaultCheckBox() const { return m_default; }

private:
	CustomHeaderedTable* m_table;
	std::vector<Row> m_rows;
	std::vector<std::string> m_choices;
	QPointer<QCheckBox> m_default;
};
}
