/*
 * Checks that an optimiser's settings survive the trip through the dialog's boxes. Each test opens
 * the dialog on an Optimizer, edits the boxes as needed and judges the result by what
 * createOptimizer() returns: true asks for the edited settings, false for those the dialog was
 * opened with. The application object has to exist before the dialog, so each test ensures it
 * first.
 */
#include "host/lib/gui/OptimizationDialog.h"
#include "host/lib/optimization/Optimizer.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtGermanLocale.h"

#include <gtest/gtest.h>

#include <utility>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace Kestrion
{
TEST(OptimizationDialog, ShowsItsOptimizerAndHandsOutNewOnesWithTheEditedSettings)
{
	TestSupport::ensureApplication();
	Optimizer original(Optimizer::Subplex);
	original.setMaxEvaluations(123);
	original.setRelativeTolerance(1e-4);
	original.setStepSize(2.5);
	original.setProgressText("Fitting");
	OptimizationDialog dialog(original);
	EXPECT_EQ(dialog.methodBox()->currentIndex(), Optimizer::Subplex);
	EXPECT_EQ(dialog.maxEvaluationsBox()->value(), 123);
	EXPECT_DOUBLE_EQ(dialog.toleranceBox()->value(), 1e-4);

	dialog.methodBox()->setCurrentIndex(Optimizer::NelderMead);
	dialog.maxEvaluationsBox()->setValue(40);
	const std::shared_ptr<Optimizer> edited = dialog.createOptimizer(true);
	const std::shared_ptr<Optimizer> copy = dialog.createOptimizer(false);
	// Compares the pointers: the two calls hand out separate objects, so changing one cannot alter
	// the other.
	ASSERT_NE(edited, copy);
	EXPECT_EQ(edited->method(), Optimizer::NelderMead);
	EXPECT_EQ(edited->maxEvaluations(), 40);
	EXPECT_EQ(copy->method(), Optimizer::Subplex);
	EXPECT_EQ(copy->maxEvaluations(), 123);
	// What the dialog does not show comes from the optimiser it was opened on.
	for (const auto& made : {edited, copy})
	{
		EXPECT_DOUBLE_EQ(made->stepSize(), 2.5);
		EXPECT_EQ(made->progressText(), "Fitting");
		EXPECT_EQ(made->costFunction(), nullptr);
	}

	QSignalSpy runs(&dialog, &OptimizationDialog::run);
	QTest::mouseClick(dialog.runButton(), Qt::LeftButton);
	EXPECT_EQ(runs.count(), 1);
}

TEST(OptimizationDialog, SettingsTheBoxesCannotShowStayAsTheyWereUntilEdited)
{
	TestSupport::ensureApplication();
	// A tolerance below the box's nine decimals and a limit above its range.
	Optimizer original(Optimizer::Bobyqa);
	// The boxes can only show 0.0 and 1000000 for these two, so reading the settings back from
	// untouched boxes would lose both.
	original.setRelativeTolerance(1e-12);
	original.setMaxEvaluations(5000000);
	OptimizationDialog dialog(original);
	const std::shared_ptr<Optimizer> untouched = dialog.createOptimizer(true);
	EXPECT_EQ(untouched->relativeTolerance(), 1e-12);
	EXPECT_EQ(untouched->maxEvaluations(), 5000000);

	dialog.toleranceBox()->setValue(1e-3);
	dialog.maxEvaluationsBox()->setValue(70);
	const std::shared_ptr<Optimizer> edited = dialog.createOptimizer(true);
	EXPECT_DOUBLE_EQ(edited->relativeTolerance(), 1e-3);
	EXPECT_EQ(edited->maxEvaluations(), 70);

	// Changed and changed back to what the boxes first showed: the run takes what they show.
	dialog.toleranceBox()->setValue(0.0);
	// The detour over 1e-3 and 70 counts here: a spin box set to the value it already shows emits
	// no change.
	dialog.maxEvaluationsBox()->setValue(1000000);
	const std::shared_ptr<Optimizer> back = dialog.createOptimizer(true);
	EXPECT_EQ(back->relativeTolerance(), 0.0);
	EXPECT_EQ(back->maxEvaluations(), 1000000);
}

TEST(OptimizationDialog, AToleranceTypedWithAPointWhereAPointGroupsThousandsKeepsItsDecimals)
{
	TestSupport::ensureApplication();
	// Declared before the dialog, so its boxes are built under the German number format. With the
	// point dropped as a thousands separator, 0.001 would read as 1.
	const Kestrion::Test::QtGermanLocale german;
	OptimizationDialog dialog(Optimizer(Optimizer::Bobyqa));
	for (const auto& [typed, read] : {std::pair{"0.001", 1e-3}, std::pair{"0,25", 0.25}})
	{
		SCOPED_TRACE(typed);
		// Selecting everything makes the typed text replace the old value instead of joining it;
		// Return then commits it.
		dialog.toleranceBox()->selectAll();
		QTest::keyClicks(dialog.toleranceBox(), typed);
		QTest::keyClick(dialog.toleranceBox(), Qt::Key_Return);
		EXPECT_DOUBLE_EQ(dialog.createOptimizer(true)->relativeTolerance(), read);
	}
}
}
