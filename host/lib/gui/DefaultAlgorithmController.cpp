#include "host/lib/gui/DefaultAlgorithmController.h"

#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/AlgorithmActions.h"
#include "host/core/SignalBlocker.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/gui/QtHelpers.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace Kestrion
{
QString algorithmStatusText(int status)
{
	switch (status)
	{
	case Algorithm::Success:
		return QStringLiteral("Done");
	case Algorithm::Failed:
		return QStringLiteral("Failed");
	case Algorithm::MissingInput:
		return QStringLiteral("Missing input");
	case Algorithm::NotComputed:
		return QString();
	default:
		return QStringLiteral("Failed (status %1)").arg(status);
	}
}

DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, const QString& title, bool computeImmediately,
	bool closeAfterCompute)
	: AlgorithmController(algorithm)
	, m_title(title)
	, m_computeImmediately(computeImmediately)
	, m_closeAfterCompute(closeAfterCompute)
{
	auto* layout = new QVBoxLayout(this);
	if (!m_title.isEmpty())
	{
		setWindowTitle(m_title);
		auto* titleLabel = new QLabel(m_title, this);
		titleLabel->setObjectName(QStringLiteral("title"));
		layout->addWidget(titleLabel);
	}
	Properties configuration;
	algorithm->configuration(&configuration);
	m_panel = new PropertiesWidget(&configuration, this);
	m_panel->setObjectName(QStringLiteral("parameters"));
	layout->addWidget(m_panel);
	m_computeButton = new QPushButton(QStringLiteral("Compute"), this);
	m_computeButton->setObjectName(QStringLiteral("compute"));
	layout->addWidget(m_computeButton);
	// An algorithm's own operations get buttons; its "compute" action, where it has one, says
	// whether Compute is offered at all.
	if (auto* actions = dynamic_cast<AlgorithmActions*>(algorithm))
		for (const AlgorithmActions::Action& action : actions->actions())
		{
			if (action.id == "compute")
			{
				m_computeButton->setVisible(action.shown);
				continue;
			}
			if (!action.shown)
				continue;
			auto* button = new QPushButton(QString::fromStdString(action.displayName), this);
			button->setObjectName(QString::fromStdString(action.id));
			layout->addWidget(button);
			connect(button, &QPushButton::clicked, this, [this, actions, id = action.id] {
				// Looked up again: the algorithm may have registered the action anew meanwhile.
				const AlgorithmActions::Action* current = actions->action(id);
				if (!current)
				{
					refreshPanel();
					return;
				}
				// What the action sets off may close the controller, and the algorithm with it: the
				// algorithm stays until the action returns, which runs from a copy, since the
				// algorithm may register the action anew meanwhile.
				const QPointer<QWidget> alive(this);
				const std::function<int()> run = current->run;
				int status = Algorithm::NotComputed;
				runOnAlgorithm([&run, &status] { status = run(); });
				if (!alive)
					return;
				m_statusLabel->setText(algorithmStatusText(status));
				refreshPanel();
			});
		}
	m_statusLabel = new QLabel(this);
	m_statusLabel->setObjectName(QStringLiteral("status"));
	layout->addWidget(m_statusLabel);
	connect(m_computeButton, &QPushButton::clicked, this, [this] { onCompute(); });
	connect(m_panel, &PropertiesWidget::parameterChanged, this, [this] {
		Properties edited;
		m_panel->configuration(&edited);
		// Another receiver of the algorithm's change may close the controller.
		const QPointer<QWidget> alive(this);
		{
			// The panel already shows the edit; a value the algorithm refuses comes back below.
			const SignalBlocker quiet(this->algorithm()->signalParametersChanged, *this);
			this->algorithm()->configure(&edited);
		}
		if (alive)
			refreshPanel();
	});
	algorithm->signalParametersChanged.connect(this, [this] { refreshPanel(); });
}

DefaultAlgorithmController::~DefaultAlgorithmController()
{
	// A field of the panel must not configure the algorithm through its part that is gone.
	QtHelpers::disconnectDescendants(*this);
	// Closed by a receiver of an edit in one of its widgets: that widget is still on the stack.
	QtHelpers::deferEditedChildWidgets(*this);
}

void DefaultAlgorithmController::refreshPanel()
{
	Properties configuration;
	algorithm()->configuration(&configuration);
	m_panel->configure(&configuration);
}

void DefaultAlgorithmController::init()
{
	if (m_computeImmediately)
		onCompute();
}

bool DefaultAlgorithmController::compute()
{
	const std::optional<int> ran = computeAndHandOver([this](OwningDataList output) { return postprocessOutput(std::move(output)); });
	if (!ran)
		return false;
	const int status = *ran;
	m_statusLabel->setText(algorithmStatusText(status));
	// The computation may have adjusted parameters (e.g. clamped them).
	refreshPanel();
	const bool success = status == Algorithm::Success;
	// A receiver may close the controller.
	const QPointer<QWidget> alive(this);
	signalComputed.emitSignal(status);
	if (alive && success && m_closeAfterCompute)
		close();
	return success;
}
}
