#pragma once

#include "anatomy/gui/browser/StoreTableModelSet.h"
#include "host/lib/gui/AlgorithmController.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QGroupBox;
class QItemSelection;
class QMenu;
class QPoint;
class QTabWidget;
class QTableView;

namespace Kestrion
{
class AnatomicalStructureCollection;
class AnatomicalStructureWrapper;
class TransformationMatrixWidget;

namespace internal
{
class ASCTableModel;
}

namespace AnatomyPlugin
{
class ASCAlgorithm;

/// The structure browser: the collection's own stores and orientation ("Global data"), its
/// structures in a table ("Structures"), and the focused structure's stores and orientation.
/// Focus and selection live in the collection; the browser follows its signals. A right click
/// on a structure row opens the structure menu: "Remove", then the `AdditionalFeatures` entries.
class ASCAlgorithmController : public AlgorithmController, public QWidget
{
public:
	/// The number of store tables of each group.
	static constexpr std::uint64_t NumTableModelFeatures = 7;
	class AdditionalFeatures;

	explicit ASCAlgorithmController(ASCAlgorithm* algorithm);
	~ASCAlgorithmController() override;

	void init() override;
	QWidget* widget() override { return this; }

	internal::ASCTableModel* tableModel() const { return m_tableModel.get(); }
	StoreTableModelSet& globalModels() { return m_global; }
	StoreTableModelSet& focusModels() { return m_focus; }
	QTableView* structureTable() const { return m_table; }
	QGroupBox* globalGroup() const { return m_globalGroup; }
	QGroupBox* structuresGroup() const { return m_structuresGroup; }
	QGroupBox* focusGroup() const { return m_focusGroup; }
	QTabWidget* globalTabs() const { return m_globalTabs; }
	QTabWidget* focusTabs() const { return m_focusTabs; }
	TransformationMatrixWidget* globalOrientation() const { return m_globalOrientation; }
	TransformationMatrixWidget* focusOrientation() const { return m_focusOrientation; }

private:
	AnatomicalStructureCollection& asc() const;
	void redraw() const;
	int validFocus() const;
	void createCollectionTableModels();
	void createFocusTableModels();
	void showFocusedStructure();
	void updateFocusGroup();
	void onStructureSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
	void selectFocusRow();
	void structuresAddedOrRemoved();
	/// The collection is being deleted: the browser detaches and is disabled, and its open menus
	/// are closed with their entries switched off.
	void collectionDeleted();
	/// The structure menu of the row at `position` (the table's viewport); null off the rows. It
	/// is a child of the table, pops up without waiting and is released once it closed and the
	/// chosen entry ran.
	QMenu* showStructureContextMenu(const QPoint& position);
	/// Takes the structures selected when the menu opened out of the collection; those gone or
	/// no longer held meanwhile are skipped.
	void removeSelectedStructures(const std::vector<std::shared_ptr<AnatomicalStructureWrapper>>& structures);
	template <typename T>
	void addStoreTableTab(QTabWidget* tabs, const std::string& title, internal::KeyValueStoreTableModel<T>* model);
	void addStoreTabs(QTabWidget* tabs, StoreTableModelSet& models);

	ASCAlgorithm* m_algorithm;
	StoreTableModelSet m_global;
	StoreTableModelSet m_focus;
	std::unique_ptr<internal::ASCTableModel> m_tableModel;

	QGroupBox* m_globalGroup = nullptr;
	QGroupBox* m_structuresGroup = nullptr;
	QGroupBox* m_focusGroup = nullptr;
	QTabWidget* m_globalTabs = nullptr;
	QTabWidget* m_focusTabs = nullptr;
	QTableView* m_table = nullptr;
	TransformationMatrixWidget* m_globalOrientation = nullptr;
	TransformationMatrixWidget* m_focusOrientation = nullptr;
	/// The focused structure's own moves, shown in the focus orientation.
	std::shared_ptr<SignalConnection> m_focusMatrixWatch;
};
}
}
