/*
 * Shows a registration's method sequence as a list of foldable editors and lets the user insert,
 * remove and configure methods. The model reads its row count live from the registration, while
 * the delegate keeps a parallel vector of editor boxes whose index has to match the model row.
 * Inserting and removing pass through the model without notifying the registration's listeners, so
 * the widget adjusts slots and layout itself; a sequence change announced by the registration
 * leads to `rebuild`. Parameter edits run from the editor into the method and, where the method
 * took other values, back into the editor.
 */
#include "anatomy/gui/registration/RegistrationSequenceWidget.h"

#include "anatomy/gui/registration/ListChoicesToSetsWidget.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/ModifyBehavior.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Properties.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace Kestrion::detail
{
namespace
{
// Both sheets are set on a whole box and reach its buttons through their dynamic property.
const char* const SelectedBoxStyle = "*[ExpandableGroupBoxButton=\"true\"]{ color: #00a1d4; }";
// The text colour of the palette: a fixed white was unreadable on a light background.
const char* const UnselectedBoxStyle = "*[ExpandableGroupBoxButton=\"true\"] { color: palette(window-text); }";

// Compares addresses and never dereferences `method`, so it can be asked about a method that has
// already left the sequence.
bool inSequence(const ASCRegistration& registration, const ASCRegistrationMethod* method)
{
	const auto& sequence = registration.registrationMethodSequence();
	return std::any_of(sequence.begin(), sequence.end(), [method](const auto& m) { return m.get() == method; });
}

/// Whether both trees hold the same parameters with the same values, block by block; defaults,
/// types and attributes aside.
bool sameValues(const Properties& a, const Properties& b)
{
	// Parameter names are sorted first, so their order does not matter: a=1, b=2 equals b=2, a=1.
	// Sub-blocks are compared by position, so the same blocks in another order count as different.
	std::vector<std::string> names = a.paramNames();
	std::vector<std::string> others = b.paramNames();
	std::sort(names.begin(), names.end());
	std::sort(others.begin(), others.end());
	if (names != others)
		return false;
	// Values are compared as text, so "1" and "1.0" differ.
	for (const std::string& name : names)
		if (a.paramText(name) != b.paramText(name))
			return false;
	const std::vector<const Properties*> blocks = a.subPropertiesAll();
	const std::vector<const Properties*> otherBlocks = b.subPropertiesAll();
	if (blocks.size() != otherBlocks.size())
		return false;
	for (std::size_t i = 0; i < blocks.size(); ++i)
		if (blocks[i]->name() != otherBlocks[i]->name() || !sameValues(*blocks[i], *otherBlocks[i]))
			return false;
	return true;
}

/// The per-structure settings of the behaviour method as check-box tables, one row per
/// identifier of the moving collection (first structure's text for repeated identifiers).
void addPerStructureTables(ASCRegistration& registration, PropertiesWidget& properties)
{
	std::vector<std::string> identifiers, texts;
	std::set<std::string> seen;
	const AnatomicalStructureCollection& moving = registration.moving();
	for (int i = 0; i < moving.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = moving.anatomicalStructure(i);
		// `insert` reports false for an identifier seen before, which keeps the two lists free of
		// repeats and equal in length.
		if (!seen.insert(structure.identifier()).second)
			continue;
		identifiers.push_back(structure.identifier());
		texts.push_back(structure.describe());
	}
	for (const char* key : {"contribute", "frozen"})
	{
		auto* table = new ListChoicesToSetsWidget({"selected", "not_selected"});
		table->setRows(identifiers, texts);
		properties.setCustomWidget(key, table, table);
	}
}
}

RegistrationSequenceModel::RegistrationSequenceModel(ASCRegistration& registration, QObject* parent)
	: QAbstractListModel(parent)
	, m_registration(registration)
{
}

int RegistrationSequenceModel::rowCount(const QModelIndex& parent) const
{
	// A list has no children: a valid parent means a row is asking, and it has none.
	return parent.isValid() ? 0 : int(m_registration.registrationMethodSequence().size());
}

QVariant RegistrationSequenceModel::data(const QModelIndex&, int) const
{
	return {};
}

bool RegistrationSequenceModel::insertMethod(const std::string& identifier, int row)
{
	// `row` equal to the row count is allowed and appends.
	if (row < 0 || row > rowCount())
		return false;
	// `rowCount` reads the sequence itself, so the view has to be told before the sequence grows
	// and again after it has.
	beginInsertRows(QModelIndex(), row, row);
	const bool ok = m_registration.insertIntoRegistrationSequence(row, identifier, false);
	endInsertRows();
	return ok;
}

bool RegistrationSequenceModel::removeMethod(int row)
{
	// A stale row (a second close of the same box) must not reach the registration.
	if (row < 0 || row >= rowCount())
		return false;
	// The view releases the row's editor in the course of the removal, which reaches
	// `destroyEditor` and drops the matching slot.
	beginRemoveRows(QModelIndex(), row, row);
	m_registration.removeFromRegistrationSequence(row, false);
	endRemoveRows();
	return true;
}

void RegistrationSequenceModel::resetModel()
{
	beginResetModel();
	endResetModel();
}

PropertiesWidgetHolder::PropertiesWidgetHolder(PropertiesWidget* properties, QWidget* parent)
	: QWidget(parent)
	, m_properties(properties)
{
	auto* layout = new QVBoxLayout(this);
	layout->addWidget(properties);
	properties->installEventFilter(this);
}

bool PropertiesWidgetHolder::eventFilter(QObject* watched, QEvent* event)
{
	// Qt sends this event when the editor's layout has become invalid, for instance after rows
	// were added or hidden. The event is only observed and still reaches the editor.
	if (event->type() == QEvent::LayoutRequest)
		signalLayoutRequested.emitSignal();
	return QWidget::eventFilter(watched, event);
}

RegistrationSequenceItemDelegate::RegistrationSequenceItemDelegate(ASCRegistration& registration, QListView* view)
	: QStyledItemDelegate(view)
	, m_registration(registration)
{
	// The registration's reference to the moving collection must not be used after this, so
	// `createEditor` checks the flag before it builds the per-structure tables.
	registration.moving().signalDeleted.connect(this, [this](const Data*) { m_movingGone = true; });
}

void RegistrationSequenceItemDelegate::paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const {}

QSize RegistrationSequenceItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
	// The row is as high as its box wants to be, so folding or unfolding has to be followed by
	// `sizeHintChanged`. A row without an editor takes no space.
	QWidget* editor = editorAt(index.row());
	return editor ? editor->sizeHint() : QSize(0, 0);
}

QWidget* RegistrationSequenceItemDelegate::editorAt(int row) const
{
	return row >= 0 && std::size_t(row) < m_editors.size() ? m_editors[std::size_t(row)] : nullptr;
}

void RegistrationSequenceItemDelegate::insertSlot(int row)
{
	if (row < 0)
		return;
	// The insert position must not lie past the end, so missing slots are filled with nulls first.
	// With slots [A, B], inserting at 1 gives [A, null, B]; inserting at 3 gives [A, B, null,
	// null].
	if (std::size_t(row) > m_editors.size())
		m_editors.resize(std::size_t(row));
	m_editors.insert(m_editors.begin() + row, nullptr);
}

void RegistrationSequenceItemDelegate::clearSlots()
{
	m_editors.clear();
}

// Builds the box for a row, or reuses the one in its slot, and ties it to the method now at that
// row. The connections that concern the box are made once, on creation; those that concern the
// method are renewed on each call, since a reused box may get another method.
QWidget* RegistrationSequenceItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
	auto* view = qobject_cast<QListView*>(this->parent());
	const int r = index.row();
	const auto& sequence = m_registration.registrationMethodSequence();
	if (!view || r < 0 || std::size_t(r) >= sequence.size())
		return nullptr;
	if (m_editors.size() < std::size_t(r) + 1)
		m_editors.resize(std::size_t(r) + 1, nullptr);

	ASCRegistrationMethod* method = sequence[std::size_t(r)].get();
	PropertiesWidget* properties = nullptr;
	auto* box = static_cast<ExpandableGroupBox*>(m_editors[std::size_t(r)]);
	if (box)
	{
		properties = static_cast<PropertiesWidgetHolder*>(box->widget())->propertiesWidget();
		properties->layout()->setContentsMargins(0, 0, 0, 0);
	}
	else
	{
		box = new ExpandableGroupBox(parent);
		// Folded before `expansionChanged` is connected, so that creating a box does not select
		// its row.
		box->setExpanded(false);
		properties = new PropertiesWidget;
		auto* holder = new PropertiesWidgetHolder(properties);
		box->setWidget(holder);
		m_editors[std::size_t(r)] = box;
		properties->setStyleSheet("padding-bottom: 0.5em;");

		// The persistent index moves with its row when others are inserted or removed above it; a
		// plain index would soon point at another method.
		const QPersistentModelIndex persistent(index);
		QPointer<ExpandableGroupBox> guard(box);
		auto* self = const_cast<RegistrationSequenceItemDelegate*>(this);
		QObject::connect(box, &ExpandableGroupBox::expansionChanged, self, [self, view, persistent](bool) {
			view->selectionModel()->select(persistent, QItemSelectionModel::ClearAndSelect);
			emit self->sizeHintChanged(persistent);
		});
		holder->signalLayoutRequested.connect(self, [self, persistent] { emit self->sizeHintChanged(persistent); });

		auto* close = new QAction(box->style()->standardIcon(QStyle::SP_TitleBarCloseButton), QStringLiteral("Remove"), box);
		box->addAction(close);
		// Removing the row deletes the box whose button is still handling the click, so the
		// removal waits until control is back in the event loop. The guard turns null if the box
		// is gone by then.
		QObject::connect(close, &QAction::triggered, box, [self, view, guard] {
			if (!guard)
				return;
			// The row is looked up again when the removal runs: rows may have moved meanwhile.
			QTimer::singleShot(0, view, [self, guard] {
				if (!guard)
					return;
				// The position in the slot vector is the model row, which is why the two must stay
				// in step.
				const auto it = std::find(self->m_editors.begin(), self->m_editors.end(), guard.data());
				if (it != self->m_editors.end() && self->removeRequested)
					self->removeRequested(int(it - self->m_editors.begin()));
			});
		});
		// The row is followed by its persistent index: positions are stale until the list is
		// laid out again.
		QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, box,
			[view, box, persistent](const QItemSelection&, const QItemSelection&) {
				const bool selected = persistent.isValid() && view->selectionModel()->isSelected(persistent);
				box->setStyleSheet(selected ? SelectedBoxStyle : UnselectedBoxStyle);
			});
	}

	// The tables are registered before `configure` below hands over the values they have to show.
	if (!m_movingGone && dynamic_cast<ASCRegistrationMethods::ModifyBehavior*>(method))
		addPerStructureTables(m_registration, *properties);

	Properties configuration;
	method->configuration(&configuration);
	properties->setSplitCamelCase(true);
	properties->configure(&configuration);
	auto* self = const_cast<RegistrationSequenceItemDelegate*>(this);
	// A reused box would otherwise keep its former connection: an edit would be handled twice, or
	// for a method no longer in this row.
	QObject::disconnect(properties, &PropertiesWidget::parameterChanged, self, nullptr);
	QObject::connect(properties, &PropertiesWidget::parameterChanged, self, [self, properties, method](const QString&) {
		// The sequence may have been replaced without notice: edit only a method it still holds.
		if (!inSequence(self->m_registration, method))
			return;
		Properties edited;
		properties->configuration(&edited);
		// A receiver of the change may delete the editor, and the host may close the registration
		// with it: the edit ends there.
		const QPointer<QObject> alive(self);
		// The method may announce its change from within `configure`. The flag makes the receiver
		// below ignore that, as it would otherwise reload the editor in the middle of the edit.
		self->m_writing = true;
		method->configure(&edited);
		// After the delegate's deletion even resetting `m_writing` would write to freed memory.
		if (!alive)
			return;
		self->m_writing = false;
		// Or replace the sequence, the edited method with it: the list shows the new one.
		if (!inSequence(self->m_registration, method))
			return;
		// A value the method refused (out of its range, say) or adjusted must not stay on show as
		// if taken: the next run would use another value than the editor shows.
		Properties current;
		method->configuration(&current);
		// If the user enters 500 and the method keeps 100, the trees differ and the editor goes
		// back to 100. When they agree, the editor is left untouched.
		if (!sameValues(current, edited))
		{
			// Blocked so that loading the values cannot come back into this handler as another
			// edit.
			const QSignalBlocker quiet(properties);
			properties->configure(&current);
		}
	});
	// Every edit writes all the editor shows: a method changed elsewhere is shown at once, or
	// the next edit would undo that change.
	auto* holder = static_cast<PropertiesWidgetHolder*>(box->widget());
	// Drops the connection to the method this box showed before.
	holder->disconnectFromAllSignals();
	method->signalParametersChanged.connect(holder, [self, properties, method] {
		if (self->m_writing || !inSequence(self->m_registration, method))
			return;
		Properties current;
		method->configuration(&current);
		const QSignalBlocker quiet(properties);
		properties->configure(&current);
	});

	box->setTitle(QString::fromStdString(method->name()));
	return box;
}

// Erasing the slot moves those below up with their rows: [A, B, C] without row 1 becomes [A, C].
// An invalid index has row -1 and leaves the slots alone.
void RegistrationSequenceItemDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
	const int row = index.row();
	if (row >= 0 && std::size_t(row) < m_editors.size())
		m_editors.erase(m_editors.begin() + row);
	QStyledItemDelegate::destroyEditor(editor, index);
}

RegistrationSequenceWidget::RegistrationSequenceWidget(ASCRegistration& registration, QWidget* parent)
	: QWidget(parent)
	, m_model(new RegistrationSequenceModel(registration, this))
{
	m_view = new QListView;
	m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
	// The view has to be the delegate's parent: `createEditor` finds it through `parent()`.
	m_delegate = new RegistrationSequenceItemDelegate(registration, m_view);
	m_delegate->removeRequested = [this](int row) { removeRow(row); };

	registration.signalRegistrationSequenceChanged.connect(this, [this] { rebuild(); });

	auto* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	auto* group = new QGroupBox(QStringLiteral("Registration sequence"));
	auto* groupLayout = new QVBoxLayout(group);
	groupLayout->setContentsMargins(0, 5, 0, 0);
	group->setStyleSheet(
		"QGroupBox { border: 1px solid gray; border-radius: 3px; margin-top: 1.0em; padding: 0px } "
		"QGroupBox::title { subcontrol-origin: margin; left: 1px; padding: 0 0px; }");

	auto* row = new QWidget;
	auto* rowLayout = new QHBoxLayout(row);
	m_chooser = new QComboBox;
	for (const std::string& identifier : registration.registrationMethodFactory().identifiers())
		m_chooser->addItem(QString::fromStdString(identifier));
	m_after = new QPushButton(QStringLiteral("Insert after"));
	m_before = new QPushButton(QStringLiteral("Insert before"));
	rowLayout->addWidget(m_chooser);
	rowLayout->addWidget(m_after);
	rowLayout->addWidget(m_before);
	groupLayout->addWidget(row);
	connect(m_after, &QPushButton::clicked, this, [this] { insertAfter(); });
	connect(m_before, &QPushButton::clicked, this, [this] { insertBefore(); });
	layout->addWidget(group);

	m_view->setSelectionMode(QAbstractItemView::SingleSelection);
	// The model comes before `openEditors`, since setting it gives the view the selection model
	// that `createEditor` connects to.
	m_view->setModel(m_model);
	m_view->setItemDelegate(m_delegate);
	groupLayout->addWidget(m_view);

	openEditors();
	QTimer::singleShot(0, this, [this] { selectLastRow(); });
}

RegistrationSequenceWidget::~RegistrationSequenceWidget()
{
	// The view and the delegate are destroyed later, by the base class, when the members of this
	// class are already gone. Neither a sequence change nor a close button may call back into it
	// from here on.
	disconnectFromAllSignals();
	m_delegate->removeRequested = nullptr;
}

void RegistrationSequenceWidget::openEditors()
{
	// Opening an editor calls `createEditor`, which fills the row's slot.
	for (int r = 0; r < m_model->rowCount(); ++r)
		m_view->openPersistentEditor(m_model->index(r));
	// The rows were measured before their editors existed: measured again, they stop overlapping.
	for (int r = 0; r < m_model->rowCount(); ++r)
		emit m_delegate->sizeHintChanged(m_model->index(r));
}

int RegistrationSequenceWidget::selectedRow() const
{
	const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
	return selected.isEmpty() ? -1 : selected.front().row();
}

void RegistrationSequenceWidget::selectLastRow()
{
	const int rows = m_model->rowCount();
	if (rows > 0)
		m_view->selectionModel()->select(m_model->index(rows - 1), QItemSelectionModel::ClearAndSelect);
}

bool RegistrationSequenceWidget::insertAt(int row)
{
	const std::string identifier = m_chooser->currentText().toStdString();
	const int before = m_model->rowCount();
	if (row < 0 || row > before)
		return false;
	const bool ok = m_model->insertMethod(identifier, row);
	// A method the factory could not make still takes its row: give it an editor so that it
	// can be seen and removed.
	if (m_model->rowCount() > before)
	{
		// The slot has to be opened first, or `createEditor` would find the box of the method that
		// held this row before and reuse it for the new one.
		m_delegate->insertSlot(row);
		m_view->openPersistentEditor(m_model->index(row));
		emit m_delegate->sizeHintChanged(m_model->index(row));
		m_view->doItemsLayout();
	}
	return ok;
}

// Returns true for an empty list even if the insertion failed, so that the callers do not try
// again.
bool RegistrationSequenceWidget::insertIntoEmptyList()
{
	if (m_model->rowCount() != 0)
		return false;
	if (insertAt(0))
		m_view->selectionModel()->select(m_model->index(0), QItemSelectionModel::ClearAndSelect);
	return true;
}

void RegistrationSequenceWidget::insertAfter()
{
	if (insertIntoEmptyList())
		return;
	const int selected = selectedRow();
	// With row 2 selected the new method becomes row 3 and is selected, so repeated clicks append
	// in order. Without a selection nothing is inserted.
	if (selected >= 0 && insertAt(selected + 1))
		m_view->selectionModel()->select(m_model->index(selected + 1), QItemSelectionModel::ClearAndSelect);
}

void RegistrationSequenceWidget::insertBefore()
{
	if (insertIntoEmptyList())
		return;
	const int selected = selectedRow();
	// The selection stays with its method, which moves down: with row 2 selected, the new method
	// takes row 2 and the selected one becomes row 3.
	if (selected >= 0)
		insertAt(selected);
}

void RegistrationSequenceWidget::removeRow(int row)
{
	if (!m_model->removeMethod(row))
		return;
	// The selection is empty here if the removed row was the selected one; another selected row
	// keeps its selection.
	if (m_view->selectionModel()->selectedIndexes().isEmpty())
		selectLastRow();
	m_view->doItemsLayout();
}

void RegistrationSequenceWidget::rebuild()
{
	// Cleared before the editors are reopened: a box left in its slot would be reused by
	// `createEditor` although the reset made the view give it up.
	m_delegate->clearSlots();
	m_model->resetModel();
	openEditors();
	m_view->doItemsLayout();
	QTimer::singleShot(0, this, [this] { selectLastRow(); });
}
}
