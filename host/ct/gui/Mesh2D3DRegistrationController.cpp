#include "host/ct/gui/Mesh2D3DRegistrationController.h"

#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"
#include "host/lib/gui/PropertiesWidget.h"
#include "host/lib/gui/QtHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace Kestrion::CT
{
Mesh2D3DRegistrationController::Mesh2D3DRegistrationController(Mesh2D3DRegistrationAlgorithm* algorithm)
	: DefaultAlgorithmController(algorithm, QString(), false, false)
	, m_registration(*algorithm)
{
	auto* row = new QHBoxLayout();
	row->addWidget(new QLabel(QStringLiteral("Level"), this));
	m_level = new QSpinBox(this);
	m_level->setObjectName(QStringLiteral("level"));
	m_level->setRange(0, m_registration.xray2D3D().numLevels() - 1);
	m_level->setToolTip(QStringLiteral("Resolution level compared: level k reads every 2^k-th X-ray pixel"));
	row->addWidget(m_level);
	m_similarity = new QLabel(this);
	m_similarity->setObjectName(QStringLiteral("similarity"));
	row->addWidget(m_similarity, 1);
	static_cast<QVBoxLayout*>(layout())->insertLayout(layout()->indexOf(propertiesWidget()) + 1, row);

	// A receiver of the new level may delete an input, and the host then closes this controller
	// with the comparison: nothing of either is touched after that.
	connect(m_level, qOverload<int>(&QSpinBox::valueChanged), this, [this](int level) {
		const QPointer<QWidget> alive(this);
		{
			// The box is still in its key or click when the controller goes.
			const QtHelpers::EditScope edit(m_level);
			m_registration.xray2D3D().p_currentLevel = level;
		}
		if (alive)
			refresh();
	});
	m_registration.signalUpdate.connect(this, [this] { refresh(); });
	m_registration.xray2D3D().signalParametersChanged.connect(this, [this] { refresh(); });
	refresh();
}

Mesh2D3DRegistrationController::~Mesh2D3DRegistrationController() = default;

bool Mesh2D3DRegistrationController::onCompute()
{
	// The computation rebuilds the synthetic CT (or drops it when it fails) without announcing it.
	const QPointer<QWidget> alive(this);
	const bool computed = compute();
	if (alive)
		refresh();
	return computed;
}

void Mesh2D3DRegistrationController::refresh()
{
	XRay2D3DRegistrationAlgorithm& xray = m_registration.xray2D3D();
	const int level = xray.p_currentLevel.value();
	{
		const QSignalBlocker quiet(m_level);
		m_level->setValue(level);
	}
	// Without a synthetic CT yet, or without the images, there is nothing to compare; evaluating
	// would only log that.
	const bool comparable = !m_registration.syntheticCT().volume().empty() && !xray.imagesDeleted();
	const double value = comparable ? xray.nestedRegAlg(level).evaluate() : std::nan("");
	m_similarity->setText(std::isnan(value) ? QStringLiteral("Similarity: none") : QStringLiteral("Similarity: %1").arg(value, 0, 'f', 4));
}
}
