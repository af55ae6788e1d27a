/*
 * Tests a folding group box, a few icon and text helpers, and an editor for 4 by 4 transformation
 * matrices. In the editor, finishing a field's edit reads its text into the matrix, announces a
 * changed matrix through matrixChanged and shows the result in the fields, whereas
 * setMatrixSilent() fills the fields without announcing anything. Input that is refused must leave
 * matrix and fields as they were and stay unannounced. Where only the reading matters the tests
 * emit editingFinished themselves; the deletion test moves the real focus, because what happens
 * during that event is its subject.
 */
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/gui/TransformationMatrixWidget.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtGermanLocale.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace Kestrion
{
namespace
{
TEST(HostWidgets, ExpandableGroupBoxFoldsItsContentAndMarksItsButtons)
{
	TestSupport::ensureApplication();
	ExpandableGroupBox box;
	// A doubled ampersand is how Qt writes a plain one where a single one would mark a keyboard
	// shortcut.
	box.setTitle(QStringLiteral("A && B"));
	auto* content = new QLabel(QStringLiteral("content"));
	box.setWidget(content);
	// The action gets a button next to the title button, which makes the two counted below. The
	// box is the action's parent and deletes it.
	box.addAction(new QAction(QStringLiteral("Close"), &box));
	// isVisible() is true only when the parents are shown as well, so without this the checks on
	// the content would say nothing.
	box.show();
	const QList<QToolButton*> buttons = box.findChildren<QToolButton*>();
	ASSERT_EQ(buttons.size(), 2);
	for (QToolButton* button : buttons)
		EXPECT_TRUE(button->property("ExpandableGroupBoxButton").toBool());
	QSignalSpy changes(&box, &ExpandableGroupBox::expansionChanged);
	box.titleButton()->click();
	EXPECT_FALSE(box.isExpanded());
	EXPECT_FALSE(content->isVisible());
	box.setExpanded(true);
	EXPECT_TRUE(content->isVisible());
	// The click folded the box and setExpanded(true) opened it again; both ways announce the
	// change.
	EXPECT_EQ(changes.count(), 2);
	box.setWidget(new QLabel);  // the previous content goes
}

TEST(HostWidgets, ExpandableGroupBoxForgetsContentDeletedElsewhere)
{
	TestSupport::ensureApplication();
	ExpandableGroupBox box;
	auto* content = new QLabel(QStringLiteral("content"));
	box.setWidget(content);
	box.show();
	delete content;  // a controller that went with its algorithm
	// Nobody tells the box about the deletion, so it has to notice by itself. Folding and
	// unfolding must then work without any content.
	EXPECT_EQ(box.widget(), nullptr);
	box.setExpanded(false);
	box.setExpanded(true);
	auto* next = new QLabel(QStringLiteral("next"));
	box.setWidget(next);
	EXPECT_EQ(box.widget(), next);
	// The box was left expanded, so content set now shows at once.
	EXPECT_TRUE(next->isVisible());
}

TEST(HostWidgets, ExpandableQGroupBoxShowsContentOnlyWhenChecked)
{
	TestSupport::ensureApplication();
	QGroupBox group;
	// Called while the group has neither layout nor children, so a label added later has to be
	// folded as well.
	QtHelpers::makeExpandable(&group);
	auto* layout = new QVBoxLayout(&group);
	auto* label = new QLabel(QStringLiteral("x"));
	layout->addWidget(label);
	group.show();
	// The group starts unchecked, and so with its content hidden.
	EXPECT_FALSE(label->isVisible());
	group.setChecked(true);
	EXPECT_TRUE(label->isVisible());
	group.setChecked(false);
	EXPECT_FALSE(label->isVisible());
}

TEST(HostWidgets, IconsArePaintedAndUnknownNamesGiveNone)
{
	TestSupport::ensureApplication();
	for (const char* name : {"IconDataVisible.png", "IconDataHidden2.png", "IconClose.png"})
	{
		const QIcon icon = QtHelpers::generateMultiSizeIcon(QString::fromLatin1(name));
		EXPECT_FALSE(icon.isNull()) << name;
		// QIcon may return a smaller pixmap than asked for, so the size is checked in addition to
		// the icon being there.
		EXPECT_EQ(icon.pixmap(QSize(36, 36)).size(), QSize(36, 36));
	}
	EXPECT_TRUE(QtHelpers::generateMultiSizeIcon(QStringLiteral("NoSuchIcon.png")).isNull());
	const QString fallback = QStringLiteral("IconClose.png");
	// The second argument names the icon to use when the first name is unknown.
	EXPECT_FALSE(QtHelpers::generateMultiSizeIcon(QStringLiteral("NoSuchIcon.png"), &fallback).isNull());
	// Doubled, the ampersand is shown as such; a single one would vanish and underline the
	// character after it.
	EXPECT_EQ(QtHelpers::escapeMnemonics(QStringLiteral("Lungs & Heart")), "Lungs && Heart");
}

TEST(HostWidgets, MatrixWidgetAnnouncesEditsOnly)
{
	TestSupport::ensureApplication();
	Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
	start(0, 3) = 1.5;
	TransformationMatrixWidget widget(start, nullptr, TransformationMatrixWidget::SecondToFirst, "World", "Data",
		TransformationMatrixWidget::Affine, TransformationMatrixWidget::AllOptions);
	std::vector<Eigen::Matrix4d> edits;
	QObject::connect(&widget, &TransformationMatrixWidget::matrixChanged, [&](const Eigen::Matrix4d& m) { edits.push_back(m); });
	EXPECT_EQ(widget.field(0, 3)->text(), "1.5");

	Eigen::Matrix4d silent = start;
	silent(1, 1) = 2;
	widget.setMatrixSilent(silent);
	EXPECT_EQ(widget.field(1, 1)->text(), "2");
	EXPECT_TRUE(edits.empty());

	widget.field(2, 0)->setText(QStringLiteral("0.25"));
	// setText() does not finish an edit, so the test emits the signal that Return or a loss of
	// focus would cause.
	emit widget.field(2, 0)->editingFinished();
	ASSERT_EQ(edits.size(), 1u);
	EXPECT_DOUBLE_EQ(edits[0](2, 0), 0.25);
	// An edit announces the whole matrix, so the 2 that was set silently comes along with the
	// edited entry.
	EXPECT_DOUBLE_EQ(edits[0](1, 1), 2.0);

	// Not a number: the field shows the matrix again, nothing is announced.
	widget.field(2, 0)->setText(QStringLiteral("abc"));
	emit widget.field(2, 0)->editingFinished();
	EXPECT_EQ(edits.size(), 1u);
	EXPECT_EQ(widget.field(2, 0)->text(), "0.25");

	Eigen::Matrix4d read;
	EXPECT_TRUE(TransformationMatrixWidget::fromText(TransformationMatrixWidget::toText(edits[0]), read));
	EXPECT_TRUE(read.isApprox(edits[0]));
	EXPECT_FALSE(TransformationMatrixWidget::fromText(QStringLiteral("1 2 3"), read));
	// Twelve entries are an accepted count, so this text is refused for its "nan" alone.
	EXPECT_FALSE(TransformationMatrixWidget::fromText(QStringLiteral("1 0 0 nan 0 1 0 0 0 0 1 0"), read));
}

TEST(HostWidgets, APasteThatIsNoAffineMatrixIsRefusedWithItsReasonAndChangesNothing)
{
	TestSupport::ensureApplication();
	Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
	start(0, 3) = 7.0;
	TransformationMatrixWidget widget(start, nullptr, TransformationMatrixWidget::SecondToFirst, "World", "Data",
		TransformationMatrixWidget::Affine, TransformationMatrixWidget::AllOptions);
	int edits = 0;
	QObject::connect(&widget, &TransformationMatrixWidget::matrixChanged, [&] { ++edits; });
	QPushButton* paste = nullptr;
	// The button is looked up by its visible text, so a changed caption ends the test at the
	// assertion below instead of at a null pointer.
	for (QPushButton* button : widget.findChildren<QPushButton*>())
		if (button->text() == "Paste")
			paste = button;
	ASSERT_NE(paste, nullptr);
	// The first two have the right count of numbers and fail on their last row, which has to be 0
	// 0 0 1; the second is not divided by its weight of 2 to make it fit. Split at its commas, the
	// third would read 1 5 0 0, 2 5 0 1, 0 3 5 0, 0 1 4 5: sixteen numbers, but not those that
	// were written.
	const char* const refused[] = {
		"1 0 0 5\n0 1 0 0\n0 0 1 0\n0.5 0 0 1",  // a projective last row
		"2 0 0 10\n0 2 0 0\n0 0 2 0\n0 0 0 2",    // a homogeneous weight: the same as the identity plus 5
		"1,5 0 0 2,5\n0 1 0 3,5\n0 0 1 4,5",       // decimal commas split into sixteen pieces of numbers
		"1 2 3",
		"1 0 0 x 0 1 0 0 0 0 1 0",
	};
	for (const char* text : refused)
	{
		SCOPED_TRACE(text);
		// Each round starts from the same matrix, so a change let through by one text cannot
		// affect the next.
		widget.setMatrixSilent(start);
		edits = 0;
		Eigen::Matrix4d read = Eigen::Matrix4d::Zero();
		EXPECT_FALSE(TransformationMatrixWidget::fromText(QString::fromLatin1(text), read));
		QApplication::clipboard()->setText(QString::fromLatin1(text));
		// Begins after the direct call of fromText(), so the one record expected below has to come
		// from the paste.
		const Log::ScopedCapture capture;
		paste->click();
		EXPECT_EQ(widget.matrix(), start);
		EXPECT_EQ(edits, 0);
		EXPECT_EQ(widget.field(0, 3)->text(), "7");
		const std::vector<Log::Record> records = capture.records();
		EXPECT_EQ(records.size(), 1u);
		// A loop instead of an index, since a failed count above does not end the test and the
		// list might be empty.
		for (const Log::Record& record : records)
		{
			EXPECT_EQ(record.level, Log::Warning);
			// Searching backwards from position 0 can match only at the very start, so this
			// compares the beginning of the message and leaves the reason after it open.
			EXPECT_EQ(record.text.rfind("Cannot paste the matrix: ", 0), 0u) << record.text;
		}
	}
	// An affine matrix, in full or as its upper three rows, is taken as written.
	Eigen::Matrix4d affine = Eigen::Matrix4d::Identity();
	// A scale of 2 and a shear of 0.5, which an affine widget must keep as they are.
	affine.row(0) << 2, 0.5, 0, -3;
	edits = 0;
	QApplication::clipboard()->setText(TransformationMatrixWidget::toText(affine));
	paste->click();
	// Compared exactly, so neither the text nor the way through the fields may round these
	// numbers.
	EXPECT_EQ(widget.matrix(), affine);
	QApplication::clipboard()->setText(QStringLiteral("1 0 0 1; 0 1 0 2; 0 0 1 3"));
	paste->click();
	// The text gave twelve numbers in three rows, with semicolons between them. The 1 at the end
	// of this column comes from the last row, which is filled in as 0 0 0 1.
	EXPECT_EQ(widget.matrix().col(3), Eigen::Vector4d(1, 2, 3, 1));
	// One announcement for each of the two pastes, not one for each field that changed.
	EXPECT_EQ(edits, 2);
}

// Invert takes every invertible placement, however small its scale, and says why it refuses a
// singular one.
TEST(HostWidgets, InvertTakesSmallScalesAndRefusesASingularMatrixWithItsReason)
{
	TestSupport::ensureApplication();
	TransformationMatrixWidget widget(Eigen::Matrix4d::Identity(), nullptr, TransformationMatrixWidget::SecondToFirst, "World",
		"Data", TransformationMatrixWidget::Affine, TransformationMatrixWidget::AllOptions);
	int edits = 0;
	QObject::connect(&widget, &TransformationMatrixWidget::matrixChanged, [&] { ++edits; });
	QPushButton* invert = nullptr;
	for (QPushButton* button : widget.findChildren<QPushButton*>())
		if (button->text() == "Invert")
			invert = button;
	ASSERT_NE(invert, nullptr);
	// The determinant goes with the cube of the scale: 1e-6 gives 1e-18. A fixed limit on the
	// determinant would take such a placement for a singular one.
	for (const double scale : {1e-4, 1e-6, 1.0, 1e4})
	{
		SCOPED_TRACE(scale);
		// Read from right to left: scale first, then turn about the axis, then move.
		Eigen::Affine3d placement = Eigen::Translation3d(5, -2, 1) * Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized())
			* Eigen::Scaling(scale);
		widget.setMatrixSilent(placement.matrix());
		edits = 0;
		const Log::ScopedCapture capture;
		invert->click();
		EXPECT_EQ(edits, 1);
		// Multiplying back needs no expected inverse to be written down; the tolerance allows for
		// rounding.
		EXPECT_TRUE((widget.matrix() * placement.matrix()).isApprox(Eigen::Matrix4d::Identity(), 1e-9));
		EXPECT_TRUE(capture.records().empty());
	}
	Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
	// Removes the z direction, so the determinant is exactly 0 and no inverse exists.
	flat(2, 2) = 0.0;
	flat(0, 3) = 4.0;
	widget.setMatrixSilent(flat);
	edits = 0;
	const Log::ScopedCapture capture;
	invert->click();
	EXPECT_EQ(widget.matrix(), flat);
	EXPECT_EQ(edits, 0);
	EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{"Cannot invert the matrix: it is singular"});
}

TEST(HostWidgets, MatrixFieldsReadADecimalPointAsSuchWhereAPointGroupsThousands)
{
	TestSupport::ensureApplication();
	// Stays in force until the end of the test. The fields then show a decimal comma, while the
	// locale itself uses the point to group thousands.
	const Kestrion::Test::QtGermanLocale german;
	TransformationMatrixWidget widget(Eigen::Matrix4d::Identity(), nullptr, TransformationMatrixWidget::SecondToFirst, "World",
		"Data", TransformationMatrixWidget::Affine, TransformationMatrixWidget::AllOptions);
	// Read with grouping, "1.500" would be 1500 and "0.001" would be 1. A single point is the
	// decimal sign here, so they give 1.5 and 0.001 and come back as "1,5" and "0,001". "1500" is
	// shown without any grouping.
	const struct
	{
		const char* typed;
		double read;
		const char* shown;
	} cases[] = {{"0.001", 0.001, "0,001"}, {"0.125", 0.125, "0,125"}, {"1.500", 1.5, "1,5"}, {"2,25", 2.25, "2,25"},
		{"1500", 1500.0, "1500"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.typed);
		widget.field(0, 3)->setText(QString::fromLatin1(c.typed));
		emit widget.field(0, 3)->editingFinished();
		EXPECT_DOUBLE_EQ(widget.matrix()(0, 3), c.read);
		EXPECT_EQ(widget.field(0, 3)->text(), QString::fromLatin1(c.shown));
	}
	// Grouped thousands are no number here: the field shows the matrix again.
	widget.field(0, 3)->setText(QStringLiteral("12.345,5"));
	emit widget.field(0, 3)->editingFinished();
	// The value left by the last case above, as the same widget serves all rounds.
	EXPECT_DOUBLE_EQ(widget.matrix()(0, 3), 1500.0);
	EXPECT_EQ(widget.field(0, 3)->text(), "1500");
}

TEST(HostWidgets, MatrixFieldsRefuseDigitGroupingOfEveryLocale)
{
	// A comma groups thousands in English and marks decimals in German: "1,000" is 1 in German
	// and no number in English, never 1000; a point is the decimal sign in both.
	TestSupport::ensureApplication();
	const struct
	{
		QLocale locale;
		const char* typed;
		// Empty where the text has to be refused.
		std::optional<double> read;
	} cases[] = {{QLocale(QLocale::German, QLocale::Germany), "1,000", 1.0},
		{QLocale(QLocale::German, QLocale::Germany), "1,000.5", std::nullopt},
		{QLocale(QLocale::German, QLocale::Germany), "1.000,5", std::nullopt},
		{QLocale(QLocale::English, QLocale::UnitedStates), "1,000", std::nullopt},
		{QLocale(QLocale::English, QLocale::UnitedStates), "1,000.5", std::nullopt},
		{QLocale(QLocale::English, QLocale::UnitedStates), "2,5", std::nullopt},
		{QLocale(QLocale::English, QLocale::UnitedStates), "0.125", 0.125}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.locale.name().toStdString() + " " + c.typed);
		// Set before the widget is built, so that each round gets a fresh widget under its own
		// locale.
		const Kestrion::Test::QtDefaultLocale locale(c.locale);
		TransformationMatrixWidget widget(Eigen::Matrix4d::Identity(), nullptr, TransformationMatrixWidget::SecondToFirst, "World",
			"Data", TransformationMatrixWidget::Affine, TransformationMatrixWidget::AllOptions);
		int edits = 0;
		QObject::connect(&widget, &TransformationMatrixWidget::matrixChanged, [&] { ++edits; });
		widget.field(0, 3)->setText(QString::fromLatin1(c.typed));
		emit widget.field(0, 3)->editingFinished();
		// The identity has 0 in this field, so a refused text must leave 0 there.
		EXPECT_DOUBLE_EQ(widget.matrix()(0, 3), c.read.value_or(0.0));
		// One edit where a number was read and differs from the 0 already there: "1,000" in German
		// and "0.125" in English. The refused texts announce nothing.
		EXPECT_EQ(edits, c.read && *c.read != 0.0 ? 1 : 0);
		if (!c.read)
		{
			EXPECT_EQ(widget.field(0, 3)->text(), "0") << "the field shows the matrix again";
		}
	}
}

TEST(HostWidgets, AMatrixWidgetDeletedByAReceiverOfItsEditTouchesNothingAfter)
{
	TestSupport::ensureApplication();
	auto* widget = new TransformationMatrixWidget(Eigen::Matrix4d::Identity(), nullptr, TransformationMatrixWidget::SecondToFirst,
		"World", "Data", TransformationMatrixWidget::Affine, TransformationMatrixWidget::AllOptions);
	QPointer<QWidget> alive(widget);
	Eigen::Matrix4d heard = Eigen::Matrix4d::Zero();
	QObject::connect(widget, &TransformationMatrixWidget::matrixChanged, [&heard, widget](const Eigen::Matrix4d& m) {
		// The matrix comes by reference and may belong to the widget, so it is copied before the
		// widget is deleted.
		heard = m;
		delete widget;
	});
	// The edit finishes as the user leaves the field for another window.
	QLineEdit elsewhere;
	elsewhere.show();
	widget->show();
	QApplication::setActiveWindow(widget);
	QLineEdit* field = widget->field(1, 3);
	field->setFocus();
	// Without the focus in this field the change of window below would finish no edit.
	ASSERT_EQ(QApplication::focusWidget(), field);
	field->selectAll();
	QTest::keyClicks(field, "4");
	// Takes the focus from the field, which finishes the edit and emits matrixChanged. The
	// receiver then deletes the widget while the field is still handling the event.
	QApplication::setActiveWindow(&elsewhere);
	EXPECT_TRUE(alive.isNull());
	EXPECT_DOUBLE_EQ(heard(1, 3), 4.0);
	// Destroys what was handed to deleteLater() in the meantime, as the test runs no event loop.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(HostWidgets, LeavingAFieldUnchangedKeepsTheMatrixItShowsRounded)
{
	TestSupport::ensureApplication();
	// A rotation about z and a translation, neither shown in full by six digits.
	Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
	start.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	// With six digits 12.3456789 shows as 12.3457. Reading that text back would move the matrix by
	// about 0.00002 although the user changed nothing.
	start.topRightCorner<3, 1>() = Eigen::Vector3d(12.3456789, -0.000123456789, 1.0 / 3.0);
	// Both types are tried, because a rigid widget also adjusts the matrix after an edit and could
	// alter it even where the texts are unchanged.
	for (const int types : {int(TransformationMatrixWidget::Affine), int(TransformationMatrixWidget::Rigid)})
	{
		TransformationMatrixWidget widget(start, nullptr, TransformationMatrixWidget::SecondToFirst, "World", "Data", types,
			TransformationMatrixWidget::AllOptions);
		std::vector<Eigen::Matrix4d> edits;
		QObject::connect(&widget, &TransformationMatrixWidget::matrixChanged, [&](const Eigen::Matrix4d& m) { edits.push_back(m); });
		// Tabbing through the fields finishes each edit without changing its text.
		for (int row = 0; row < 3; ++row)
			for (int column = 0; column < 4; ++column)
				emit widget.field(row, column)->editingFinished();
		EXPECT_TRUE(edits.empty()) << types;
		// Compared exactly, since a matrix that is merely close would already have been rewritten
		// from the rounded texts.
		EXPECT_EQ(widget.matrix(), start) << types;
	}
}

TEST(HostWidgets, RigidMatrixWidgetKeepsEditsRigid)
{
	TestSupport::ensureApplication();
	TransformationMatrixWidget widget(Eigen::Matrix4d::Identity(), nullptr, 1, "World", "Data",
		TransformationMatrixWidget::Rigid, TransformationMatrixWidget::ShowMatrix);
	// No rotation has an entry above 1, so the widget cannot take this 3 as typed and stay rigid;
	// it has to adjust the matrix.
	widget.field(0, 0)->setText(QStringLiteral("3"));
	emit widget.field(0, 0)->editingFinished();
	const Eigen::Matrix3d linear = widget.matrix().topLeftCorner<3, 3>();
	// Rows of unit length at right angles make this product the identity. A reflection passes that
	// test too, so the determinant, 1 for a rotation and -1 for a reflection, is checked as well.
	EXPECT_TRUE((linear * linear.transpose()).isApprox(Eigen::Matrix3d::Identity()));
	EXPECT_GT(linear.determinant(), 0.0);
}
}
}
