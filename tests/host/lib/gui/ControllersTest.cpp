/*
 * Drives the panels of algorithms as a user would, by typing, pressing Return, clicking and moving
 * the focus, and checks what arrives in the parameters, the status label and the signals. The
 * small algorithms at the top count their runs, end with a status the test can choose, or call a
 * hook in mid-run. Several tests use such a hook or a signal to delete a panel from inside its own
 * event handling, and a QPointer tells whether it has gone. The last tests join controllers, an
 * application and a main window, and follow data and annotations between them.
 */
#include "tests/support/LogCapture.h"
#include "host/core/Parameter.h"
#include "host/lib/algorithm/AlgorithmActions.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/algorithm/IoAlgorithm.h"
#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/display/GlView.h"
#include "host/lib/gui/DefaultAlgorithmController.h"
#include "host/lib/gui/IoController.h"
#include "host/lib/gui/MainWindowBase.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/gui/ParameterForm.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace Kestrion
{
namespace
{
using TestSupport::ensureApplication;

// Ends each run with the status held in result, so a test picks the outcome before it starts the
// run. The three parameters cover a labelled integer, a hidden real number and a string.
class Counter : public Algorithm
{
public:
	Counter()
	{
		// Attributes are given as text. With this one set, the properties panel makes no editor
		// for the parameter.
		hiddenSetting.setAttribute("hidden", "true");
		steps.setLabel("Steps");
	}
	void compute() override
	{
		++computed;
		if (duringCompute)
			duringCompute();
		// Comes after the hook and still uses the algorithm's members, so a hook may delete a
		// controller but not the algorithm itself.
		setStatus(result);
	}
	/// What a receiver of the run's progress does.
	std::function<void()> duringCompute;
	Parameter<int> steps{"steps", 3, this};
	Parameter<double> hiddenSetting{"hiddenSetting", 1.5, this};
	Parameter<std::string> name{"name", "abc", this};
	int computed = 0;
	int result = Success;
};

// Fails for the location "/bad" and succeeds for others, so a test chooses the outcome by what it
// types as the location.
class Writer : public IoAlgorithm
{
public:
	void compute() override
	{
		// Counted before the hook is called, so a run whose controller is deleted halfway still
		// shows in the count.
		++computed;
		if (duringCompute)
			duringCompute();
		setStatus(location() == "/bad" ? Failed : Success);
	}
	std::function<void()> duringCompute;
	Parameter<int> compression{"compression", 0, this};
	int computed = 0;
};

/// Reads a mesh named after its location; "/bad" fails.
class Reader : public IoAlgorithm
{
public:
	void compute() override
	{
		// Drops what an earlier run left, so a failed run offers nothing instead of the previous
		// mesh.
		m_read = {};
		if (location() == "/bad")
		{
			setStatus(Failed);
			return;
		}
		m_read.add(std::make_unique<Mesh>(location()));
		setStatus(Success);
	}
	// Moves the list out: the caller becomes the owner, and the tests rely on a second call
	// finding nothing until the next run.
	OwningDataList takeOutput() override { return std::move(m_read); }

private:
	OwningDataList m_read;
};

/// A bounded real number, which the panel edits in a spin box.
class Weighted : public Algorithm
{
public:
	Weighted()
	{
		// The bounds and the step are text attributes too. The numbers typed in the test, up to
		// 99.99, lie within these bounds and on the step of 0.01.
		weight.setAttribute("min", "0");
		weight.setAttribute("max", "100");
		weight.setAttribute("step", "0.01");
	}
	void compute() override {}
	Parameter<double> weight{"weight", 0.0, this};
};

// A plain Configurable and no algorithm, which is enough for a ParameterForm.
class Shaded : public Configurable
{
public:
	Parameter<GlMesh::RenderMode3d> mode{"mode", GlMesh::Surface, this};
};

// Sees to it that a Qt application exists before a test body runs, since no widget can be created
// without one.
class Controllers : public ::testing::Test
{
protected:
	void SetUp() override { ensureApplication(); }
};

// Replaces the text key by key and finishes the edit with Return; setText() alone would not emit
// editingFinished. Return is the last thing sent, because in some tests its handling deletes the
// panel the line belongs to. The line must not be null.
void enter(QLineEdit* edit, const QString& text)
{
	edit->clear();
	QTest::keyClicks(edit, text);
	QTest::keyClick(edit, Qt::Key_Return);
}

TEST_F(Controllers, DefaultControllerEditsParametersAndComputes)
{
	Counter algorithm;
	DefaultAlgorithmController controller(&algorithm, "Count things");
	EXPECT_EQ(controller.widget(), &controller);
	EXPECT_EQ(controller.windowTitle(), "Count things");
	PropertiesWidget* panel = controller.propertiesWidget();
	auto* steps = qobject_cast<QLineEdit*>(panel->editor("steps"));
	ASSERT_NE(steps, nullptr);
	EXPECT_EQ(panel->editor("hiddenSetting"), nullptr);
	EXPECT_EQ(panel->label("steps"), "Steps");
	EXPECT_EQ(steps->text(), "3");
	EXPECT_EQ(qobject_cast<QLineEdit*>(panel->editor("name"))->text(), "abc");

	enter(steps, "12");
	EXPECT_EQ(algorithm.steps.value(), 12);
	// A text the parameter cannot read leaves the value and shows it again.
	{
		Log::ScopedCapture capture;
		enter(steps, "twelve");
		// Six letters and a Return give a single warning, so this field is read when the edit
		// finishes and not at each key.
		EXPECT_EQ(capture.texts(Log::Warning).size(), 1u);
	}
	EXPECT_EQ(algorithm.steps.value(), 12);
	EXPECT_EQ(steps->text(), "12");
	// A change made elsewhere shows in the panel.
	algorithm.name = std::string("xyz");
	EXPECT_EQ(qobject_cast<QLineEdit*>(panel->editor("name"))->text(), "xyz");

	int signalled = -100;
	controller.signalComputed.connect([&](int status) { signalled = status; });
	QTest::mouseClick(controller.computeButton(), Qt::LeftButton);
	EXPECT_EQ(algorithm.computed, 1);
	EXPECT_EQ(controller.statusLabel()->text(), "Done");
	EXPECT_EQ(signalled, Algorithm::Success);

	// A run that lacks its input makes compute() return false, and the label names the reason in
	// place of "Done".
	algorithm.result = Algorithm::MissingInput;
	EXPECT_FALSE(controller.compute());
	EXPECT_EQ(controller.statusLabel()->text(), "Missing input");
}

TEST_F(Controllers, ANumberTypedKeyByKeyIntoABoundedFieldArrivesWhole)
{
	// Every key changes the value, and the panel shows the algorithm's values after each change:
	// that must not rewrite the text being typed.
	Weighted algorithm;
	DefaultAlgorithmController controller(&algorithm, QString(), false, false);
	controller.show();
	auto* weight = qobject_cast<QDoubleSpinBox*>(controller.propertiesWidget()->editor("weight"));
	ASSERT_NE(weight, nullptr);
	for (const char* typed : {"12.5", "0.25", "7", "99.99"})
	{
		SCOPED_TRACE(typed);
		// With the old text selected the first key replaces it; otherwise "0.25" would be typed
		// into the 12.5 of the round before.
		weight->selectAll();
		QTest::keyClicks(weight, typed);
		// Checked before Return, so the value has to follow the keys. On the way to 12.5 the text
		// passes through "1", "12" and "12.", and rewriting one of these would spoil the keys that
		// follow.
		EXPECT_DOUBLE_EQ(algorithm.weight.value(), std::stod(typed));
		QTest::keyClick(weight, Qt::Key_Return);
		EXPECT_DOUBLE_EQ(algorithm.weight.value(), std::stod(typed));
	}
	// A value set elsewhere still shows.
	algorithm.weight = 3.25;
	EXPECT_DOUBLE_EQ(weight->value(), 3.25);
}

/// Shows the window and types the text into the line, which keeps the focus.
static void typeWithTheFocus(QWidget* window, QLineEdit* line, const char* text)
{
	// A widget gets the focus only in the active window, so the window is shown and activated
	// before the line asks for it.
	window->show();
	QApplication::setActiveWindow(window);
	line->setFocus();
	// A failure here leaves only this helper; the calling test goes on with nothing typed.
	ASSERT_EQ(QApplication::focusWidget(), line);
	line->clear();
	// No Return follows, so the edit stays pending until the line loses the focus.
	QTest::keyClicks(line, text);
}

TEST_F(Controllers, ADefaultControllerThatGoesWhileAFieldHasTheFocusConfiguresNothing)
{
	Counter algorithm;
	auto* controller = new DefaultAlgorithmController(&algorithm, "Count things");
	typeWithTheFocus(controller, qobject_cast<QLineEdit*>(controller->propertiesWidget()->editor("steps")), "7");
	// Hiding the window takes the focus from the field after the controller's algorithm part is gone.
	delete controller;
	// Still the starting value: the focus loss during destruction must not deliver the pending 7.
	EXPECT_EQ(algorithm.steps.value(), 3);
}

TEST_F(Controllers, FormRefusesEnumerationValuesOutsideTheEnumeration)
{
	Shaded shaded;
	ParameterForm form(shaded);
	// The form takes an enumeration value as its number, and 2 is Wireframe.
	enter(form.editor("mode"), "2");
	EXPECT_EQ(shaded.mode.value(), GlMesh::Wireframe);
	// 7 lies above the range and -1 below it. 4294967296 is 2 to the power of 32: cut to 32 bits
	// it would become 0, which is a valid value, so the range has to be checked before the number
	// is narrowed.
	for (const char* text : {"7", "-1", "4294967296"})
	{
		Log::ScopedCapture capture;
		enter(form.editor("mode"), text);
		EXPECT_EQ(shaded.mode.value(), GlMesh::Wireframe) << text;
		// The line goes back to the number of the value that is still held.
		EXPECT_EQ(form.editor("mode")->text(), "2");
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Skipping parameter 'mode': " + std::string(text) +
														   " is not one of its values (0 to 3)."});
	}
}

// The same pending edit as in the controller test above, with the form itself as the window.
TEST_F(Controllers, AFormThatGoesWhileALineHasTheFocusEditsNothing)
{
	Counter counter;
	auto* form = new ParameterForm(counter);
	typeWithTheFocus(form, form->editor("steps"), "7");
	// Hiding the window takes the focus from the line after the form's own members are gone.
	delete form;
	EXPECT_EQ(counter.steps.value(), 3);
}

TEST_F(Controllers, DefaultControllerFlags)
{
	// The first three members set up the round, the last two are what it must lead to.
	struct Case
	{
		bool computeImmediately, closeAfterCompute;
		int result;
		int computedAfterInit;
		bool visibleAfterCompute;
	};
	for (const Case& c : {Case{false, false, Algorithm::Success, 0, true}, Case{true, false, Algorithm::Success, 1, true},
			 Case{false, true, Algorithm::Success, 0, false}, Case{false, true, Algorithm::Failed, 0, true}})
	{
		Counter algorithm;
		algorithm.result = c.result;
		DefaultAlgorithmController controller(&algorithm, "", c.computeImmediately, c.closeAfterCompute);
		// An empty title makes no label named "title" at all, rather than an empty one.
		EXPECT_EQ(controller.findChild<QLabel*>("title"), nullptr);
		controller.show();
		// The immediate run belongs to init(), not to the constructor or show(). The second case
		// therefore has one run here and a second one from the explicit compute() below.
		controller.init();
		EXPECT_EQ(algorithm.computed, c.computedAfterInit);
		controller.compute();
		// The last two cases differ only in their status: with closeAfterCompute a success hides
		// the window, while a failure leaves it up with its status readable.
		EXPECT_EQ(controller.isVisible(), c.visibleAfterCompute);
	}
}

/// Offers one shown action, "recount", whose run calls `onRun`.
class Recounting : public Counter, public AlgorithmActions
{
public:
	// The handler looks at onRun at each click, so a test can set it after the controller has been
	// built. With nothing set the action reports Success.
	Recounting() { registerAction("recount", "Recount", [this] { return onRun ? onRun() : Success; }); }
	std::function<int()> onRun;
};

// In each block the controller lives on the heap and is deleted from a callback of its own run.
// The algorithm is a local declared before it and outlives it, so its counters can still be read.
TEST_F(Controllers, AControllerClosedByWhatItsRunSetsOffTouchesNothingOfItsOwnAfter)
{
	// A receiver of the run's signal, or what an action sets off, may delete the controller.
	for (const bool closeAfterCompute : {false, true})
	{
		SCOPED_TRACE(closeAfterCompute);
		Counter algorithm;
		auto* controller = new DefaultAlgorithmController(&algorithm, "", false, closeAfterCompute);
		QPointer<QWidget> alive(controller);
		// The click on the controller's button has not returned when this deletes the controller,
		// so the code that emitted the signal must not use its members afterwards.
		controller->signalComputed.connect([&](int) { delete controller; });
		controller->computeButton()->click();
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(algorithm.computed, 1);
	}
	{
		Recounting algorithm;
		auto* controller = new DefaultAlgorithmController(&algorithm);
		QPointer<QWidget> alive(controller);
		algorithm.onRun = [&] {
			delete controller;
			// This status goes back to a caller whose controller no longer exists.
			return static_cast<int>(Algorithm::Success);
		};
		// The button is found by the name the action was registered under, "recount", and not by
		// its label "Recount".
		auto* recount = controller->findChild<QPushButton*>("recount");
		ASSERT_NE(recount, nullptr);
		recount->click();
		EXPECT_TRUE(alive.isNull());
	}
	// A receiver of the run's progress deletes the controller while the algorithm computes.
	{
		Counter algorithm;
		auto* controller = new DefaultAlgorithmController(&algorithm);
		QPointer<QWidget> alive(controller);
		int signalled = 0;
		controller->signalComputed.connect([&](int) { ++signalled; });
		algorithm.duringCompute = [&] { delete controller; };
		// The algorithm itself ends with Success, but a run that lost its controller halfway
		// returns false and emits no signalComputed.
		EXPECT_FALSE(controller->compute());
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(signalled, 0);
	}
	{
		Writer writer;
		auto* controller = new IoController(&writer, false, false);
		QPointer<QWidget> alive(controller);
		int signalled = 0;
		controller->signalRan.connect([&](int) { ++signalled; });
		// Needed for the hook to fire: without a location run() stops before it reaches the
		// algorithm.
		controller->locationEdit()->setText("/tmp/out.txt");
		writer.duringCompute = [&] { delete controller; };
		EXPECT_FALSE(controller->run());
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(signalled, 0);
	}
	// Here the run is over when signalRan deletes the controller. With closeAfterRun a close is
	// due as well, and it must not reach the deleted widget.
	for (const bool closeAfterRun : {false, true})
	{
		SCOPED_TRACE(closeAfterRun);
		Writer writer;
		auto* controller = new IoController(&writer, false, closeAfterRun);
		QPointer<QWidget> alive(controller);
		controller->locationEdit()->setText("/tmp/out.txt");
		controller->signalRan.connect([&](int) { delete controller; });
		controller->runButton()->click();
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(writer.computed, 1);
	}
}

TEST_F(Controllers, AnEditWhoseChangeClosesTheControllerOrFormShowsNothingAfter)
{
	// Another receiver of the algorithm's change deletes the panel the edit came from.
	{
		Counter algorithm;
		auto* controller = new DefaultAlgorithmController(&algorithm);
		QPointer<QWidget> alive(controller);
		// The signal comes while Return is still being handled. The value is stored before it, so
		// the algorithm holds 9 although the panel that delivered it is gone.
		algorithm.signalParametersChanged.connect([&] { delete controller; });
		enter(qobject_cast<QLineEdit*>(controller->propertiesWidget()->editor("steps")), "9");
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(algorithm.steps.value(), 9);
	}
	{
		Counter algorithm;
		auto* form = new ParameterForm(algorithm);
		QPointer<QWidget> alive(form);
		algorithm.signalParametersChanged.connect([&] { delete form; });
		enter(form->editor("steps"), "9");
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(algorithm.steps.value(), 9);
	}
}

TEST_F(Controllers, AFormOrControllerClosedByTheChangeOfALeftFieldTouchesNothingAfter)
{
	// The edit finishes as the user leaves the field for another window, and a receiver of the
	// change deletes the panel: the field is still handling its focus loss.
	QLineEdit elsewhere;
	// A second window, there only to take the activation away from the panel.
	elsewhere.show();
	for (const bool controller : {false, true})
	{
		SCOPED_TRACE(controller ? "controller" : "form");
		Counter algorithm;
		// Kept as QWidget so that one receiver can delete either kind of panel through the virtual
		// destructor.
		QWidget* panel = nullptr;
		QLineEdit* steps = nullptr;
		if (controller)
		{
			auto* made = new DefaultAlgorithmController(&algorithm);
			steps = qobject_cast<QLineEdit*>(made->propertiesWidget()->editor("steps"));
			panel = made;
		}
		else
		{
			auto* made = new ParameterForm(algorithm);
			steps = made->editor("steps");
			panel = made;
		}
		QPointer<QWidget> alive(panel);
		algorithm.signalParametersChanged.connect([&] { delete panel; });
		typeWithTheFocus(panel, steps, "9");
		// Finishes the edit: the 9 was typed without Return and is pending until this line takes
		// the focus away.
		QApplication::setActiveWindow(&elsewhere);
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(algorithm.steps.value(), 9);
		// Destroys what was handed to deleteLater() during the round. The test starts no event
		// loop that would do it.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
}

TEST_F(Controllers, AnIoControllerClosedByTheRunItsLocationStartedTouchesNothingAfter)
{
	// Return in the location runs the algorithm; a receiver of the run, or of its progress,
	// deletes the controller while the line is still handling the key.
	for (const bool duringRun : {false, true})
	{
		SCOPED_TRACE(duringRun ? "during the run" : "after the run");
		Writer writer;
		// The first flag starts a run when the location is confirmed, the second closes the window
		// after a run.
		auto* controller = new IoController(&writer, true, false);
		QPointer<QWidget> alive(controller);
		// The first variant deletes the controller before the writer has set its status, the
		// second once the run has ended.
		if (duringRun)
			writer.duringCompute = [&] { delete controller; };
		else
			controller->signalRan.connect([&](int) { delete controller; });
		enter(controller->locationEdit(), "/tmp/out.txt");
		EXPECT_TRUE(alive.isNull());
		EXPECT_EQ(writer.computed, 1);
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
}

TEST_F(Controllers, IoControllerRunsOnItsLocation)
{
	Writer writer;
	IoController controller(&writer, false, false);
	// An empty location stops the run before the algorithm is called, hence the count of 0 and the
	// hint in the label.
	EXPECT_FALSE(controller.run());
	EXPECT_EQ(writer.computed, 0);
	EXPECT_EQ(controller.statusLabel()->text(), "Choose a location first");
	EXPECT_NE(controller.parameterForm()->editor("compression"), nullptr);

	// Confirming the location runs only with runOnLocation.
	enter(controller.locationEdit(), "/tmp/out.txt");
	EXPECT_EQ(writer.computed, 0);
	QTest::mouseClick(controller.runButton(), Qt::LeftButton);
	EXPECT_EQ(writer.computed, 1);
	EXPECT_EQ(writer.location(), "/tmp/out.txt");
	EXPECT_EQ(controller.statusLabel()->text(), "Done");

	Writer other;
	IoController immediate(&other, true, true);
	immediate.show();
	// Return starts the run by itself here. The failure leaves the window up despite the closing
	// flag, so another location can be entered, and the successful run after it hides the window.
	enter(immediate.locationEdit(), "/bad");
	EXPECT_EQ(other.computed, 1);
	EXPECT_EQ(immediate.statusLabel()->text(), "Failed");
	EXPECT_TRUE(immediate.isVisible());
	enter(immediate.locationEdit(), "/good");
	EXPECT_EQ(other.computed, 2);
	EXPECT_FALSE(immediate.isVisible());
}
TEST_F(Controllers, IoControllerHandsWhatItReadToTheApplication)
{
	ApplicationController application;
	Reader reader;
	IoController controller(&reader, false, false);
	controller.setApplication(&application);
	// Return only enters the location, as the run-on-location flag is off; run() does the reading.
	enter(controller.locationEdit(), "/bad");
	EXPECT_FALSE(controller.run());
	EXPECT_TRUE(application.dataList().empty());
	enter(controller.locationEdit(), "/in/knee.kvx");
	EXPECT_TRUE(controller.run());
	ASSERT_EQ(application.dataList().size(), 1u);
	EXPECT_EQ(application.dataList().getAll().front()->name(), "/in/knee.kvx");
	// The controller has already taken the output and passed it on, so the mesh has one owner, the
	// application.
	EXPECT_TRUE(reader.takeOutput().empty());

	// Without an application the result stays with the algorithm.
	Reader alone;
	IoController headless(&alone, false, false);
	enter(headless.locationEdit(), "/in/hip.kvx");
	EXPECT_TRUE(headless.run());
	EXPECT_EQ(alone.takeOutput().size(), 1u);
}

TEST_F(Controllers, EveryViewOfTheMainWindowDrawsEveryAnnotationWhileTheModelHoldsIt)
{
	// Held by pointer so that the test can destroy the window before its own end.
	auto window = std::make_unique<MainWindowBase>();
	DisplayWidgetMulti& display = *window->display();
	// One view exists before the annotations and one is added after them: the first has to receive
	// each new annotation, the second has to pick up those already in the model.
	GlView& early = display.addView(std::make_unique<GlView>())->glView();
	auto data = std::make_unique<Mesh>();
	auto* first = new InteractiveObject(new GlPoint, nullptr, true);
	auto* second = new InteractiveObject(new GlPoint, nullptr, true);
	// Only the plain pointer is passed. The test keeps the mesh and so decides when the data of
	// these annotations goes.
	ASSERT_GE(window->annotationModel().add(first, data.get()), 0);
	ASSERT_GE(window->annotationModel().add(second, data.get()), 0);
	GlView& late = display.addView(std::make_unique<GlView>())->glView();
	for (GlView* view : {&early, &late})
		EXPECT_EQ(view->objects(), (std::vector<GlObject*>{first->glObject(), second->glObject()}));

	// Taken while the annotation still exists, because first must not be used after remove().
	const GlObject* gone = first->glObject();
	window->annotationModel().remove(first);
	for (GlView* view : {&early, &late})
		EXPECT_FALSE(view->contains(gone));
	data.reset();  // takes the second annotation with it
	EXPECT_TRUE(early.objects().empty());
	EXPECT_TRUE(late.objects().empty());

	// This time the mesh belongs to the window, so its destruction meets views, an annotation and
	// data that are still connected.
	ASSERT_GE(window->annotationModel().add(new InteractiveObject(new GlPoint, nullptr, true), window->addData(std::make_unique<Mesh>())), 0);
	window.reset();  // views, annotations and data go in their own order
}

TEST_F(Controllers, MainWindowGivesItsDataModelAndDisplayAHeadlessApplicationOnlyItsData)
{
	Counter algorithm;
	DefaultAlgorithmController controller(&algorithm, "Counter", false, false);
	MainWindowBase window;
	// Setting the main window sets the application too, since the window serves as both.
	controller.setMainWindow(&window);
	EXPECT_EQ(controller.mainWindow(), &window);
	EXPECT_EQ(controller.application(), &window);
	ASSERT_NE(window.display(), nullptr);
	auto mesh = std::make_unique<Mesh>();
	// The window takes over the mesh and returns a plain pointer, which does not own it.
	Data* added = window.addData(std::move(mesh));
	EXPECT_EQ(window.dataModel().getParent(added), window.dataModel().rootGroup());
	EXPECT_EQ(window.dataList().getAll(), std::vector<Data*>{added});

	ApplicationController headless;
	// Changing to an application that is no main window also clears mainWindow(), so the
	// controller keeps no pointer to the former window.
	controller.setApplication(&headless);
	EXPECT_EQ(controller.mainWindow(), nullptr);
	EXPECT_EQ(controller.application(), &headless);
	EXPECT_EQ(headless.addData(nullptr), nullptr);
}
}
}
