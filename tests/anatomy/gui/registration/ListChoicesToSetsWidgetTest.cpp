/*
 * Checks a table widget that sorts row identifiers into named lists by check box, and the custom
 * header that keeps widgets over its sections. Most tests go through the Table fixture: Properties
 * enter by configure or a box is clicked, and written() reads the result back, while a counter
 * records the change signals. The last two tests drive the headered table directly. Tests that
 * replace widgets flush deferred deletions before they look for survivors, since no event loop
 * does it for them.
 */
#include "anatomy/gui/registration/CustomHeaderedTable.h"
#include "anatomy/gui/registration/ListChoicesToSetsWidget.h"
#include "host/core/Properties.h"
#include "tests/support/QtApplication.h"
#include "tests/support/ShownToolTip.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace Kestrion
{
namespace
{
using detail::ListChoicesToSetsWidget;
using Strings = std::vector<std::string>;

// The application has to exist before the widget member is built.
struct WithApplication
{
	WithApplication() { TestSupport::ensureApplication(); }
};

// A base class is constructed before the members of the derived one, so inheriting puts the
// application in place ahead of widget. As a member declared after widget it would come too late.
struct Table : WithApplication
{
	explicit Table(Strings choices = {"selected", "not_selected"})
		: widget(std::move(choices))
	{
		widget.setRows({"spine", "pelvis", "femur"}, {"Spine", "Pelvis", "Femur"});
		// Connected after setRows, so filling the table cannot count as a change and each test
		// starts from 0.
		widget.signalParametersChanged.connect([this] { ++changes; });
	}
	Properties written() const
	{
		Properties p;
		widget.configuration(&p);
		return p;
	}
	// A missing key fails the test but still returns an empty list. Comparing the result with
	// Strings{} therefore demands a list that was written and is empty, not one left out.
	Strings list(const Properties& p, const std::string& key) const
	{
		Strings out;
		EXPECT_TRUE(p.param(key, out)) << key;
		return out;
	}
	// The row must exist and still have its box: the pointer is not checked here.
	bool checked(int row) const { return widget.rows()[std::size_t(row)].checkBox->isChecked(); }

	ListChoicesToSetsWidget widget;
	int changes = 0;
};

TEST(ListChoicesToSetsWidget, RowsShowTextAndIdentifierAndPassTheModelTester)
{
	Table t;
	// The tester stays attached until the test ends, so the setRows call below also runs under it.
	// In Fatal mode an inconsistent model aborts the program.
	QAbstractItemModelTester tester(t.widget.table()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
	ASSERT_EQ(t.widget.table()->rowCount(), 3);
	EXPECT_EQ(t.widget.table()->item(1, 0)->text(), "Pelvis");
	EXPECT_EQ(t.widget.table()->item(1, 0)->toolTip(), "pelvis");
	t.widget.setRows({"a"}, {"A"});
	EXPECT_EQ(t.widget.table()->rowCount(), 1);
	EXPECT_EQ(t.widget.rows().size(), 1u);
}


// Identifiers come from files: one that looks like markup is shown as it is, never as an image or a link.
TEST(ListChoicesToSetsWidget, IdentifiersThatLookLikeMarkupShowAsTheyAre)
{
	Table t;
	const Strings identifiers = {"<img src=\"file:///etc/hostname\">", "<a href=\"https://example.com\">spine</a>", "&lt;b&gt;", "a & b", "x<b>y"};
	// No texts are given for these rows; the check concerns the tooltips, which come from the
	// identifiers.
	t.widget.setRows(identifiers, {});
	for (std::size_t row = 0; row < identifiers.size(); ++row)
		EXPECT_EQ(TestSupport::shownToolTip(t.widget.table()->item(int(row), 0)->toolTip()), QString::fromStdString(identifiers[row]));
}
TEST(ListChoicesToSetsWidget, ConfigureSplitsRowsAndDefaultsTheRest)
{
	struct Case
	{
		const char* name;
		bool def;
		Strings selected, notSelected;
		std::vector<bool> expected;
	};
	// Expected values follow the row order spine, pelvis, femur. In the third case "skull" matches
	// no row, pelvis is listed as not selected, and the other two take the default: true, false,
	// true.
	const Case cases[] = {
		{"default true, empty lists", true, {}, {}, {true, true, true}},
		{"listed rows win over the default", false, {"femur"}, {"spine"}, {false, false, true}},
		{"unknown identifiers ignored", true, {"skull"}, {"pelvis"}, {true, false, true}},
		{"listed under both ends unchecked", true, {"spine"}, {"spine"}, {false, true, true}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// A new table for each case keeps boxes set by one case from showing up in the next.
		Table t;
		Properties p;
		p.setParam("default", c.def);
		p.setParam("selected", c.selected);
		p.setParam("not_selected", c.notSelected);
		t.widget.configure(&p);
		for (int r = 0; r < 3; ++r)
			EXPECT_EQ(t.checked(r), c.expected[std::size_t(r)]) << r;
		EXPECT_EQ(t.widget.defaultCheckBox()->isChecked(), c.def);
		EXPECT_EQ(t.changes, 0) << "configure emits nothing";
	}
}

TEST(ListChoicesToSetsWidget, ConfigurationListsIdentifiersInOrderWithoutUnknownOnes)
{
	Table t;
	Properties in;
	in.setParam("default", true);
	in.setParam("selected", Strings{"skull"});
	t.widget.configure(&in);
	Properties out = t.written();
	// The rows stand as spine, pelvis, femur, but the written list is sorted. "skull" was read in
	// and is not written back.
	EXPECT_EQ(t.list(out, "selected"), (Strings{"femur", "pelvis", "spine"}));
	EXPECT_EQ(t.list(out, "not_selected"), Strings{});
	EXPECT_EQ(out.optionalParam<bool>("default"), true);

	Table absent;
	// A null configuration is accepted and treated like an empty one.
	absent.widget.configure(nullptr);
	EXPECT_FALSE(absent.checked(0)) << "a missing default counts as false";
}

TEST(ListChoicesToSetsWidget, DefaultBoxClickSetsEveryRowAndEmitsOnce)
{
	Table t;
	t.widget.defaultCheckBox()->click();
	// One click changes the default box and three rows, yet counts as one change, not four.
	EXPECT_EQ(t.changes, 1);
	for (int r = 0; r < 3; ++r)
		EXPECT_TRUE(t.checked(r));
	t.widget.defaultCheckBox()->click();
	EXPECT_EQ(t.changes, 2);
	EXPECT_FALSE(t.checked(2));

	t.widget.rows()[1].checkBox->click();
	EXPECT_EQ(t.changes, 3);
	// The second default click cleared the rows, so the single row click leaves pelvis alone in
	// the list.
	EXPECT_EQ(t.list(t.written(), "selected"), Strings{"pelvis"});
}

TEST(ListChoicesToSetsWidget, ALaterRowOfTheSameIdentifierWins)
{
	Table t;
	t.widget.setRows({"spine", "spine"}, {"first", "second"});
	t.widget.rows()[0].checkBox->setChecked(true);
	// Row 0 says selected and row 1, still unchecked, says not selected. The later row decides,
	// and the identifier is written once, not under both lists.
	Properties out = t.written();
	EXPECT_EQ(t.list(out, "selected"), Strings{});
	EXPECT_EQ(t.list(out, "not_selected"), Strings{"spine"});
}

TEST(ListChoicesToSetsWidget, BoxesDeletedWithTheirCellsOrTheHeaderAreReadNoMore)
{
	// The table is open to callers, and it deletes the widgets of cells and of a header it
	// replaces: the widget then neither reads nor writes those boxes, nor hands them out.
	struct Case
	{
		const char* name;
		std::function<void(ListChoicesToSetsWidget&)> remove;
		Strings selected;
		bool rowBoxes, defaultBox;
	};
	const Case cases[] = {
		{"a row's cell replaced", [](ListChoicesToSetsWidget& w) { w.table()->setCellWidget(0, 1, new QWidget); },
			{"femur", "pelvis"}, false, true},
		{"every row removed", [](ListChoicesToSetsWidget& w) { w.table()->setRowCount(0); }, {}, false, true},
		{"the header replaced",
			[](ListChoicesToSetsWidget& w) { w.table()->setHorizontalHeader(new QHeaderView(Qt::Horizontal)); },
			{"femur", "pelvis", "spine"}, true, false},
		{"the default section's widget replaced",
			[](ListChoicesToSetsWidget& w) { w.table()->customHeader()->setSectionWidget(1, new QLabel); },
			{"femur", "pelvis", "spine"}, true, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Table t;
		// With each box checked first, an identifier can be absent from "selected" only because
		// its box is gone. Replacing the cell of spine leaves femur and pelvis.
		for (const auto& row : t.widget.rows())
			row.checkBox->setChecked(true);
		t.widget.defaultCheckBox()->setChecked(true);
		c.remove(t.widget);
		// Widgets released with deleteLater go when this event is delivered, so it is sent here
		// before the pointers are read.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		// rows() keeps its entry even after the table's rows are removed; what becomes null is the
		// box pointer inside it.
		EXPECT_EQ(t.widget.rows()[0].checkBox != nullptr, c.rowBoxes);
		EXPECT_EQ(t.widget.defaultCheckBox() != nullptr, c.defaultBox);
		const Properties out = t.written();
		EXPECT_EQ(t.list(out, "selected"), c.selected);
		EXPECT_EQ(out.hasParam("default"), c.defaultBox);
		Properties in;
		in.setParam("default", false);
		// Configuring must reach the remaining boxes without touching deleted ones. The row check
		// is skipped where rowBoxes is false, because checked() would follow a null pointer when
		// the rows are gone.
		t.widget.configure(&in);
		if (c.rowBoxes)
		{
			EXPECT_FALSE(t.checked(2));
		}
	}
}

TEST(ListChoicesToSetsWidget, ThreeChoicesHaveNoDefaultBoxAndAnEmptyThirdList)
{
	Table t({"a", "b", "c"});
	EXPECT_EQ(t.widget.defaultCheckBox(), nullptr);
	t.widget.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.widget));
	QWidget* placeholder = t.widget.table()->customHeader()->sectionWidget(1);
	ASSERT_NE(placeholder, nullptr);
	EXPECT_TRUE(placeholder->findChildren<QLabel*>().isEmpty());
	Properties out = t.written();
	EXPECT_FALSE(out.hasParam("default"));
	// Untouched rows fall under the second choice, so "b" holds three identifiers, and "c" is
	// still written, as an empty list.
	EXPECT_EQ(t.list(out, "b").size(), 3u);
	EXPECT_EQ(t.list(out, "c"), Strings{});
}

TEST(ListChoicesToSetsWidget, HeaderWidgetsFollowTheirSectionsWithTheirMargins)
{
	Table t;
	t.widget.resize(400, 300);
	t.widget.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.widget));
	detail::CustomTableHeader* header = t.widget.table()->customHeader();
	// Sections that stretch or fit their contents ignore resizeSection; interactive ones obey it.
	header->setSectionResizeMode(QHeaderView::Interactive);
	header->resizeSection(0, 150);
	QWidget* second = header->sectionWidget(1);
	ASSERT_NE(second, nullptr);
	// The widget leaves 2 pixels free on the left and 3 on the right, hence x + 2 and width - 5;
	// the height follows the same pattern.
	EXPECT_EQ(second->geometry().x(), header->sectionViewportPosition(1) + 2);
	EXPECT_EQ(second->geometry().width(), header->sectionSize(1) - 5);
	EXPECT_EQ(second->geometry().y(), 2);
	EXPECT_EQ(second->geometry().height(), header->height() - 5);
	// Narrowing section 0 to 90 moves section 1 to x = 90, so its widget must move to 92 although
	// its own section was not the one resized.
	header->resizeSection(0, 90);
	EXPECT_EQ(second->geometry().x(), 92);
	EXPECT_EQ(header->sectionWidget(0)->geometry().width(), 90 - 5);
}

TEST(ListChoicesToSetsWidget, AReplacedHeaderWidgetGivesWayToItsSuccessor)
{
	// Before and after the header is shown: the new widget is the one over the section, placed
	// there, and the one it replaced, a child of the header, goes.
	for (const bool shownFirst : {false, true})
	{
		SCOPED_TRACE(shownFirst ? "replaced while shown" : "replaced before the show");
		TestSupport::ensureApplication();
		detail::CustomHeaderedTable table;
		table.setColumnCount(2);
		table.resize(400, 300);
		detail::CustomTableHeader* header = table.customHeader();
		// QPointer turns null when the label is deleted, which lets the test see the deletion
		// without touching freed memory.
		QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
		header->setSectionWidget(0, first);
		if (shownFirst)
		{
			table.show();
			ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
		}
		auto* second = new QLabel(QStringLiteral("second"));
		header->setSectionWidget(0, second);
		table.show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		EXPECT_EQ(header->sectionWidget(0), second);
		EXPECT_TRUE(second->isVisible());
		EXPECT_EQ(second->geometry().x(), header->sectionViewportPosition(0) + 2);
		EXPECT_EQ(second->geometry().width(), header->sectionSize(0) - 5);
		EXPECT_TRUE(first.isNull()) << "the replaced widget is still there, visible: " << (first && first->isVisible());
		// Handing in the widget a section already has keeps it.
		header->setSectionWidget(0, second);
		// A deletion posted by mistake would still be pending without this flush, and the checks
		// below would pass.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		EXPECT_EQ(header->sectionWidget(0), second);
		EXPECT_TRUE(second->isVisible());
	}
}

TEST(ListChoicesToSetsWidget, ATableWhoseHeaderIsReplacedLetsTheCustomOneGo)
{
	// The table deletes a header it is given a successor for: scrolling must not reach it.
	TestSupport::ensureApplication();
	detail::CustomHeaderedTable table;
	// Thirty columns in a table 200 pixels wide leave something to scroll, which the maximum check
	// below relies on.
	table.setColumnCount(30);
	table.setRowCount(3);
	table.resize(200, 150);
	table.show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
	const QPointer<detail::CustomTableHeader> custom(table.customHeader());
	table.setHorizontalHeader(new QHeaderView(Qt::Horizontal, &table));
	// No flush comes before this check: the old header has to be gone as soon as
	// setHorizontalHeader returns.
	ASSERT_TRUE(custom.isNull());
	EXPECT_EQ(table.customHeader(), nullptr);
	QScrollBar* bar = table.horizontalScrollBar();
	ASSERT_GT(bar->maximum(), 0);
	bar->setValue(bar->maximum());
	// A moved offset shows that scrolling now drives the new header.
	EXPECT_GT(table.horizontalHeader()->offset(), 0);
}
}
}
