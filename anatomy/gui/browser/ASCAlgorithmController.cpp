#include "anatomy/gui/browser/ASCAlgorithmController.h"

#include "anatomy/gui/browser/ASCAlgorithm.h"
#include "anatomy/gui/browser/AdditionalFeatures.h"
#include "anatomy/gui/browser/ASCTableModel.h"
#include "anatomy/gui/browser/KeyItemDelegate.h"
#include "anatomy/gui/browser/StoreContextMenu.h"
#include "anatomy/gui/browser/VisibilityDelegate.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/AnatomicalStructureWrapper.h"
#include "anatomy/structures/StoreVisitor.h"
#include "host/graph/Graph.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/ControllerDecorator.h"
#include "host/lib/gui/MainWindowBase.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/gui/TransformationMatrixWidget.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace Kestrion::AnatomyPlugin
{
namespace
{
constexpr int convention = TransformationMatrixWidget::SecondToFirst;
constexpr int typeFlags = TransformationMatrixWidget::Affine;
constexpr int optionFlags = TransformationMatrixWidget::AllOptions;

QGroupBox* expandableGroup(const QString& title, bool expanded, QWidget* parent)
{
	auto* group = new QGroupBox(title, parent);
	QtHelpers::makeExpandable(group);
	group->setChecked(expanded);
	return group;
}

template <typename T>
struct Same
{
	using Type = T;
};

/// The store's kind follows from the slot alone, so a null store needs no cast.
template <typename T>
void makeModel(std::unique_ptr<internal::KeyValueStoreTableModel<T>>& slot, DisplayWidgetMulti* display,
	typename Same<KeyValueStore<T>>::Type* store, AnatomicalStructureCollection* asc, QObject* parent)
{
	slot = std::make_unique<internal::KeyValueStoreTableModel<T>>(display, store, asc, parent);
}

/// A model over the collection's own store of the slot's kind.
template <typename T>
void makeCollectionModel(std::unique_ptr<internal::KeyValueStoreTableModel<T>>& slot, DisplayWidgetMulti* display,
	AnatomicalStructureCollection* asc)
{
	makeModel(slot, display, &storeOf<T>(*asc), asc, nullptr);
}
}

ASCAlgorithmController::ASCAlgorithmController(ASCAlgorithm* algorithm)
	: AlgorithmController(algorithm)
	, QWidget(nullptr)
	, m_algorithm(algorithm)
{
}

ASCAlgorithmController::~ASCAlgorithmController()
{
	// The collection's signals reach the widgets below only while they all exist.
	disconnectFromAllSignals();
	// The orientation fields die with the QWidget base, after this object's members: a field that
	// loses the focus as it goes must not move anything through them.
	if (m_globalOrientation)
		QObject::disconnect(m_globalOrientation, &TransformationMatrixWidget::matrixChanged, this, nullptr);
	if (m_focusOrientation)
		QObject::disconnect(m_focusOrientation, &TransformationMatrixWidget::matrixChanged, m_focusOrientation, nullptr);
	// The tables go before their models, the models before the widgets that show them. Closed by
	// a receiver of an edit made in one of its tables, the browser leaves its widgets, without
	// their models, to the event loop: that table is still handling the click.
	if (QtHelpers::editInProgress(*this))
	{
		QtHelpers::disconnectDescendants(*this);
		for (QAbstractItemView* view : findChildren<QAbstractItemView*>())
			view->setModel(nullptr);
		QtHelpers::deferChildWidgetDeletion(*this);
	}
	else
		delete m_table;
	m_table = nullptr;
	m_tableModel.reset();
	m_focus.clear();
	m_global.clear();
}

AnatomicalStructureCollection& ASCAlgorithmController::asc() const
{
	return m_algorithm->asc();
}

void ASCAlgorithmController::redraw() const
{
	if (display())
		display()->update();
}

int ASCAlgorithmController::validFocus() const
{
	if (!m_algorithm->collection())
		return -1;
	const int focus = asc().selection().focus();
	return focus >= 0 && focus < asc().numAnatomicalStructures() ? focus : -1;
}

void ASCAlgorithmController::init()
{
	AnatomicalStructureCollection& collection = asc();
	const int count = collection.numAnatomicalStructures();
	auto* mainLayout = new QVBoxLayout(this);
	// Wide enough for the structure table's names and counts.
	setMinimumWidth(560);
	if (auto* decorator = dynamic_cast<DefaultControllerDecorator*>(getDecorator()))
		decorator->setResizable(true);
	collection.signalSelectionChanged.connect(this, [this] { redraw(); });

	// The collection's own stores and orientation.
	m_globalGroup = expandableGroup(QStringLiteral("Global data"), count == 0, this);
	auto* globalLayout = new QVBoxLayout(m_globalGroup);
	m_globalTabs = new QTabWidget(m_globalGroup);
	m_globalTabs->setUsesScrollButtons(true);
	globalLayout->addWidget(m_globalTabs);
	mainLayout->addWidget(m_globalGroup);
	createCollectionTableModels();
	m_globalOrientation = new TransformationMatrixWidget(collection.matrixToWorld(), this, convention, QStringLiteral("World"),
		QStringLiteral("Data"), typeFlags, optionFlags);
	// A receiver of a move may delete the collection, and the host then closes the browser with
	// its algorithm: the edit ends there.
	connect(m_globalOrientation, &TransformationMatrixWidget::matrixChanged, this, [this](const Eigen::Matrix4d& matrix) {
		if (!m_algorithm->collection())
			return;
		const QPointer<QWidget> alive(this);
		asc().setMatrixToWorld(matrix, true);
		if (alive)
			redraw();
	});
	collection.signalMatrixChanged.connect(this, [this] { m_globalOrientation->setMatrixSilent(asc().matrixToWorld()); });
	addStoreTabs(m_globalTabs, m_global);
	m_globalTabs->addTab(m_globalOrientation, QStringLiteral("Orientation"));

	// The structures.
	m_tableModel = std::make_unique<internal::ASCTableModel>(&collection, nullptr);
	m_structuresGroup = expandableGroup(QStringLiteral("Structures"), count != 0, this);
	auto* structuresLayout = new QVBoxLayout(m_structuresGroup);
	mainLayout->addWidget(m_structuresGroup);
	m_table = new QTableView(m_structuresGroup);
	m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
	m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
	m_table->setContextMenuPolicy(Qt::CustomContextMenu);
	m_table->setModel(m_tableModel.get());
	QHeaderView* header = m_table->horizontalHeader();
	// Every column, names included, as wide as what it shows: nothing is cut off.
	header->setSectionResizeMode(QHeaderView::ResizeToContents);
	header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
	m_table->verticalHeader()->hide();
	selectFocusRow();
	collection.signalSelectionChanged.connect(this, [this] { selectFocusRow(); });
	connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
		[this](const QItemSelection& selected, const QItemSelection& deselected) { onStructureSelectionChanged(selected, deselected); });
	m_table->setItemDelegateForColumn(internal::ASCTableModel::VisibilityColumn,
		new internal::VisibilityDelegate(internal::ASCTableModel::VisibilityColumn, m_table));
	structuresLayout->addWidget(m_table);
	// Structures added or removed elsewhere: the table reads its rows anew before anything
	// else follows, so no view asks for a row that has gone.
	collection.signalAnatomicalStructureRemoved.connect(this, [this](AnatomicalStructure*) { structuresAddedOrRemoved(); });
	collection.signalAnatomicalStructureAdded.connect(this, [this](AnatomicalStructure*) { structuresAddedOrRemoved(); });

	// The focused structure.
	createFocusTableModels();
	m_focusOrientation = new TransformationMatrixWidget(Eigen::Matrix4d::Identity(), this, convention, QStringLiteral("World"),
		QStringLiteral("Data"), typeFlags, optionFlags);
	connect(m_focusOrientation, &TransformationMatrixWidget::matrixChanged, m_focusOrientation, [this](const Eigen::Matrix4d& matrix) {
		const int focus = validFocus();
		if (focus < 0)
			return;
		const QPointer<QWidget> alive(this);
		asc().anatomicalStructure(focus).setMatrixToWorld(matrix, true);
		// A receiver of the move may have deleted the collection: nothing is left to announce to.
		if (!alive || !m_algorithm->collection())
			return;
		asc().signalAnatomicalStructuresChanged.emitSignal();
		if (alive)
			redraw();
	});
	showFocusedStructure();
	collection.signalSelectionChanged.connect(this, [this] { showFocusedStructure(); });
	collection.signalMatrixChanged.connect(this, [this] { showFocusedStructure(); });
	m_focusTabs = new QTabWidget(this);
	m_focusTabs->setUsesScrollButtons(true);
	addStoreTabs(m_focusTabs, m_focus);
	m_focusTabs->addTab(m_focusOrientation, QStringLiteral("Orientation"));
	m_focusGroup = new QGroupBox(this);
	QtHelpers::makeExpandable(m_focusGroup);
	m_focusGroup->setChecked(true);
	updateFocusGroup();
	collection.signalSelectionChanged.connect(this, [this] { updateFocusGroup(); });
	// An edit of the structures (a new identifier, say) may rename the focused one.
	collection.signalAnatomicalStructuresChanged.connect(this, [this] { updateFocusGroup(); });
	auto* focusLayout = new QVBoxLayout(m_focusGroup);
	focusLayout->addWidget(m_focusTabs);
	mainLayout->addWidget(m_focusGroup);

	connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) { showStructureContextMenu(position); });
	collection.signalDeleted.connect(this, [this](const Data*) { collectionDeleted(); });
}

void ASCAlgorithmController::collectionDeleted()
{
	// Every table lets go of the stores now; the browser stays, empty and disabled.
	disconnectFromAllSignals();
	m_focus.bindTo(nullptr);
	m_global.bindTo(nullptr);
	m_tableModel->setCollection(nullptr);
	if (m_focusGroup)
		m_focusGroup->hide();
	// Open structure and store menus offer nothing more: their entries are switched off and
	// the menus closed (and so released).
	for (QMenu* menu : findChildren<QMenu*>())
	{
		for (QAction* action : menu->actions())
			action->setEnabled(false);
		menu->close();
	}
	setEnabled(false);
}

QMenu* ASCAlgorithmController::showStructureContextMenu(const QPoint& position)
{
	if (!m_algorithm->collection())
		return nullptr;
	AnatomicalStructureCollection& collection = asc();
	const int row = m_table->indexAt(position).row();
	if (row < 0 || row >= collection.numAnatomicalStructures())
		return nullptr;
	// The structures themselves, watched: rows may name others by the time "Remove" runs.
	std::vector<std::shared_ptr<AnatomicalStructureWrapper>> selected;
	for (const QModelIndex& index : m_table->selectionModel()->selectedRows(0))
		if (index.row() < collection.numAnatomicalStructures())
			selected.push_back(std::make_shared<AnatomicalStructureWrapper>(&collection.anatomicalStructure(index.row())));

	auto* menu = new QMenu(m_table);
	// Released after it closed, once the handler of the chosen entry has run.
	connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
	QAction* remove = menu->addAction(QStringLiteral("Remove"));
	remove->setShortcut(QKeySequence());
	connect(remove, &QAction::triggered, this, [this, selected] { removeSelectedStructures(selected); });
	AdditionalFeatures& features = AdditionalFeatures::instance();
	features.populateMenuEntries();
	// A copy: an entry may add entries while the menu is built.
	const std::vector<AdditionalFeatures::MenuEntry> entries = features.menuEntries();
	for (const AdditionalFeatures::MenuEntry& entry : entries)
		entry(menu, collection.anatomicalStructure(row), collection, mainWindow());
	menu->popup(m_table->viewport()->mapToGlobal(position));
	return menu;
}

void ASCAlgorithmController::removeSelectedStructures(const std::vector<std::shared_ptr<AnatomicalStructureWrapper>>& structures)
{
	if (!m_algorithm->collection())
		return;
	AnatomicalStructureCollection& collection = asc();
	std::vector<AnatomicalStructure*> noted;
	for (const auto& structure : structures)
		if (structure->isValid() && collection.anatomicalStructureIndex(structure->wrapped()) >= 0)
			noted.push_back(structure->wrapped());
	if (noted.empty())
		return;
	// No table may read a store that is about to go.
	m_focus.bindTo(nullptr);
	// A receiver of a removal may delete the collection, and the host then closes the browser:
	// the removal ends there.
	const QPointer<QWidget> alive(this);
	const AnatomicalStructureWrapper collectionWatch(&collection);
	for (AnatomicalStructure* structure : noted)
	{
		collection.takeAnatomicalStructure(structure).reset();
		if (!alive || !collectionWatch.isValid())
			return;
	}
	Selection selection = collection.selection();
	const int count = collection.numAnatomicalStructures();
	if (selection.focus() >= count)
	{
		selection.setFocus(count - 1);
		collection.setSelection(selection);
	}
	m_tableModel->reset();
	selectFocusRow();
	updateFocusGroup();
}

void ASCAlgorithmController::structuresAddedOrRemoved()
{
	m_tableModel->reset();
	selectFocusRow();
	showFocusedStructure();
	updateFocusGroup();
}

void ASCAlgorithmController::createCollectionTableModels()
{
	AnatomicalStructureCollection* collection = &asc();
	m_global.forEach([&](auto& slot) {
		makeCollectionModel(slot, display(), collection);
	});
}

void ASCAlgorithmController::createFocusTableModels()
{
	AnatomicalStructureCollection* collection = &asc();
	m_focus.forEach([&](auto& slot) { makeModel(slot, display(), nullptr, collection, this); });
}

void ASCAlgorithmController::showFocusedStructure()
{
	if (m_focusMatrixWatch)
		m_focusMatrixWatch->disconnect();
	m_focusMatrixWatch.reset();
	const int focus = validFocus();
	if (focus < 0)
	{
		// The focused structure may be gone: no table may keep reading its stores.
		m_focus.bindTo(nullptr);
		return;
	}
	AnatomicalStructure& structure = asc().anatomicalStructure(focus);
	m_focus.bindTo(&structure);
	if (m_focusOrientation)
	{
		m_focusOrientation->setMatrixSilent(structure.matrixToWorld());
		m_focusOrientation->setResetMatrix(structure.matrixToWorld());
		// A structure moved elsewhere is shown where it is: an edit of one value starts from
		// its present pose, not from the one it had when it was focused.
		m_focusMatrixWatch = structure.signalMatrixChanged.connect(this, [this, &structure] {
			m_focusOrientation->setMatrixSilent(structure.matrixToWorld());
		});
	}
}

void ASCAlgorithmController::updateFocusGroup()
{
	if (!m_focusGroup)
		return;
	const int focus = validFocus();
	if (focus < 0)
	{
		m_focusGroup->hide();
		return;
	}
	const QString title = QStringLiteral("Focus structure: %1 of %2, Name: %3")
							  .arg(focus + 1)
							  .arg(asc().numAnatomicalStructures())
							  .arg(QString::fromStdString(asc().anatomicalStructure(focus).describe()));
	m_focusGroup->setTitle(QtHelpers::escapeMnemonics(title));
	m_focusGroup->show();
}

void ASCAlgorithmController::selectFocusRow()
{
	if (!m_table)
		return;
	const int focus = validFocus();
	// A focus row that is selected already keeps the rows selected with it, so that several
	// structures can be selected (and removed) together.
	if (focus < 0 || m_table->selectionModel()->isRowSelected(focus, QModelIndex()))
		return;
	m_table->selectRow(focus);
}

void ASCAlgorithmController::onStructureSelectionChanged(const QItemSelection& selected, const QItemSelection&)
{
	const QModelIndexList indexes = selected.indexes();
	if (indexes.isEmpty())
		return;
	const int row = indexes.front().row();
	if (!m_algorithm->collection() || row < 0 || row >= asc().numAnatomicalStructures())
		return;
	Selection selection = asc().selection();
	selection.setFocus(row);
	// A receiver of the focus change may delete the collection, and the host then closes the
	// browser while the table is still handling the click.
	const QPointer<QWidget> alive(this);
	{
		const QtHelpers::EditScope edit(m_table);
		asc().setSelection(selection);
	}
	if (alive)
		redraw();
}

template <typename T>
void ASCAlgorithmController::addStoreTableTab(QTabWidget* tabs, const std::string& title, internal::KeyValueStoreTableModel<T>* model)
{
	auto* view = new QTableView;
	view->setSelectionBehavior(QAbstractItemView::SelectRows);
	view->setContextMenuPolicy(Qt::CustomContextMenu);
	view->setModel(model);
	view->horizontalHeader()->setStretchLastSection(true);
	view->setItemDelegateForColumn(0, new internal::KeyItemDelegate(view));
	view->setItemDelegateForColumn(2, new internal::VisibilityDelegate(2, view));
	// Keys (at least 200 pixels) and values as wide as they are whenever the rows are read anew:
	// the table scrolls rather than cut them off, and a user may still resize them.
	const auto fitColumns = [view] {
		view->resizeColumnToContents(0);
		view->setColumnWidth(0, std::max(view->columnWidth(0), 200));
		view->resizeColumnToContents(1);
	};
	fitColumns();
	connect(model, &QAbstractItemModel::modelReset, view, fitColumns);
	connect(model, &QAbstractItemModel::dataChanged, view, fitColumns);
	view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
	view->verticalHeader()->hide();
	view->setSelectionMode(QAbstractItemView::ExtendedSelection);
	connect(view, &QWidget::customContextMenuRequested, this, [this, view, model](const QPoint& position) {
		// The transfers go to the main window's data and annotation models; without a main window
		// the menus offer none.
		if (!model->store())
			return;
		MainWindowBase* window = mainWindow();
		internal::showKeyValueStoreContextMenu(
			model, position, view, window ? &window->dataModel() : nullptr, window ? &window->annotationModel() : nullptr);
	});
	tabs->addTab(view, QString::fromStdString(title));
}

void ASCAlgorithmController::addStoreTabs(QTabWidget* tabs, StoreTableModelSet& models)
{
	addStoreTableTab(tabs, "Meshes", models.meshes.get());
	addStoreTableTab(tabs, "Point clouds", models.pointclouds.get());
	addStoreTableTab(tabs, "Keypoints", models.keypoints.get());
	addStoreTableTab(tabs, "Splines", models.splines.get());
	addStoreTableTab(tabs, "Images", models.images.get());
	addStoreTableTab(tabs, "Planes", models.planes.get());
	addStoreTableTab(tabs, "Graphs", models.graphs.get());
}
}
