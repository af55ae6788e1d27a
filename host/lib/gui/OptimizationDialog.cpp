/*
 * Shows an optimiser's settings in a form and turns the form back into new optimisers. The
 * constructor copies the given optimiser and fills the boxes from it before connecting their
 * change signals, so the two flags record later changes alone. `createOptimizer` starts from that
 * private copy and lays the method and the changed limits over it. The button just emits `run`;
 * the work is up to the receiver.
 */
#include "host/lib/gui/OptimizationDialog.h"

#include "host/lib/gui/RealSpinBox.h"
#include "host/lib/optimization/Optimizer.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

namespace Kestrion
{
OptimizationDialog::OptimizationDialog(const Optimizer& optimizer, QWidget* parent)
	: QDialog(parent)
	, m_optimizer(std::make_unique<Optimizer>(optimizer))
{
	setWindowTitle(QStringLiteral("Optimization"));
	auto* layout = new QFormLayout(this);
	m_method = new QComboBox(this);
	m_method->setObjectName(QStringLiteral("method"));
	// In the order of `Optimizer::Method`.
	m_method->addItems({QStringLiteral("Nelder-Mead simplex"), QStringLiteral("BOBYQA"), QStringLiteral("Subplex")});
	m_method->setCurrentIndex(static_cast<int>(optimizer.method()));
	layout->addRow(QStringLiteral("Method"), m_method);

	m_maxEvaluations = new QSpinBox(this);
	m_maxEvaluations->setObjectName(QStringLiteral("maxEvaluations"));
	m_maxEvaluations->setRange(1, 1000000);
	m_maxEvaluations->setValue(optimizer.maxEvaluations());
	// Connected after `setValue`, which would otherwise count as a change: a limit of 2000000 is
	// clamped to 1000000 in the box, and with the flag set `createOptimizer` would return the
	// clamped number.
	connect(m_maxEvaluations, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { m_maxEvaluationsChanged = true; });
	layout->addRow(QStringLiteral("Maximum evaluations"), m_maxEvaluations);

	m_tolerance = new RealSpinBox(this);
	m_tolerance->setObjectName(QStringLiteral("relativeTolerance"));
	m_tolerance->setDecimals(9);
	m_tolerance->setRange(0.0, 1.0);
	m_tolerance->setSingleStep(1e-6);
	m_tolerance->setValue(optimizer.relativeTolerance());
	connect(m_tolerance, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { m_toleranceChanged = true; });
	layout->addRow(QStringLiteral("Relative tolerance"), m_tolerance);

	m_runButton = new QPushButton(QStringLiteral("Run"), this);
	m_runButton->setObjectName(QStringLiteral("run"));
	layout->addRow(m_runButton);
	connect(m_runButton, &QPushButton::clicked, this, &OptimizationDialog::run);
}

OptimizationDialog::~OptimizationDialog() = default;

std::shared_ptr<Optimizer> OptimizationDialog::createOptimizer(bool fromSettings) const
{
	auto made = std::make_shared<Optimizer>(*m_optimizer);
	// The copied optimiser may carry callbacks that belong to whoever set it up; a new run must
	// not call them.
	made->setCostFunction(nullptr);
	made->setProgress(nullptr);
	if (fromSettings)
	{
		made->setMethod(static_cast<Optimizer::Method>(m_method->currentIndex()));
		// A box shows what it can hold (nine decimals, a million evaluations); a setting it
		// rounded or clamped stays exact until the user changes the box, and from then on the
		// box says, even when changed back to what it first showed.
		if (m_maxEvaluationsChanged)
			made->setMaxEvaluations(m_maxEvaluations->value());
		if (m_toleranceChanged)
			made->setRelativeTolerance(m_tolerance->value());
	}
	return made;
}
}
