#pragma once

#include "host/core/SignalImpl.h"
#include "host/lib/gui/AlgorithmController.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Kestrion
{
class IoAlgorithm;
class ParameterForm;

/// The controller of file import and export: a location line, the algorithm's other
/// parameters, a "Run" button and a status line.
///
/// `runOnLocation`: confirming a location (Return in the line) runs the algorithm at once.
/// `closeAfterRun`: a successful run closes the controller.
class IoController : public QWidget, public AlgorithmController
{
public:
	IoController(IoAlgorithm* algorithm, bool runOnLocation = false, bool closeAfterRun = false);
	~IoController() override;

	/// Takes the location from the line, runs the algorithm, shows its status and emits
	/// `signalRan` with it; true on success. An empty location is refused without running.
	/// After a success with an application, what the algorithm read goes to the application's
	/// data model; without one it stays with the algorithm. False when the controller went during
	/// the run (the host closed its algorithm).
	bool run();

	IoAlgorithm* ioAlgorithm() const { return m_ioAlgorithm; }
	bool runOnLocation() const { return m_runOnLocation; }
	bool closeAfterRun() const { return m_closeAfterRun; }

	QLineEdit* locationEdit() const { return m_location; }
	ParameterForm* parameterForm() const { return m_form; }
	QPushButton* runButton() const { return m_runButton; }
	QLabel* statusLabel() const { return m_statusLabel; }

	/// Emitted after each run with the algorithm's status.
	SignalImpl<0, int> signalRan;

private:
	IoAlgorithm* m_ioAlgorithm;
	bool m_runOnLocation;
	bool m_closeAfterRun;
	QLineEdit* m_location;
	ParameterForm* m_form;
	QPushButton* m_runButton;
	QLabel* m_statusLabel;
};
}
