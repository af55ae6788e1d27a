#include "anatomy/display/inspector/StyleSheetListModel.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/DisplayOptionsWatch.h"
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/SignalBlocker.h"
#include "host/lib/data/DataComponentList.h"

namespace Kestrion::AnatomyPlugin::detail
{
StyleSheetListModel::StyleSheetListModel(InspectStyleSheetsAlgorithm& algorithm, QObject* parent)
	: QAbstractListModel(parent)
	, m_algorithm(algorithm)
{
	m_algorithm.configuration(&m_working);
	if (!m_algorithm.collection())
		return;
	m_sheets = std::make_unique<DisplayOptionsWatch>(m_algorithm.asc(), [this] { reload(); }, DisplayOptionsWatch::Follow::StyleSheets);
	// Without its collection the list is empty: no row is left to reach the sheets.
	m_algorithm.signalCollectionDeleted.connect(this, [this] {
		disconnectFromAllSignals();
		m_sheets.reset();
		beginResetModel();
		m_working = Properties();
		currentIndex = -1;
		endResetModel();
		signalStyleSheetsReloaded.emitSignal();
	});
}

StyleSheetListModel::~StyleSheetListModel()
{
	m_sheets.reset();
	disconnectFromAllSignals();
}

int StyleSheetListModel::rowCount(const QModelIndex& parent) const
{
	// Sheets have no children: a list that gave them rows would be walked without end.
	return parent.isValid() ? 0 : static_cast<int>(m_working.numSubProperties());
}

Properties* StyleSheetListModel::sheet(int row)
{
	if (row < 0 || row >= rowCount())
		return nullptr;
	return m_working.subPropertiesAll()[static_cast<std::size_t>(row)];
}

QVariant StyleSheetListModel::data(const QModelIndex& index, int role) const
{
	if (!index.isValid() || index.row() >= rowCount())
		return {};
	const Properties* block = const_cast<StyleSheetListModel*>(this)->sheet(index.row());
	if (role == Qt::DisplayRole)
	{
		const std::optional<std::string> name = block->paramText("name");
		return QString::fromStdString(block->hasParam("name") ? name.value_or(std::string()) : std::string("MISSING NAME"));
	}
	if (role == Qt::CheckStateRole)
	{
		bool enabled = false;
		return block->param("enabled", enabled) && enabled ? Qt::Checked : Qt::Unchecked;
	}
	return {};
}

Qt::ItemFlags StyleSheetListModel::flags(const QModelIndex& index) const
{
	if (!index.isValid())
		return Qt::NoItemFlags;
	return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

bool StyleSheetListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
	if (!index.isValid() || index.row() >= rowCount() || role != Qt::CheckStateRole)
		return false;
	sheet(index.row())->setParam("enabled", value.toInt() == Qt::Checked);
	emit dataChanged(index, index, {Qt::CheckStateRole});
	writeBack();
	return true;
}

void StyleSheetListModel::writeBack()
{
	if (!m_algorithm.collection())
		return;
	// Null where receivers of the new options took them out twice: nothing to write into.
	ASCDisplayOptions* const carried = m_algorithm.asc().components().getOrCreate<ASCDisplayOptions>();
	if (!carried)
		return;
	ASCDisplayOptions& options = *carried;
	const Properties written = m_working;
	// A receiver of the change may delete the collection, and the host then closes the inspector
	// with its algorithm and this model: the write-back ends there.
	const DestructionWatch watch(m_destruction);
	const bool algorithmWasBlocked = m_algorithm.signalParametersChanged.setBlocked(true);
	{
		const SignalBlocker optionsToModel(options.signalParametersChanged, *this);
		const SignalBlocker sheetsToModel(options.styleSheets().signalValueChanged, *m_sheets);
		// The options replace their sheets and announce it: the collection restyles and the
		// display redraws, while this model does not reload what it wrote itself.
		m_algorithm.configure(&m_working);
	}
	if (watch.destroyed())
		return;
	m_algorithm.signalParametersChanged.setBlocked(algorithmWasBlocked);
	// Whoever reacted may have rewritten rules: a stale copy would undo that on the next write.
	Properties current;
	m_algorithm.configuration(&current);
	if (current != written)
		reload();
}

std::vector<std::string> StyleSheetListModel::sheetNames() const
{
	std::vector<std::string> names;
	for (const Properties* block : m_working.subPropertiesAll())
		names.push_back(block->paramText("name").value_or("\n"));
	return names;
}

void StyleSheetListModel::reload()
{
	const std::vector<std::string> before = sheetNames();
	Properties fresh;
	m_algorithm.configuration(&fresh);
	const bool sameSheets = [&] {
		std::vector<std::string> after;
		for (const Properties* block : fresh.subPropertiesAll())
			after.push_back(block->paramText("name").value_or("\n"));
		return after == before;
	}();
	if (sameSheets)
	{
		m_working = std::move(fresh);
		if (rowCount() > 0)
			emit dataChanged(index(0), index(rowCount() - 1));
	}
	else
	{
		beginResetModel();
		m_working = std::move(fresh);
		endResetModel();
	}
	signalStyleSheetsReloaded.emitSignal();
}
}
