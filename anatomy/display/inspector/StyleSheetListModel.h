#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/Properties.h"
#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"

#include <QAbstractListModel>

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class DisplayOptionsWatch;
}

namespace Kestrion::AnatomyPlugin
{
class InspectStyleSheetsAlgorithm;

namespace detail
{
/// The style sheets of the inspected collection as a list: one checkable row per sheet, showing
/// its name. It works on a copy of the algorithm's configuration and writes every change back
/// at once; a change of the sheets made elsewhere reloads the copy, also of options that took the
/// place of the ones there at first.
class StyleSheetListModel : public QAbstractListModel, public SignalReceiver
{
public:
	StyleSheetListModel(InspectStyleSheetsAlgorithm& algorithm, QObject* parent = nullptr);
	~StyleSheetListModel() override;

	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	/// The name ("MISSING NAME" without one) and the check state of "enabled".
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
	/// Only the check state: switches the sheet on or off and writes it back.
	bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
	Qt::ItemFlags flags(const QModelIndex& index) const override;

	/// The block of that row in the working copy; null outside the rows.
	Properties* sheet(int row);
	/// Writes the working copy back into the collection's display options, then reads it again:
	/// reactions to the change may have rewritten rules.
	void writeBack();

	/// The row whose rules are shown; -1 until a sheet is selected.
	int currentIndex = -1;

	/// The copy was read again after a change made elsewhere (or a write-back that others
	/// rewrote): the list is reset only when sheets came, went or were renamed.
	SignalImpl<0> signalStyleSheetsReloaded;

private:
	/// Reads the copy again; resets the list when the sheet names changed, else refreshes the rows.
	void reload();
	std::vector<std::string> sheetNames() const;

	InspectStyleSheetsAlgorithm& m_algorithm;
	Properties m_working;
	std::unique_ptr<DisplayOptionsWatch> m_sheets;
	/// A write-back whose receivers closed the inspector, and this model with it, stops there.
	DestructionNotice m_destruction;
};
}
}
