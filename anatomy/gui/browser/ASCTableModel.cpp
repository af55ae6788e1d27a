/*
 * Presents a collection's structures as table rows without caching anything: each query goes
 * through the collection pointer to the structure at that row. Reads and edits pass the same row
 * and column check first, so an index past the end or a null collection gives an empty value or a
 * refused edit. An edit is written into the structure's attributes and announced through the
 * collection's signals; the model emits no `dataChanged` of its own.
 */
#include "anatomy/gui/browser/ASCTableModel.h"

#include "anatomy/gui/browser/VisibilityDelegate.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/AnatomicalStructureWrapper.h"
#include "anatomy/structures/StoreVisitor.h"
#include "host/lib/gui/QtHelpers.h"

#include <array>

namespace Kestrion::internal
{
namespace
{
const std::array<const char*, ASCTableModel::ColumnCount> headers{
	"#", "Name", "Meshes", "Point clouds", "Keypoints", "Splines", "Images", "Planes", "Graphs", "Deformations", "Visibility"};

/// The store columns follow the kinds' own order, from column 2.
std::size_t storeSize(const AnatomicalStructure& structure, int column)
{
	// Column 2 (Meshes) becomes kind 0 and column 9 (Deformations) kind 7. Callers must have ruled
	// out columns 0, 1 and 10.
	return AnatomyPlugin::visitStore(structure, static_cast<AnatomyPlugin::ContentType>(column - 2),
		[](const auto& store) { return store.size(); }, [&] { return structure.deformations().size(); });
}

/// The flag as it is; absent counts as visible. Reading writes nothing.
bool isHidden(const AnatomicalStructure& structure)
{
	bool hidden = false;
	structure.attributes().param("hidden", hidden);
	return hidden;
}
}

ASCTableModel::ASCTableModel(AnatomicalStructureCollection* asc, QObject* parent)
	: QAbstractTableModel(parent)
	, m_asc(asc)
{
}

int ASCTableModel::rowCount(const QModelIndex& parent) const
{
	// Cells have no children, so a valid parent gets zero rows.
	if (parent.isValid() || !m_asc)
		return 0;
	return m_asc->numAnatomicalStructures();
}

int ASCTableModel::columnCount(const QModelIndex& parent) const
{
	return parent.isValid() ? 0 : ColumnCount;
}

bool ASCTableModel::validRow(const QModelIndex& index) const
{
	// The row is compared with the live count because the collection can shrink before `reset()`
	// runs.
	return index.isValid() && m_asc && index.row() >= 0 && index.row() < m_asc->numAnatomicalStructures() &&
		index.column() >= 0 && index.column() < ColumnCount;
}

QVariant ASCTableModel::data(const QModelIndex& index, int role) const
{
	if (!validRow(index) || (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != VisibilityRole))
		return QVariant();
	const AnatomicalStructure& structure = m_asc->anatomicalStructure(index.row());
	const int column = index.column();
	if (role == Qt::ToolTipRole)
		return QtHelpers::plainToolTip(QStringLiteral("Identifier: ") + QString::fromStdString(structure.identifier()));
	if (role == VisibilityRole)
		return column == VisibilityColumn ? QVariant(isHidden(structure)) : QVariant();
	if (column == NumberColumn)
		return QString::number(index.row() + 1);
	if (column == NameColumn)
		return QString::fromStdString(structure.describe());
	if (column == VisibilityColumn)
		return isHidden(structure);
	// The number, name and visibility columns have returned by now, which leaves 2 to 9, the range
	// `storeSize` needs.
	const std::size_t count = storeSize(structure, column);
	return count == 0 ? QString() : QString::number(count);
}

bool ASCTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
	if (!validRow(index) || index.column() != VisibilityColumn || role != Qt::EditRole || !value.isValid())
		return false;
	// The local copy keeps the second signal on the edited collection even if a receiver of the
	// first one calls `setCollection`.
	AnatomicalStructureCollection* collection = m_asc;
	collection->anatomicalStructure(index.row()).attributes().setParam("hidden", value.toBool());
	// A receiver of the first announcement may delete the collection.
	const AnatomicalStructureWrapper collectionWatch(collection);
	collection->signalAnatomicalStructuresChanged.emitSignal();
	if (collectionWatch.isValid())
		collection->signalSelectionChanged.emitSignal();
	return true;
}

QVariant ASCTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
		return QVariant();
	if (section < 0 || section >= ColumnCount)
		return QString();
	return QString::fromLatin1(headers[static_cast<std::size_t>(section)]);
}

void ASCTableModel::reset()
{
	// With no cached rows to rebuild, the bare pair is enough to make views drop their indexes and
	// query again.
	beginResetModel();
	endResetModel();
}

void ASCTableModel::setCollection(AnatomicalStructureCollection* asc)
{
	beginResetModel();
	// Swapped between begin and end so that views don't combine the old collection's rows with the
	// new one's data.
	m_asc = asc;
	endResetModel();
}
}
