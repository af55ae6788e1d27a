#pragma once

#include <QDialog>

#include <memory>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QSpinBox;

namespace Kestrion
{
class Optimizer;

/// Lets a user set up an optimiser and start runs by hand: method, evaluation limit and
/// tolerance, and a "Run" button (the initial step belongs to the parameters being optimised, so
/// whoever runs the optimiser sets it). The dialog keeps its own copy of the optimiser it was
/// opened on; each run takes a new optimiser from it, so a run in progress is never changed.
class OptimizationDialog : public QDialog
{
	Q_OBJECT

public:
	OptimizationDialog(const Optimizer& optimizer, QWidget* parent = nullptr);
	~OptimizationDialog() override;

	/// A new optimiser: with `fromSettings` the method and limits shown in the dialog (a limit
	/// its box could only show rounded or clamped stays exact until the box is changed), else a
	/// copy of the one the dialog was opened on. Neither has a cost function or progress yet.
	std::shared_ptr<Optimizer> createOptimizer(bool fromSettings) const;

	QComboBox* methodBox() const { return m_method; }
	QSpinBox* maxEvaluationsBox() const { return m_maxEvaluations; }
	QDoubleSpinBox* toleranceBox() const { return m_tolerance; }
	QPushButton* runButton() const { return m_runButton; }

signals:
	/// The user asked for a run.
	void run();

private:
	std::unique_ptr<Optimizer> m_optimizer;
	QComboBox* m_method;
	QSpinBox* m_maxEvaluations;
	QDoubleSpinBox* m_tolerance;
	QPushButton* m_runButton;
	/// Whether the boxes were changed since the dialog opened.
	bool m_maxEvaluationsChanged = false;
	bool m_toleranceChanged = false;
};
}
