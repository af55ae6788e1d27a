#include "host/lib/gui/IoController.h"

#include "host/lib/algorithm/IoAlgorithm.h"
#include "host/lib/gui/DefaultAlgorithmController.h"
#include "host/lib/gui/ParameterForm.h"
#include "host/lib/gui/QtHelpers.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace Kestrion
{
IoController::IoController(IoAlgorithm* algorithm, bool runOnLocation, bool closeAfterRun)
	: AlgorithmController(algorithm)
	, m_ioAlgorithm(algorithm)
	, m_runOnLocation(runOnLocation)
	, m_closeAfterRun(closeAfterRun)
{
	auto* layout = new QVBoxLayout(this);
	auto* locationRow = new QFormLayout;
	m_location = new QLineEdit(QString::fromStdString(algorithm->location()), this);
	m_location->setObjectName(QStringLiteral("location"));
	locationRow->addRow(QStringLiteral("Location"), m_location);
	layout->addLayout(locationRow);
	m_form = new ParameterForm(*algorithm, this);
	layout->addWidget(m_form);
	m_runButton = new QPushButton(QStringLiteral("Run"), this);
	m_runButton->setObjectName(QStringLiteral("run"));
	layout->addWidget(m_runButton);
	m_statusLabel = new QLabel(this);
	m_statusLabel->setObjectName(QStringLiteral("status"));
	layout->addWidget(m_statusLabel);

	connect(m_runButton, &QPushButton::clicked, this, [this] { run(); });
	connect(m_location, &QLineEdit::returnPressed, this, [this] {
		if (!m_runOnLocation)
			return;
		// The run may close the controller while the line is still handling the key.
		const QtHelpers::EditScope edit(m_location);
		run();
	});
}

IoController::~IoController()
{
	QtHelpers::disconnectDescendants(*this);
	// Closed by a run that Return in the location started: the line is still on the stack.
	QtHelpers::deferEditedChildWidgets(*this);
}

bool IoController::run()
{
	const std::string location = m_location->text().trimmed().toStdString();
	if (location.empty())
	{
		m_statusLabel->setText(QStringLiteral("Choose a location first"));
		return false;
	}
	m_ioAlgorithm->setLocation(location);
	// What an import read goes to the data model; left with the algorithm, it would go with it.
	const std::optional<int> ran = computeAndHandOver([](OwningDataList output) { return output; });
	if (!ran)
		return false;
	const int status = *ran;
	m_statusLabel->setText(algorithmStatusText(status));
	m_form->refresh();
	const bool success = status == Algorithm::Success;
	// A receiver may close the controller.
	const QPointer<QWidget> alive(this);
	signalRan.emitSignal(status);
	if (alive && success && m_closeAfterRun)
		close();
	return success;
}
}
