#pragma once

#include "host/core/SignalImpl.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/gui/AlgorithmController.h"

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace Kestrion
{
class PropertiesWidget;

/// The generic controller: an optional title, a panel over the algorithm's configuration
/// (`PropertiesWidget`), a "Compute" button, a button per shown action of an algorithm that
/// offers actions (`AlgorithmActions`; its "compute" action decides whether "Compute" shows)
/// and a status line. The panel follows the algorithm:
/// an edit configures it, and a change of its parameters from elsewhere is shown.
///
/// `computeImmediately`: `init` runs the algorithm once, for algorithms whose defaults already
/// give what the user wants to see. `closeAfterCompute`: a successful computation closes the
/// controller, for one-shot algorithms.
class DefaultAlgorithmController : public QWidget, public AlgorithmController
{
public:
	DefaultAlgorithmController(Algorithm* algorithm, const QString& title = {}, bool computeImmediately = false,
		bool closeAfterCompute = false);
	~DefaultAlgorithmController() override;

	void init() override;

	/// Runs the algorithm, shows its status and emits `signalComputed` with it; true on success.
	/// After a success with an application, the algorithm's output passes through
	/// `postprocessOutput` into the application's data model; without one it stays with the
	/// algorithm. False when the controller went during the run (the host closed its algorithm).
	bool compute();
	/// What the "Compute" button runs: `compute` unless a controller adds to it.
	virtual bool onCompute() { return compute(); }
	/// The output on its way to the data model; what it returns is added. Unchanged by default.
	virtual OwningDataList postprocessOutput(OwningDataList output) { return output; }

	const QString& title() const { return m_title; }
	bool computeImmediately() const { return m_computeImmediately; }
	bool closeAfterCompute() const { return m_closeAfterCompute; }

	PropertiesWidget* propertiesWidget() const { return m_panel; }
	QPushButton* computeButton() const { return m_computeButton; }
	QLabel* statusLabel() const { return m_statusLabel; }

	/// Emitted after each computation with the algorithm's status.
	SignalImpl<0, int> signalComputed;

private:
	QString m_title;
	bool m_computeImmediately;
	bool m_closeAfterCompute;
	/// Shows the algorithm's configuration again.
	void refreshPanel();

	PropertiesWidget* m_panel;
	QPushButton* m_computeButton;
	QLabel* m_statusLabel;
};

/// The status text shown by the controllers: "Done" for success, else what went wrong.
QString algorithmStatusText(int status);
}
