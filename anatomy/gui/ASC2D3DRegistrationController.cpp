#include "anatomy/gui/ASC2D3DRegistrationController.h"

#include "anatomy/shapemodels/ASC2D3DRegistration.h"
#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"
#include "host/ct/gui/Mesh2D3DRegistrationController.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/gui/ControllerDecorator.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/OptimizationDialog.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/optimization/Optimizer.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace Kestrion
{
ASC2D3DRegistrationController::ASC2D3DRegistrationController(ASC2D3DRegistration* registration)
	// Opening the panel must not start a fit of every structure: nothing is computed at once.
	: DefaultAlgorithmController(registration, QString(), false, false)
	, m_registration(registration)
{
}

ASC2D3DRegistrationController::~ASC2D3DRegistrationController()
{
	delete m_optimizationDialog;
	delete m_meshBox;
}

void ASC2D3DRegistrationController::init()
{
	DefaultAlgorithmController::init();
	// The panel shows the output, the start pose and the comparison from the start: preparing
	// registers the model onto the input, but fits nothing. A receiver of its progress may delete
	// an input, and the host closes the panel and the registration then.
	const QPointer<QWidget> alive(this);
	m_registration->prepare();
	if (!alive)
		return;
	m_registration->signalMeshRegistrationCreated.connect(this, [this] { buildMeshRegistrationController(); });
	// Other receivers hear the comparison announced again: they may delete an input too.
	if (m_registration->mesh2d3dRegistrationAlgorithm())
		m_registration->signalMeshRegistrationCreated.emitSignal();
	if (!alive)
		return;

	m_manualBox = new QCheckBox(QStringLiteral("Manual optimization"), this);
	m_manualBox->setObjectName(QStringLiteral("manualOptimization"));
	connect(m_manualBox, &QAbstractButton::clicked, this, [this](bool checked) { showOptimizationDialog(checked); });
	static_cast<QVBoxLayout*>(layout())->addWidget(m_manualBox, 0);
}

void ASC2D3DRegistrationController::buildMeshRegistrationController()
{
	CT::Mesh2D3DRegistrationAlgorithm* meshRegistration = m_registration->mesh2d3dRegistrationAlgorithm();
	// The host's controller for the comparison when a factory serves it; else its own.
	AlgorithmController* made = FactoryRegistry::instance().createController(meshRegistration);
	auto* nested = dynamic_cast<CT::Mesh2D3DRegistrationController*>(made);
	if (!nested)
	{
		delete made;
		nested = new CT::Mesh2D3DRegistrationController(meshRegistration);
	}
	nested->setDisplay(display());
	nested->setApplication(application());
	nested->init();

	if (!m_meshBox)
	{
		m_meshBox = new ExpandableGroupBox(this);
		m_meshBox->setObjectName(QStringLiteral("meshRegistration"));
		m_meshBox->setTitle(QStringLiteral("2D/3D Registration"));
		// Beside the settings it is a detail: folded, at its natural size.
		m_meshBox->setResizable(false);
		m_meshBox->setExpanded(false);
		static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->indexOf(propertiesWidget()) + 1, m_meshBox);
	}
	// The box deletes the previous controller.
	m_meshBox->setWidget(nested);
	m_meshRegistrationController = nested;
	if (auto* decorator = dynamic_cast<DefaultControllerDecorator*>(nested->getDecorator()))
	{
		decorator->setResizable(false);
		decorator->setExpanded(false);
	}
}

void ASC2D3DRegistrationController::showOptimizationDialog(bool shown)
{
	if (m_optimizationDialog)
	{
		m_optimizationDialog->setVisible(shown);
		return;
	}
	// Until the registration can evaluate a structure there is nothing to run; a later tick
	// tries again.
	const std::shared_ptr<Optimizer> optimizer = m_registration->optimizer();
	if (!shown || !m_registration->mesh2d3dRegistrationAlgorithm() || !optimizer)
		return;
	m_optimizationDialog = new OptimizationDialog(*optimizer, this);
	m_optimizationDialog->show();
	connect(m_optimizationDialog, &OptimizationDialog::run, this, [this] { runManually(); });
}

void ASC2D3DRegistrationController::runManually()
{
	if (!m_optimizationDialog || !m_registration->optimizationParameters())
		return;
	// Once an input is gone the registration has no cost; its comparison would still read the
	// X-ray images it was made on. The check evaluates, and a receiver of what that announces may
	// have the host close the panel with the registration.
	const QPointer<QWidget> alive(this);
	const std::optional<double> cost = m_registration->costFunctionValue();
	if (!alive)
		return;
	if (!cost)
	{
		statusLabel()->setText(QStringLiteral("Manual optimization failed: an input of the registration was deleted"));
		return;
	}
	std::shared_ptr<Optimizer> optimizer = m_optimizationDialog->createOptimizer(true);
	optimizer->setProgress(m_registration->progress());
	optimizer->setProgressText("Optimizing manually");
	optimizer->setLogImprovements(true);
	// Likewise during the run: the registration ends the search then, and nothing of the panel is
	// touched.
	const Optimizer::Outcome outcome = m_registration->optimizeCurrent(optimizer);
	if (!alive)
		return;
	switch (outcome)
	{
	case Optimizer::Outcome::Canceled:
		statusLabel()->setText(QStringLiteral("Manual optimization canceled"));
		break;
	case Optimizer::Outcome::Failed:
		statusLabel()->setText(QStringLiteral("Manual optimization failed"));
		break;
	default:
		statusLabel()->setText(algorithmStatusText(Algorithm::Success));
	}
}
}
