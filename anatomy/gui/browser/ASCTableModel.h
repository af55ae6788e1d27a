#pragma once

#include <QAbstractTableModel>

namespace Kestrion
{
class AnatomicalStructureCollection;
}

namespace Kestrion::internal
{
/// The "Structures" table: one row per structure of the collection with its number, name, the
/// entry count of each of its eight stores and its "hidden" flag, all read live from the
/// collection. Only the flag (column 10) can be set.
class ASCTableModel : public QAbstractTableModel
{
	Q_OBJECT

public:
	enum Column
	{
		NumberColumn = 0,
		NameColumn = 1,
		VisibilityColumn = 10,
		ColumnCount = 11
	};

	explicit ASCTableModel(AnatomicalStructureCollection* asc, QObject* parent = nullptr);

	int rowCount(const QModelIndex& parent = QModelIndex()) const override;
	int columnCount(const QModelIndex& parent = QModelIndex()) const override;
	QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
	/// Sets the row's "hidden" flag (column 10, edit role) and tells the collection's listeners;
	/// false for anything else.
	bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
	QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

	/// The collection's structures were added or removed elsewhere: the rows are read anew.
	void reset();
	/// Shows another collection (null: none, no rows) and resets.
	void setCollection(AnatomicalStructureCollection* asc);

private:
	bool validRow(const QModelIndex& index) const;

	AnatomicalStructureCollection* m_asc;
};
}
