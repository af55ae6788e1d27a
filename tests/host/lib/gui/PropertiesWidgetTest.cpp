/*
 * Drives the property editor panel with small parameter trees and checks three things: which
 * editor each parameter gets, what an edit writes back, and what is announced. A tree goes in
 * through the constructor or configure(), editors are fetched by their slash-separated path, and
 * results are read from properties() or configuration(). Loading must stay silent, while an edit
 * is announced by the Qt signal parameterChanged and then by signalParametersChanged. Several
 * tests replace the tree, or delete the panel or a custom widget, at awkward moments, so the order
 * of their steps is part of what they check.
 */
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/core/PropertiesText.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtGermanLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

namespace Kestrion
{
namespace
{
using TestSupport::ensureApplication;

// Qt widgets can only be built once an application object exists, so it is ensured before each
// test body.
class PropertiesWidgetTest : public ::testing::Test
{
protected:
	void SetUp() override { ensureApplication(); }
};

// Types as a user would and commits with Return. Setting the text by code would not emit the
// signals that end an edit, so the panel would have no reason to take the value over.
void enterText(QLineEdit* edit, const QString& text)
{
	edit->setFocus();
	edit->clear();
	QTest::keyClicks(edit, text);
	QTest::keyClick(edit, Qt::Key_Return);
}

// The number fields of a vector or colour row, in the order they were created, so index 1 is the
// second number. Only direct children count, which leaves out line edits nested deeper, such as
// the one inside a spin box.
std::vector<QLineEdit*> numberFields(QWidget* row)
{
	std::vector<QLineEdit*> out;
	for (QLineEdit* edit : row->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly))
		out.push_back(edit);
	return out;
}

/// One parameter of every kind the editor tells apart, and a nested block.
Properties everyKind()
{
	Properties p;
	p.setParam("showPlanes", true);
	p.setParam("meshRenderMode", 1);
	p.setParamType("meshRenderMode", PropertiesDetail::Enumeration);
	p.setParamAttributes("meshRenderMode", std::map<std::string, std::string>{{"values", "Surface, Wireframe, Intersection"}});
	p.setParamText("material_mode", "color");
	// Also shown as a combo box, but the parameter holds the entry's text, not its index: choosing
	// entry 2 later stores "texture" here and 2 in meshRenderMode.
	p.setParamType("material_mode", 9);
	p.setParamAttributes("material_mode", std::map<std::string, std::string>{{"values", "uniform,color,texture"}});
	p.setParamText("color", "1 0.5 0 1");
	p.setParamType("color", 7);
	p.setParam("meshAlpha", 0.25);
	p.setParamAttributes("meshAlpha", "min:'0', max:'1', step:'0.05', withSlider:'true', label:'Default alpha'");
	p.setParam("iterations", 10);
	// Bounds on a whole number give a QSpinBox; on the real number above they give a
	// QDoubleSpinBox.
	p.setParamAttributes("iterations", "min:'1', max:'100'");
	// No type is set: the three numbers in the text are enough to get three number fields.
	p.setParamText("offset", "1 2 3");
	p.setParamText("location", "/data/in.kvx");
	p.setParamType("location", PropertiesDetail::Path);
	p.setParamText("name", "spine");
	p.setParamText("version", "1.0");
	// A hidden parameter gets no editor, yet its value must still come back from configuration().
	p.setParamAttributes("version", "hidden:'true'");
	Properties* sub = p.addSubProperties("Declarations");
	sub->setParam("visibility", false);
	return p;
}

TEST_F(PropertiesWidgetTest, EachKindGetsItsEditorAndEditsComeBackByPath)
{
	const Properties tree = everyKind();
	PropertiesWidget widget(&tree);
	// Two channels report edits: this Qt signal carries the path of the parameter, the one
	// connected below carries nothing. Each must fire once per edit.
	QSignalSpy changes(&widget, &PropertiesWidget::parameterChanged);
	int configurableChanges = 0;
	widget.signalParametersChanged.connect([&] { ++configurableChanges; });

	auto* planes = qobject_cast<QCheckBox*>(widget.editor("showPlanes"));
	auto* mode = qobject_cast<QComboBox*>(widget.editor("meshRenderMode"));
	auto* material = qobject_cast<QComboBox*>(widget.editor("material_mode"));
	auto* alpha = qobject_cast<QDoubleSpinBox*>(widget.editor("meshAlpha"));
	auto* iterations = qobject_cast<QSpinBox*>(widget.editor("iterations"));
	auto* location = qobject_cast<QLineEdit*>(widget.editor("location"));
	auto* name = qobject_cast<QLineEdit*>(widget.editor("name"));
	auto* nested = qobject_cast<QCheckBox*>(widget.editor("Declarations/visibility"));
	ASSERT_TRUE(planes && mode && material && alpha && iterations && location && name && nested);
	ASSERT_EQ(numberFields(widget.editor("color")).size(), 4u);
	ASSERT_EQ(numberFields(widget.editor("offset")).size(), 3u);
	EXPECT_NE(widget.editor("color")->findChild<QWidget*>("swatch"), nullptr);
	EXPECT_NE(alpha->parentWidget()->findChild<QSlider*>(), nullptr);
	EXPECT_EQ(widget.editor("version"), nullptr);

	// What the tree says is shown, without any change announced.
	EXPECT_TRUE(planes->isChecked());
	EXPECT_EQ(mode->currentIndex(), 1);
	EXPECT_EQ(material->currentText(), "color");
	EXPECT_DOUBLE_EQ(alpha->value(), 0.25);
	EXPECT_EQ(iterations->value(), 10);
	EXPECT_EQ(location->text(), "/data/in.kvx");
	EXPECT_FALSE(nested->isChecked());
	// Filling the editors sets their values by code, which must not be mistaken for edits.
	EXPECT_EQ(changes.count(), 0);

	planes->setChecked(false);
	mode->setCurrentIndex(2);
	material->setCurrentIndex(2);
	alpha->setValue(0.5);
	iterations->setValue(42);
	// Replaces the second channel only, so "1 0.5 0 1" becomes (1, 1, 0, 1); the next line turns
	// the offset into (1, 2, -4.5).
	enterText(numberFields(widget.editor("color"))[1], "1");
	enterText(numberFields(widget.editor("offset"))[2], "-4.5");
	enterText(location, "/elsewhere/out.kvx");
	nested->setChecked(true);

	// A vector or colour reports the path of the whole parameter, not of the number edited, and a
	// nested one has its block's name in front.
	QStringList paths;
	for (const QList<QVariant>& change : changes)
		paths << change.front().toString();
	EXPECT_EQ(paths, (QStringList{"showPlanes", "meshRenderMode", "material_mode", "meshAlpha", "iterations", "color", "offset",
						 "location", "Declarations/visibility"}));
	EXPECT_EQ(configurableChanges, 9);

	// Starts empty, so whatever it holds afterwards, the hidden version and the parameter types
	// included, was written by the widget.
	Properties out;
	widget.configuration(&out);
	EXPECT_EQ(out.paramText("showPlanes"), "false");
	EXPECT_EQ(out.optionalParam<int>("meshRenderMode"), 2);
	EXPECT_EQ(out.paramText("material_mode"), "texture");
	EXPECT_EQ(out.optionalParam<double>("meshAlpha"), 0.5);
	EXPECT_EQ(out.optionalParam<int>("iterations"), 42);
	EXPECT_EQ(out.optionalParam<Eigen::Vector4d>("color"), Eigen::Vector4d(1, 1, 0, 1));
	EXPECT_EQ(out.optionalParam<Eigen::Vector3d>("offset"), Eigen::Vector3d(1, 2, -4.5));
	EXPECT_EQ(out.paramText("location"), "/elsewhere/out.kvx");
	EXPECT_EQ(out.paramText("version"), "1.0");
	EXPECT_EQ(out.paramType("meshRenderMode"), PropertiesDetail::Enumeration);
	EXPECT_EQ(out.subProperties("Declarations")->paramText("visibility"), "true");
}

TEST_F(PropertiesWidgetTest, RefusedNumbersComeBackAndUnchangedEditsSayNothing)
{
	const Properties tree = everyKind();
	PropertiesWidget widget(&tree);
	QSignalSpy changes(&widget, &PropertiesWidget::parameterChanged);
	QLineEdit* y = numberFields(widget.editor("offset"))[1];
	// "two" is no number, so the field goes back to the 2 it showed. The name is then committed
	// with the text it already has, which is no change either.
	enterText(y, "two");
	EXPECT_EQ(y->text(), "2");
	enterText(qobject_cast<QLineEdit*>(widget.editor("name")), "spine");
	EXPECT_EQ(changes.count(), 0);
	EXPECT_EQ(widget.properties(), tree);
}

TEST_F(PropertiesWidgetTest, NumberFieldsRefuseNaNAndInfinitiesTheValueDidNotHold)
{
	// Each text fails as one finite number: 1e999 overflows a double, and "2 3" would turn the
	// offset into four numbers, "1 2 3 3".
	for (const char* typed : {"nan", "inf", "-inf", "infinity", "1e999", "2 3"})
	{
		SCOPED_TRACE(typed);
		const Properties tree = everyKind();
		PropertiesWidget widget(&tree);
		QSignalSpy changes(&widget, &PropertiesWidget::parameterChanged);
		QLineEdit* y = numberFields(widget.editor("offset"))[1];
		enterText(y, typed);
		QLineEdit* green = numberFields(widget.editor("color"))[1];
		enterText(green, typed);
		EXPECT_EQ(y->text(), "2");
		EXPECT_EQ(green->text(), "0.5");
		EXPECT_EQ(changes.count(), 0);
		EXPECT_EQ(widget.properties(), tree);
	}
	// A NaN the value holds stays editable around it.
	Properties tree;
	// Here the NaN comes from the stored value, not from typing, so editing its neighbour must
	// neither be refused nor alter it.
	tree.setParamText("offset", "1 nan 3");
	PropertiesWidget widget(&tree);
	enterText(numberFields(widget.editor("offset"))[0], "5");
	std::vector<double> offset;
	// Read back as numbers because a NaN equals nothing, itself included; the middle one needs
	// isnan().
	ASSERT_TRUE(PropertiesText::readNumbers(widget.properties().paramText("offset").value_or(""), offset));
	ASSERT_EQ(offset.size(), 3u);
	EXPECT_EQ(offset[0], 5.0);
	EXPECT_TRUE(std::isnan(offset[1]));
}

TEST_F(PropertiesWidgetTest, LabelsSplitKeysUnlessSwitchedOffAndLabelAttributesWin)
{
	const Properties tree = everyKind();
	PropertiesWidget widget(&tree);
	EXPECT_EQ(widget.label("meshRenderMode"), "Mesh Render Mode");
	EXPECT_EQ(widget.label("meshAlpha"), "Default alpha");
	// Only capitals split a key; an underscore stays, and just the first letter is raised.
	EXPECT_EQ(widget.label("material_mode"), "Material_mode");
	widget.setSplitCamelCase(false);
	EXPECT_EQ(widget.label("meshRenderMode"), "meshRenderMode");
	EXPECT_EQ(widget.label("meshAlpha"), "Default alpha");
	EXPECT_EQ(PropertiesWidget::splitAtCapitals("showDebugLabels"), "Show Debug Labels");
	// A run of capitals is not torn apart into "I O".
	EXPECT_EQ(PropertiesWidget::splitAtCapitals("IO"), "IO");
}

TEST_F(PropertiesWidgetTest, SameShapeRefreshesInPlaceOtherShapesRebuild)
{
	Properties tree = everyKind();
	PropertiesWidget widget(&tree);
	QSignalSpy changes(&widget, &PropertiesWidget::parameterChanged);
	// builds() counts how often the editors were made, which tells a refresh from a rebuild even
	// where both would show the same values.
	const std::size_t builds = widget.builds();
	QWidget* before = widget.editor("name");

	tree.setParamText("name", "ribs");
	tree.setParam("meshAlpha", 0.75);
	// The keys and kinds are unchanged, so the editor objects stay and only their values move.
	// Pointers taken earlier remain usable, as the next checks rely on.
	widget.configure(&tree);
	EXPECT_EQ(widget.builds(), builds);
	EXPECT_EQ(widget.editor("name"), before);
	EXPECT_EQ(qobject_cast<QLineEdit*>(before)->text(), "ribs");
	EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(widget.editor("meshAlpha"))->value(), 0.75);

	// One more key changes the shape, so the editors are made anew; the pointer taken before is
	// not used past this point.
	tree.setParamText("extra", "x");
	widget.configure(&tree);
	EXPECT_EQ(widget.builds(), builds + 1);
	EXPECT_NE(widget.editor("extra"), nullptr);
	const Properties empty;
	widget.configure(&empty);
	EXPECT_EQ(widget.editor("name"), nullptr);
	EXPECT_EQ(changes.count(), 0);
}

// The three entries have the indices 0 to 2, so 3 is just past the end. Cut to 32 bits, 4294967296
// would become 0, and both 4294967297 and -4294967295 would become 1, each picking an entry nobody
// stored.
TEST_F(PropertiesWidgetTest, AnEnumerationValueNamingNoEntryShowsNone)
{
	// A stored index past the entries (or past what an int holds) selects none of them rather
	// than one it would wrap onto; the value stays as stored.
	for (const char* stored : {"3", "-1", "4294967296", "4294967297", "-4294967295"})
	{
		SCOPED_TRACE(stored);
		Properties tree = everyKind();
		tree.setParamText("meshRenderMode", stored);
		PropertiesWidget widget(&tree);
		auto* mode = qobject_cast<QComboBox*>(widget.editor("meshRenderMode"));
		ASSERT_NE(mode, nullptr);
		// An index of -1 is how QComboBox says that nothing is selected.
		EXPECT_EQ(mode->currentIndex(), -1);
		EXPECT_EQ(widget.properties().paramText("meshRenderMode"), std::optional<std::string>(stored));
	}
}

TEST_F(PropertiesWidgetTest, AColourPickedAfterTheEditorsWereRebuiltChangesNothing)
{
	Properties tree;
	tree.setParamText("name", "spine");
	tree.setParamText("color", "1 0.5 0 1");
	tree.setParamType("color", 7);
	PropertiesWidget widget(&tree);
	QSignalSpy changes(&widget, &PropertiesWidget::parameterChanged);
	QTest::mouseClick(widget.editor("color")->findChild<QToolButton*>("swatch"), Qt::LeftButton);
	// The dialog opens without blocking and is found as a child of the panel. The QPointer turns
	// null should the rebuild delete it.
	QPointer<QColorDialog> dialog = widget.findChild<QColorDialog*>();
	ASSERT_TRUE(dialog);

	// The panel shows another tree while the dialog is open: the colour's row is now another text.
	Properties other;
	// This tree also has two rows, so a colour written back by row position would land in "side".
	other.setParamText("name", "ribs");
	other.setParamText("side", "left");
	widget.configure(&other);
	ASSERT_EQ(widget.editor("color"), nullptr);
	// The dialog may have gone with the old editors; if it is still there, a colour picked in it
	// now must have no effect.
	if (dialog)
		emit dialog->colorSelected(QColor(Qt::blue));
	EXPECT_EQ(changes.count(), 0);
	EXPECT_EQ(widget.properties().paramText("side"), std::optional<std::string>("left"));
	EXPECT_EQ(widget.properties().paramText("name"), std::optional<std::string>("ribs"));
	EXPECT_FALSE(widget.properties().hasParam("color"));
	delete dialog;
}

TEST_F(PropertiesWidgetTest, TheColourDialogOpensAtTheStoredColourOrTheNearestItCanShow)
{
	// The dialog opens at the stored colour, its alpha included; channels set by code outside 0–1
	// (or no number) open it at the nearest colour it can show, not at black. The stored text
	// stays until a colour is picked.
	const struct
	{
		const char* stored;
		QColor opened;
	} cases[] = {
		{"0.2 0.4 0.6 1.5", QColor::fromRgbF(0.2, 0.4, 0.6, 1.0)},
		{"-0.5 0.4 2 1", QColor::fromRgbF(0.0, 0.4, 1.0, 1.0)},
		{"0.2 nan 0.6 nan", QColor::fromRgbF(0.2, 0.0, 0.6, 1.0)},
		{"0.2 0.4 inf", QColor::fromRgbF(0.2, 0.4, 1.0, 1.0)},
		{"1 0.5 0 0.5", QColor::fromRgbF(1.0, 0.5, 0.0, 0.5)},
	};
	// The expected colours follow from the channels one by one: above 1 or infinite becomes 1,
	// below 0 becomes 0, a NaN becomes 0 in a colour channel but 1 in alpha, and a missing alpha
	// counts as 1. So "-0.5 0.4 2 1" opens at (0, 0.4, 1, 1).
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.stored);
		Properties tree;
		tree.setParamText("color", c.stored);
		tree.setParamType("color", 7);
		PropertiesWidget widget(&tree);
		QTest::mouseClick(widget.editor("color")->findChild<QToolButton*>("swatch"), Qt::LeftButton);
		QPointer<QColorDialog> dialog = widget.findChild<QColorDialog*>();
		ASSERT_TRUE(dialog);
		// Compared as packed 8-bit channels, so tiny rounding differences in the dialog do not
		// matter.
		EXPECT_EQ(dialog->currentColor().rgba(), c.opened.rgba());
		EXPECT_EQ(widget.properties().paramText("color"), std::optional<std::string>(c.stored));
		delete dialog;
	}
}

TEST_F(PropertiesWidgetTest, AFieldLeftWhileTheEditorsAreRebuiltEditsNoOtherParameter)
{
	Properties tree;
	tree.setParamText("name", "spine");
	PropertiesWidget widget(&tree);
	widget.show();
	widget.activateWindow();
	// Without an active window the field cannot hold the keyboard focus, and losing that focus is
	// what this test is about.
	ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
	auto* field = qobject_cast<QLineEdit*>(widget.editor("name"));
	field->setFocus();
	ASSERT_TRUE(field->hasFocus());
	// No Return follows, so "spine-typed" is still pending when the other tree arrives. Committed
	// by row, it would overwrite "label", which takes the same place.
	QTest::keyClicks(field, "-typed");

	// Another tree arrives while the field has the focus; hiding the old editors takes it away.
	QSignalSpy changes(&widget, &PropertiesWidget::parameterChanged);
	Properties other;
	other.setParamText("label", "ribs");
	widget.configure(&other);
	// Lets queued events run, so that a late announcement would still be counted below.
	QCoreApplication::processEvents();
	EXPECT_EQ(changes.count(), 0);
	EXPECT_EQ(widget.properties().paramText("label"), std::optional<std::string>("ribs"));
}

TEST_F(PropertiesWidgetTest, APanelDeletedByAReceiverOfItsEditAnnouncesNothingMore)
{
	// Each entry makes one edit through a different editor. The first four set a value or end the
	// edit directly; the later ones go through key presses or the dialog's own accept(), so Qt's
	// code is still running when the panel is deleted.
	const std::vector<std::pair<const char*, std::function<void(PropertiesWidget&)>>> edits{
		{"spin box", [](PropertiesWidget& w) { qobject_cast<QSpinBox*>(w.editor("iterations"))->setValue(42); }},
		{"text", [](PropertiesWidget& w) { enterText(qobject_cast<QLineEdit*>(w.editor("name")), "ribs"); }},
		{"vector", [](PropertiesWidget& w) { enterText(numberFields(w.editor("offset"))[0], "7"); }},
		{"colour dialog", [](PropertiesWidget& w) {
			 QTest::mouseClick(w.editor("color")->findChild<QToolButton*>("swatch"), Qt::LeftButton);
			 QPointer<QColorDialog> dialog = w.findChild<QColorDialog*>();
			 ASSERT_TRUE(dialog);
			 emit dialog->colorSelected(QColor(Qt::blue));
		 }},
		// Edits made as a user makes them: the editor or dialog goes on after announcing.
		{"spin box arrow key", [](PropertiesWidget& w) {
			 auto* spin = qobject_cast<QSpinBox*>(w.editor("iterations"));
			 spin->setFocus();
			 QTest::keyClick(spin, Qt::Key_Up);
		 }},
		{"slider key", [](PropertiesWidget& w) {
			 // The slider sits beside the spin box under a shared parent, so it is looked up from
			 // there.
			 auto* slider = w.editor("meshAlpha")->parentWidget()->findChild<QSlider*>();
			 ASSERT_NE(slider, nullptr);
			 slider->setFocus();
			 QTest::keyClick(slider, Qt::Key_PageUp);
		 }},
		{"colour dialog accepted", [](PropertiesWidget& w) {
			 QTest::mouseClick(w.editor("color")->findChild<QToolButton*>("swatch"), Qt::LeftButton);
			 QPointer<QColorDialog> dialog = w.findChild<QColorDialog*>();
			 ASSERT_TRUE(dialog);
			 dialog->setCurrentColor(QColor(Qt::blue));
			 // accept() makes the dialog emit colorSelected itself and carry on closing
			 // afterwards, unlike the bare emit above.
			 dialog->accept();
		 }},
	};
	for (const auto& [name, edit] : edits)
	{
		SCOPED_TRACE(name);
		const Properties tree = everyKind();
		auto* widget = new PropertiesWidget(&tree);
		QPointer<PropertiesWidget> alive(widget);
		// Counts the second announcement. It comes after parameterChanged, whose receiver has
		// deleted the panel by then, so it must stay at zero.
		int heard = 0;
		widget->signalParametersChanged.connect([&] { ++heard; });
		// Deletes the panel from within its own signal, the harshest moment: nothing that runs
		// after the emit may touch its members.
		QObject::connect(widget, &PropertiesWidget::parameterChanged, [widget] { delete widget; });
		edit(*widget);
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(heard, 0);
		if (alive)
		{
			delete alive;
		}
		// No event loop runs here, so objects left to deleteLater() are deleted by hand, within
		// the round that made them.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
}

TEST_F(PropertiesWidgetTest, ABoundedNumberItsSpinBoxCannotHoldShowsAsText)
{
	struct Case
	{
		const char* value;
		const char* attributes;
	};
	// Reasons a spin box would falsify the value: 150, -3 and 1.5 lie outside their bounds,
	// 5000000000 is within them but beyond a 32-bit int, a NaN has no place in a range, and a
	// minimum of 10 above a maximum of 1 leaves no range at all.
	for (const Case& c : {Case{"150", "min:'0', max:'100'"}, Case{"-3", "min:'0', max:'100'"},
			 Case{"5000000000", "min:'0', max:'9000000000'"}, Case{"1.5", "min:'0', max:'1'"}, Case{"nan", "min:'0', max:'1'"},
			 Case{"5", "min:'10', max:'1'"}})
	{
		SCOPED_TRACE(c.value);
		Properties tree;
		tree.setParamText("count", c.value);
		tree.setParamAttributes("count", c.attributes);
		PropertiesWidget widget(&tree);
		auto* field = qobject_cast<QLineEdit*>(widget.editor("count"));
		ASSERT_NE(field, nullptr);
		EXPECT_EQ(field->text(), c.value);
	}
	// The bound a spin box would show in its place can be typed.
	Properties tree;
	tree.setParam("count", 150);
	tree.setParamAttributes("count", "min:'0', max:'100'");
	PropertiesWidget widget(&tree);
	QSignalSpy changes(&widget, &PropertiesWidget::parameterChanged);
	// A spin box would have shown 150 as 100 already, and entering 100 there would have changed
	// nothing. In a text field it is an edit and is announced.
	enterText(qobject_cast<QLineEdit*>(widget.editor("count")), "100");
	EXPECT_EQ(changes.count(), 1);
	EXPECT_EQ(widget.properties().optionalParam<int>("count"), 100);
}

TEST_F(PropertiesWidgetTest, ARealNumberInASpinBoxShowsAllItsDecimals)
{
	struct Case
	{
		double value;
		const char* attributes;
		double later;
	};
	// QDoubleSpinBox rounds to two decimals by default, which would turn 1e-6 into 0 and lose the
	// last digit of 0.125. The third value of each case is loaded later into the same box.
	for (const Case& c : {Case{1e-6, "min:'0', max:'1', step:'1e-06'", 3e-6}, Case{0.125, "min:'0', max:'1'", 0.0625},
			 Case{0.25, "min:'0', max:'1', step:'0.05'", 0.12345678}})
	{
		SCOPED_TRACE(c.value);
		Properties tree;
		tree.setParam("weight", c.value);
		tree.setParamAttributes("weight", c.attributes);
		PropertiesWidget widget(&tree);
		auto* box = qobject_cast<QDoubleSpinBox*>(widget.editor("weight"));
		ASSERT_NE(box, nullptr);
		EXPECT_DOUBLE_EQ(box->value(), c.value);
		// Set elsewhere, with more decimals than the box had.
		tree.setParam("weight", c.later);
		// The shape is the same, so the box found above stays and has to widen its decimals:
		// 0.0625 needs four where 0.125 needed three.
		widget.configure(&tree);
		EXPECT_DOUBLE_EQ(box->value(), c.later);
		EXPECT_EQ(widget.properties().optionalParam<double>("weight"), c.later);
	}
	// A step written with an exponent steps.
	Properties tree;
	tree.setParam("tolerance", 1e-6);
	tree.setParamAttributes("tolerance", "min:'0', max:'1', step:'1e-06'");
	PropertiesWidget widget(&tree);
	auto* box = qobject_cast<QDoubleSpinBox*>(widget.editor("tolerance"));
	ASSERT_NE(box, nullptr);
	// One step leads from 1e-6 to 2e-6. Were the exponent dropped and the step read as 1, the box
	// would jump to its maximum.
	box->stepUp();
	EXPECT_EQ(widget.properties().optionalParam<double>("tolerance"), 2e-6);
}

// The parameters register with their owner through the this pointer, so the block's values can be
// loaded into them by key and an assignment to one is noticed by whoever listens to the owner.
class Offsets : public Configurable
{
public:
	Parameter<double> dx{"dx", 0.0, this};
	Parameter<double> dy{"dy", 0.0, this};
};

TEST_F(PropertiesWidgetTest, CustomConfigurableWidgetsStandInForTheirBlock)
{
	Properties tree;
	tree.setParamText("name", "a");
	Properties* block = tree.addSubProperties("offsets");
	block->setParam("dx", 1.5);
	block->setParam("dy", -2.0);
	// The configurables outlive the widget, which lets go of them as it goes.
	Offsets offsets;
	Offsets others;
	PropertiesWidget widget(&tree);
	auto* custom = new QWidget;
	// Hands the block's current values to the configurable at once, and the block gets no editors
	// of its own.
	widget.setCustomWidget("offsets", custom, &offsets);
	EXPECT_EQ(custom->parentWidget()->parentWidget(), &widget);
	EXPECT_EQ(widget.editor("offsets/dx"), nullptr);
	EXPECT_DOUBLE_EQ(offsets.dx.value(), 1.5);
	EXPECT_DOUBLE_EQ(offsets.dy.value(), -2.0);

	QSignalSpy changes(&widget, &PropertiesWidget::parameterChanged);
	// Assigning by code counts as an edit of the custom widget. It is announced once, under the
	// path of the block and not of the single parameter.
	offsets.dy = 4.0;
	ASSERT_EQ(changes.count(), 1);
	EXPECT_EQ(changes.front().front().toString(), "offsets");
	Properties out;
	widget.configuration(&out);
	EXPECT_EQ(out.subProperties("offsets")->optionalParam<double>("dy"), 4.0);

	// A reload configures the custom widget again, silently.
	block->setParam("dx", 7.0);
	widget.configure(&tree);
	EXPECT_DOUBLE_EQ(offsets.dx.value(), 7.0);
	EXPECT_EQ(changes.count(), 1);

	// Another widget in the same place replaces the first, which goes; the old one's
	// configurable no longer reaches the tree.
	QPointer<QWidget> first(custom);
	auto* second = new QWidget;
	widget.setCustomWidget("offsets", second, &others);
	// The replaced widget is deleted through a posted event, which has to be delivered by hand
	// before its QPointer turns null.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(first.isNull());
	EXPECT_EQ(second->parentWidget()->parentWidget(), &widget);
	offsets.dy = 5.0;
	EXPECT_EQ(changes.count(), 1);
}
TEST_F(PropertiesWidgetTest, ARealNumberTypedWithAPointWhereAPointGroupsThousandsKeepsItsDecimals)
{
	// Set before the panel is built so that its spin boxes take the German format, with a decimal
	// comma.
	const Kestrion::Test::QtGermanLocale german;
	Properties tree;
	tree.setParam("weight", 0.5);
	tree.setParamAttributes("weight", "min:'0', max:'100000', step:'0.01'");
	PropertiesWidget widget(&tree);
	auto* box = qobject_cast<QDoubleSpinBox*>(widget.editor("weight"));
	ASSERT_NE(box, nullptr);
	// "12.500" is the telling case: read with a grouping point it would be 12500, which the
	// maximum of 100000 lets through, so the mistake would go unnoticed. The box shows two
	// decimals and no thousands separators.
	const struct
	{
		const char* typed;
		double read;
		const char* shown;
	} cases[] = {{"0.25", 0.25, "0,25"}, {"1.5", 1.5, "1,50"}, {"12.500", 12.5, "12,50"}, {"2,75", 2.75, "2,75"}, {"1500", 1500.0, "1500,00"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.typed);
		box->selectAll();
		QTest::keyClicks(box, c.typed);
		QTest::keyClick(box, Qt::Key_Return);
		EXPECT_EQ(widget.properties().optionalParam<double>("weight"), c.read);
		EXPECT_EQ(box->text(), c.shown);
	}
}

/// A custom widget that is its own configurable, as panels of per-item choices are.
class OffsetsEditor : public QWidget, public Configurable
{
public:
	Parameter<double> dx{"dx", 0.0, this};
};

TEST_F(PropertiesWidgetTest, ACustomWidgetDeletedByItsMakerLeavesItsPlace)
{
	Properties tree;
	tree.setParamText("name", "a");
	tree.addSubProperties("offsets")->setParam("dx", 1.5);
	// Both orders of deletion have to work: the custom widget before the panel, or the panel
	// first, taking the custom widet along as its child.
	for (const bool deletedFirst : {true, false})
	{
		SCOPED_TRACE(deletedFirst);
		auto* widget = new PropertiesWidget(&tree);
		auto* custom = new OffsetsEditor;
		widget->setCustomWidget("offsets", custom, custom);
		EXPECT_DOUBLE_EQ(custom->dx.value(), 1.5);
		if (deletedFirst)
		{
			// Base classes are destroyed in reverse order, so the Configurable part is gone before
			// QWidget's destructor runs. Whatever reacts to the widget's end must no longer touch
			// the configurable.
			delete custom;
			// The next load, of the same tree, gives the block its own editors.
			widget->configure(&tree);
			EXPECT_NE(widget->editor("offsets/dx"), nullptr);
		}
		delete widget;
	}
	// Only the widget in the place leaves it: one replaced earlier and deleted later does not.
	PropertiesWidget widget(&tree);
	// The first widget is replaced at once but deleted only when the posted events are delivered.
	// By then the place belongs to the second, and the late deletion must not empty it.
	auto* first = new OffsetsEditor;
	auto* second = new OffsetsEditor;
	widget.setCustomWidget("offsets", first, first);
	widget.setCustomWidget("offsets", second, second);
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	tree.subProperties("offsets")->setParam("dx", 2.5);
	widget.configure(&tree);
	// No editor of the block's own means the second widget still holds the place, and the new 2.5
	// reaching it shows that it is still connected.
	EXPECT_EQ(widget.editor("offsets/dx"), nullptr);
	EXPECT_DOUBLE_EQ(second->dx.value(), 2.5);
}
}
}
