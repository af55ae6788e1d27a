/*
 * Checks the editor for a registration's sequence of methods, where each step has a closable box.
 * The Editor fixture holds one registration shared by widget and test: buttons and fields in the
 * widget change its sequence or its methods, and changes made on the registration have to come
 * back to the list. Rows and boxes may catch up only once events have run, so tests wait briefly
 * after such changes before looking up boxes. Several tests make a change signal destroy or
 * replace what is being edited, and the last ones check layout, title contrast and the pairing of
 * boxes with methods.
 */
#include "anatomy/gui/registration/ListChoicesToSetsWidget.h"
#include "anatomy/gui/registration/RegistrationSequenceWidget.h"
#include "anatomy/registration/ASCRegistration.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <utility>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace Kestrion
{
namespace
{
using detail::RegistrationSequenceWidget;
using Strings = std::vector<std::string>;

// findChildren matches by Qt meta-object, while dynamic_cast tests the real C++ type. The search
// covers nested children but not the widget itself, and the result keeps the order in which Qt
// finds them.
template <typename T>
std::vector<T*> childrenOf(QWidget* widget)
{
	std::vector<T*> out;
	for (QWidget* child : widget->findChildren<QWidget*>())
		if (auto* typed = dynamic_cast<T*>(child))
			out.push_back(typed);
	return out;
}

// As a base of Editor this runs before the members are built, so the application and the methods
// exist when the registration is constructed.
struct MethodsRegistered
{
	MethodsRegistered()
	{
		TestSupport::ensureApplication();
		RegistrationFixtures::registerMethods();
	}
};

/// A registration whose sequence starts as translation then automatic, under its editor.
struct Editor : private MethodsRegistered
{
	Editor()
	{
		moving.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("L1"));
		moving.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("L2"));
		// "L1" occurs twice on purpose: editors with a row per identifier must show two rows for
		// these three structures.
		moving.addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("L1"));
		widget = std::make_unique<RegistrationSequenceWidget>(registration);
		widget->resize(500, 700);
		widget->show();
		// Lets pending events run, so that a test can look up the boxes as soon as the fixture is
		// built.
		QTest::qWait(1);
	}
	Strings sequence() const
	{
		Strings out;
		for (const auto& method : registration.registrationMethodSequence())
			out.push_back(method->identifier());
		return out;
	}
	// A row without an editor gives null, and the cast keeps it null. The cast itself is
	// unchecked, so the delegate's editors must be ExpandableGroupBoxes.
	ExpandableGroupBox* box(int row) const { return static_cast<ExpandableGroupBox*>(widget->delegate()->editorAt(row)); }
	void choose(const char* identifier) { widget->methodChooser()->setCurrentText(identifier); }
	void clearSelection() { widget->listView()->selectionModel()->clearSelection(); }
	// The first action found in the box is the one that closes it. The removal runs later, from
	// the event loop, so the wait is part of closing; without it the sequence would still hold the
	// method.
	void closeBox(int row)
	{
		box(row)->findChildren<QAction*>().front()->trigger();
		QTest::qWait(1);
	}

	GenericASC fixed;
	GenericASC moving;
	ASCRegistration registration{fixed, moving, nullptr, nullptr};
	// Declared last, so it is destroyed first, while the registration it was built on still
	// exists.
	std::unique_ptr<RegistrationSequenceWidget> widget;
};

TEST(RegistrationSequenceWidget, ListsTheFactorysMethodsAndOneTitledBoxPerStepWithTheLastSelected)
{
	Editor e;
	QAbstractItemModelTester tester(e.widget->listView()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
	Strings offered;
	for (int i = 0; i < e.widget->methodChooser()->count(); ++i)
		offered.push_back(e.widget->methodChooser()->itemText(i).toStdString());
	// The chooser must offer the factory's identifiers completely and in the same order.
	EXPECT_EQ(offered, e.registration.registrationMethodFactory().identifiers());
	ASSERT_NE(e.box(0), nullptr);
	ASSERT_NE(e.box(1), nullptr);
	EXPECT_EQ(e.box(0)->title().toStdString(), e.registration.registrationMethodSequence()[0]->name());
	EXPECT_FALSE(e.box(0)->isExpanded());
	EXPECT_EQ(e.widget->selectedRow(), 1);
	// The colour in the style sheet marks the selected box, here the last of two.
	EXPECT_TRUE(e.box(1)->styleSheet().contains("#00a1d4"));
	EXPECT_FALSE(e.box(0)->styleSheet().contains("#00a1d4"));
}

TEST(RegistrationSequenceWidget, InsertButtonsFollowTheSelection)
{
	Editor e;
	e.choose("ICP");
	QTest::mouseClick(e.widget->insertAfterButton(), Qt::LeftButton);
	EXPECT_EQ(e.sequence(), (Strings{"AlignStructuresByTranslation", "PerAnatomyAutomatic", "ICP"}));
	// The last row, 1, was selected, so the new step lands at 2 and takes the selection with it.
	EXPECT_EQ(e.widget->selectedRow(), 2);

	e.widget->listView()->selectionModel()->select(e.widget->listView()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
	e.choose("ModifyBehavior");
	QTest::mouseClick(e.widget->insertBeforeButton(), Qt::LeftButton);
	EXPECT_EQ(e.sequence(), (Strings{"ModifyBehavior", "AlignStructuresByTranslation", "PerAnatomyAutomatic", "ICP"}));
	EXPECT_EQ(e.widget->selectedRow(), 1) << "the selection stays on the method that was selected";
	for (int r = 0; r < 4; ++r)
		ASSERT_NE(e.box(r), nullptr) << r;
	EXPECT_EQ(e.box(0)->title().toStdString(), e.registration.registrationMethodSequence()[0]->name());

	// With steps in the list but none selected there is no place to insert at, so both buttons do
	// nothing. An empty list behaves differently, as the next test shows.
	e.clearSelection();
	QTest::mouseClick(e.widget->insertAfterButton(), Qt::LeftButton);
	QTest::mouseClick(e.widget->insertBeforeButton(), Qt::LeftButton);
	EXPECT_EQ(e.sequence().size(), 4u) << "rows without a selection: nothing inserted";
	// With four steps, -1 and 5 lie beyond either end; insertAt reports false and leaves the
	// sequence alone.
	EXPECT_FALSE(e.widget->insertAt(-1));
	EXPECT_FALSE(e.widget->insertAt(5));
	EXPECT_EQ(e.sequence().size(), 4u);
}

TEST(RegistrationSequenceWidget, EmptyListInsertsAtTheTopWithEitherButton)
{
	for (bool after : {true, false})
	{
		Editor e;
		// An empty list has no selection either, yet both buttons must insert at row 0, or the
		// list could not be started from them.
		e.registration.replaceRegistrationSequence(Strings{}, true);
		QTest::qWait(1);
		EXPECT_EQ(e.widget->listView()->model()->rowCount(), 0);
		e.choose("ICP");
		QTest::mouseClick(after ? e.widget->insertAfterButton() : e.widget->insertBeforeButton(), Qt::LeftButton);
		EXPECT_EQ(e.sequence(), Strings{"ICP"});
		EXPECT_EQ(e.widget->selectedRow(), 0);
	}
}

TEST(RegistrationSequenceWidget, ClosingABoxRemovesItsMethodAndSelectsTheLastRow)
{
	Editor e;
	e.closeBox(1);
	EXPECT_EQ(e.sequence(), Strings{"AlignStructuresByTranslation"});
	EXPECT_EQ(e.widget->selectedRow(), 0);
	QTest::qWait(1);
	EXPECT_TRUE(e.box(0)->styleSheet().contains("#00a1d4"));

	// Two clicks before the removal runs remove the method once.
	auto* close = e.box(0)->findChildren<QAction*>().front();
	// The first trigger leaves the box and its action alive because the removal is deferred, so
	// the second trigger still has a valid target.
	close->trigger();
	close->trigger();
	QTest::qWait(1);
	EXPECT_TRUE(e.sequence().empty());
	// -1 stands for no selection once the last step is gone.
	EXPECT_EQ(e.widget->selectedRow(), -1);
}

TEST(RegistrationSequenceWidget, AMethodChangeElsewhereRebuildsTheList)
{
	Editor e;
	e.registration.p_registrationMethod = ASCRegistration::PointsAndPlanes;
	QTest::qWait(1);
	// Choosing a method replaces the automatic step and keeps the translation before it.
	EXPECT_EQ(e.sequence(), (Strings{"AlignStructuresByTranslation", "PerAnatomyPointsAndPlanes"}));
	EXPECT_EQ(e.box(1)->title().toStdString(), e.registration.registrationMethodSequence()[1]->name());
	EXPECT_EQ(e.widget->selectedRow(), 1);

	e.registration.p_registrationMethod = ASCRegistration::Sequence;
	QTest::qWait(1);
	// Switching to Sequence takes the steps as they are; nothing is reset.
	EXPECT_EQ(e.sequence(), (Strings{"AlignStructuresByTranslation", "PerAnatomyPointsAndPlanes"}));
}

TEST(RegistrationSequenceWidget, BehaviourRowEditsItsMethodPerStructureOnceForEachIdentifier)
{
	Editor e;
	e.registration.replaceRegistrationSequence(Strings{"ModifyBehavior"}, true);
	QTest::qWait(1);
	ExpandableGroupBox* box = e.box(0);
	ASSERT_NE(box, nullptr);
	QTest::qWait(1);
	// Plain Qt lookups see these classes as QWidgets: filter by their real type.
	auto tables = childrenOf<detail::ListChoicesToSetsWidget>(box);
	ASSERT_EQ(tables.size(), 2u);
	const auto& rows = tables[0]->rows();
	// Three structures but two distinct identifiers: the second "L1" adds no row.
	ASSERT_EQ(rows.size(), 2u);
	EXPECT_EQ(rows[0].identifier, "L1");
	EXPECT_EQ(rows[1].identifier, "L2");
	// The text of a shared row comes from the first structure with that identifier.
	EXPECT_EQ(rows[0].text, e.moving.anatomicalStructure(0).describe());

	// "contribute" comes first: unchecking L2 there excludes it from the registration.
	ASSERT_TRUE(rows[1].checkBox->isChecked()) << "contribute defaults to true";
	rows[1].checkBox->click();
	Properties configuration;
	e.registration.registrationMethodSequence()[0]->configuration(&configuration);
	std::vector<std::string> excluded;
	// Must stop the test when the group is missing, since the next line follows the pointer.
	ASSERT_NE(configuration.subProperties("contribute"), nullptr);
	EXPECT_TRUE(configuration.subProperties("contribute")->param("not_selected", excluded));
	EXPECT_EQ(excluded, Strings{"L2"});
	// Running the step writes the choice onto the moving structures as an attribute, which shows
	// that the edit reached the method and not merely the box.
	e.registration.registrationMethodSequence()[0]->computeRegistration(e.fixed, e.moving);
	EXPECT_EQ(e.moving.anatomicalStructure(1).attributes().optionalParam<bool>("_contributesToRegistration"), false);
	EXPECT_EQ(e.moving.anatomicalStructure(0).attributes().optionalParam<bool>("_contributesToRegistration"), true);
}

TEST(RegistrationSequenceWidget, AMethodChangedInPlaceIsShownSoThatTheNextEditKeepsTheChange)
{
	Editor e;
	// The identifiers setting makes a behaviour step, then changes it in place on each later
	// setting; the step's editor must show each change before the user edits the step.
	e.registration.p_identifiers = std::optional<Strings>(Strings{"L1"});
	QTest::qWait(1);
	ASSERT_EQ(e.sequence().front(), "ModifyBehavior");
	// Reads the method itself on each call, so the boxes and the method can be compared
	// independently.
	const auto contributing = [&] {
		Properties configuration;
		e.registration.registrationMethodSequence()[0]->configuration(&configuration);
		Strings selected;
		configuration.subProperties("contribute")->param("selected", selected);
		return selected;
	};
	// These pointers are used again after the next setting, so the step's editor has to be updated
	// in place rather than rebuilt.
	auto tables = childrenOf<detail::ListChoicesToSetsWidget>(e.box(0));
	ASSERT_EQ(tables.size(), 2u);
	EXPECT_TRUE(tables[0]->rows()[0].checkBox->isChecked());
	EXPECT_FALSE(tables[0]->rows()[1].checkBox->isChecked());
	e.registration.p_identifiers = std::optional<Strings>(Strings{"L2"});
	QTest::qWait(1);
	// The new setting replaces the earlier one: L1 is dropped, not joined by L2.
	ASSERT_EQ(contributing(), Strings{"L2"});
	EXPECT_FALSE(tables[0]->rows()[0].checkBox->isChecked());
	EXPECT_TRUE(tables[0]->rows()[1].checkBox->isChecked());

	// Freezing a structure leaves the contributing ones as they were set.
	tables[1]->rows()[0].checkBox->click();
	// This would fail if an edit in the second table wrote back boxes of the first that still
	// showed L1.
	EXPECT_EQ(contributing(), Strings{"L2"});
}

TEST(RegistrationSequenceWidget, EditingAParameterConfiguresTheMethodInPlace)
{
	Editor e;
	e.registration.replaceRegistrationSequence(Strings{"ICP"}, true);
	QTest::qWait(1);
	// The reference stays good only while the sequence is not replaced. Reading the result through
	// it proves that the same method object was configured.
	ASCRegistrationMethod& icp = *e.registration.registrationMethodSequence()[0];
	Properties before;
	icp.configuration(&before);
	auto found = childrenOf<PropertiesWidget>(e.box(0));
	ASSERT_EQ(found.size(), 1u);
	PropertiesWidget* properties = found.front();
	// Change the first real number (no enumeration or count) the method shows, through its
	// editor: a spin box where the number has bounds, a line of text otherwise.
	for (const std::string& key : before.paramNames())
	{
		QWidget* editor = properties->editor(key);
		double was = 0;
		// The tests run from left to right: a missing editor ends them before anything is read,
		// and param fills was last.
		if (!editor || before.paramType(key) != 0 || !before.param(key, was))
			continue;
		double now = was + 1;
		if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor))
		{
			// Steps down when one more would pass the upper bound, so the spin box does not clamp
			// the value. With a maximum of 10 and a value of 10, 11 is too much and 9 is set.
			now = was + 1 <= spin->maximum() ? was + 1 : was - 1;
			spin->setValue(now);
		}
		else if (auto* line = qobject_cast<QLineEdit*>(editor))
		{
			line->setText(QString::number(now));
			// setText does not emit editingFinished, so the end of the edit is signalled by hand.
			emit line->editingFinished();
		}
		else
			continue;
		Properties after;
		icp.configuration(&after);
		// Falling back to the old value makes a missing parameter fail as well, because now
		// differs from was.
		EXPECT_DOUBLE_EQ(after.optionalParam<double>(key).value_or(was), now) << key;
		// One edited number is enough; the failure below is reached only when no parameter
		// qualified.
		return;
	}
	ADD_FAILURE() << "ICP shows no real number to edit";
}

TEST(RegistrationSequenceWidget, AnEditWhoseChangeDeletesTheEditorEndsThere)
{
	Editor e;
	e.registration.replaceRegistrationSequence(Strings{"ICP"}, true);
	QTest::qWait(1);
	ASCRegistrationMethod& icp = *e.registration.registrationMethodSequence()[0];
	Properties before;
	icp.configuration(&before);
	PropertiesWidget* properties = childrenOf<PropertiesWidget>(e.box(0)).front();
	QLineEdit* line = nullptr;
	std::string key;
	for (const std::string& name : before.paramNames())
		if ((line = qobject_cast<QLineEdit*>(properties->editor(name))))
		{
			key = name;
			break;
		}
	ASSERT_NE(line, nullptr) << "ICP shows no parameter as a line of text";
	bool armed = true;
	// Destroys the whole widget from within the edit that its own field started. exchange makes
	// the receiver act once, even if the signal comes again.
	icp.signalParametersChanged.connect([&] {
		if (std::exchange(armed, false))
			e.widget.reset();
	});
	line->setText(line->text() + "1");
	emit line->editingFinished();
	// A cleared flag proves that the signal was emitted; otherwise the test could pass without the
	// deletion ever happening.
	EXPECT_FALSE(armed);
	EXPECT_EQ(e.widget, nullptr);
	// Delivers deletions still pending while the fixture is alive, so trouble from them shows in
	// this test.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(RegistrationSequenceWidget, AnEditWhoseChangeReplacesTheSequenceEndsThere)
{
	// A receiver of the method's change replaces the registration's sequence: the edited method
	// is gone when its change returns, and the list shows the new sequence.
	Editor e;
	e.registration.replaceRegistrationSequence(Strings{"ICP"}, true);
	QTest::qWait(1);
	ASCRegistrationMethod& icp = *e.registration.registrationMethodSequence()[0];
	PropertiesWidget* properties = childrenOf<PropertiesWidget>(e.box(0)).front();
	auto* field = qobject_cast<QLineEdit*>(properties->editor("maxIterations"));
	ASSERT_NE(field, nullptr);
	bool armed = true;
	// The receiver removes the very method whose signal is running. From then on icp refers to a
	// deleted object, so the checks below go through the registration instead.
	icp.signalParametersChanged.connect([&] {
		if (std::exchange(armed, false))
			e.registration.replaceRegistrationSequence(Strings{"AlignStructuresByTranslation"}, true);
	});
	field->setText(QStringLiteral("20"));
	emit field->editingFinished();
	EXPECT_FALSE(armed);
	QTest::qWait(1);
	EXPECT_EQ(e.sequence(), Strings{"AlignStructuresByTranslation"});
	ASSERT_NE(e.box(0), nullptr);
	EXPECT_EQ(e.box(0)->title(), QString::fromStdString(e.registration.registrationMethodSequence()[0]->name()));
}

TEST(RegistrationSequenceWidget, AValueTheMethodRefusesIsNotLeftOnShow)
{
	Editor e;
	e.registration.replaceRegistrationSequence(Strings{"ICP"}, true);
	QTest::qWait(1);
	ASCRegistrationMethod& icp = *e.registration.registrationMethodSequence()[0];
	auto found = childrenOf<PropertiesWidget>(e.box(0));
	ASSERT_EQ(found.size(), 1u);
	PropertiesWidget* properties = found.front();
	// Gives the method's own value as text, or an empty string when the parameter is missing.
	const auto held = [&icp](const std::string& key) {
		Properties configuration;
		icp.configuration(&configuration);
		return QString::fromStdString(configuration.paramText(key).value_or(std::string()));
	};
	// Out of range: the method keeps its value, and the field shows it again. In range: taken.
	const struct
	{
		const char* key;
		const char* typed;
		bool taken;
	} cases[] = {{"minObjectInterdependence", "5", false}, {"maxIterations", "0", false}, {"minObjectInterdependence", "0.5", true},
		{"maxIterations", "20", true}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(std::string(c.key) + " = " + c.typed);
		auto* field = qobject_cast<QLineEdit*>(properties->editor(c.key));
		ASSERT_NE(field, nullptr);
		// Taken before typing, as this is what a refused value has to fall back to.
		const QString before = held(c.key);
		field->setText(QString::fromLatin1(c.typed));
		emit field->editingFinished();
		EXPECT_EQ(held(c.key), c.taken ? QString::fromLatin1(c.typed) : before);
		// Holds in both cases: whatever the method ended up with is what the field must show.
		EXPECT_EQ(field->text(), held(c.key));
	}
}
}
}

namespace Kestrion
{
namespace
{
/// The title text colour a box's title button gets from its style, and the background behind it.
std::pair<QColor, QColor> titleColours(ExpandableGroupBox& box)
{
	QToolButton* title = nullptr;
	for (QToolButton* button : box.findChildren<QToolButton*>())
		if (button->property("ExpandableGroupBoxButton").toBool())
			title = button;
	if (!title)
		return {};
	// Style sheet colours reach the palette when the widget is polished, which may not have
	// happened before it is first painted.
	title->ensurePolished();
	return {title->palette().color(QPalette::ButtonText), box.palette().color(QPalette::Window)};
}

// The order of the arguments does not matter. Black on white gives (1 + 0.05) / (0 + 0.05) = 21,
// and equal colours give 1.
double contrast(const QColor& a, const QColor& b)
{
	const auto luminance = [](const QColor& c) { return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF(); };
	const double la = luminance(a), lb = luminance(b);
	return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
}

TEST(RegistrationSequenceWidget, BoxesStackWithoutOverlapAndEveryTitleIsReadable)
{
	// Right after opening, before anything else happened.
	Editor e;
	QListView* list = e.widget->listView();
	// Lets the first row start at 0, since its top must be greater than this.
	int previousBottom = -1;
	for (int row = 0; row < 2; ++row)
	{
		SCOPED_TRACE(row);
		ASSERT_NE(e.box(row), nullptr);
		const QRect rect = list->visualRect(list->model()->index(row, 0));
		EXPECT_GE(rect.height(), e.box(row)->sizeHint().height());
		// QRect::bottom is the last pixel inside the rectangle, so touching rows pass: one
		// covering 0 to 29 may be followed by one starting at 30.
		EXPECT_GT(rect.top(), previousBottom);
		previousBottom = rect.bottom();
		if (row == e.widget->selectedRow())
			continue;  // the selected title has its own colour
		const auto [text, background] = titleColours(*e.box(row));
		EXPECT_GE(contrast(text, background), 3.0) << text.name().toStdString() << " on " << background.name().toStdString();
	}
}

TEST(RegistrationSequenceWidget, RemovingAMiddleRowKeepsEachBoxWithItsMethod)
{
	Editor e;
	e.registration.replaceRegistrationSequence({"AlignStructuresByTranslation", "ICP", "PerAnatomyAutomatic"}, true);
	QTest::qWait(1);
	// Kept to compare identity: the boxes that remain must be the same objects, not new ones with
	// the same title.
	ExpandableGroupBox* first = e.box(0);
	ExpandableGroupBox* last = e.box(2);
	e.closeBox(1);
	ASSERT_EQ(e.sequence(), (Strings{"AlignStructuresByTranslation", "PerAnatomyAutomatic"}));
	EXPECT_EQ(e.box(0), first);
	EXPECT_EQ(e.box(1), last);
	// The row count shrank, so the old last slot must not go on handing out the box that moved up
	// to row 1.
	EXPECT_EQ(e.box(2), nullptr);
	EXPECT_EQ(e.box(1)->title().toStdString(), e.registration.registrationMethodSequence()[1]->name());
	// A later insertion lands in the right slot too.
	e.widget->listView()->selectionModel()->select(e.widget->listView()->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
	e.choose("ICP");
	ASSERT_TRUE(e.widget->insertAt(1));
	EXPECT_EQ(e.box(0), first);
	// The insertion pushes this box back from row 1 to row 2, still the same object.
	EXPECT_EQ(e.box(2), last);
	EXPECT_EQ(e.box(1)->title().toStdString(), e.registration.registrationMethodSequence()[1]->name());
}
}
