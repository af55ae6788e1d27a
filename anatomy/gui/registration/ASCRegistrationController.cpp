#include "anatomy/gui/registration/ASCRegistrationController.h"

#include "anatomy/gui/registration/PoseLinks.h"
#include "anatomy/gui/registration/RegistrationSequenceWidget.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/QtHelpers.h"
#include "host/lib/image/SharedImageSet.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace Kestrion
{
ASCRegistrationController::ASCRegistrationController(ASCRegistration* registration)
	: DefaultAlgorithmController(registration, QString(), false, false)
	, m_registration(registration)
{
}

ASCRegistrationController::~ASCRegistrationController()
{
	disconnectFromAllSignals();
	DataModel* model = dataModel();
	SharedImageSet* movingImage = m_registration->movingImage();
	// Only a pair the model still holds is linked again: one of them may be going right now.
	if (m_wasPoseLinked && m_pairAlive && model && movingImage && model->contains(&m_registration->moving()) && model->contains(movingImage))
		linkPose(*model, DataList{&m_registration->moving(), movingImage});
}

DataModel* ASCRegistrationController::dataModel() const
{
	return application() ? &application()->dataModel() : nullptr;
}

void ASCRegistrationController::redraw() const
{
	if (display())
		display()->update();
}

void ASCRegistrationController::collectionDeleted()
{
	m_pairAlive = false;
	setEnabled(false);
}

void ASCRegistrationController::init()
{
	DefaultAlgorithmController::init();
	// The registration runs from its own button, below its sequence.
	if (computeButton())
		computeButton()->hide();

	m_registration->fixed().signalDeleted.connect(this, [this](const Data*) { collectionDeleted(); });
	m_registration->moving().signalDeleted.connect(this, [this](const Data*) { collectionDeleted(); });
	if (SharedImageSet* movingImage = m_registration->movingImage())
	{
		movingImage->signalDeleted.connect(this, [this](const Data*) { m_pairAlive = false; });
		if (DataModel* model = dataModel())
		{
			const DataList pair{&m_registration->moving(), movingImage};
			m_wasPoseLinked = isPoseLinked(*model, pair);
			unlinkFromPoseLinks(*model, pair);
		}
	}

	auto* layout = static_cast<QVBoxLayout*>(this->layout());
	m_sequence = new detail::RegistrationSequenceWidget(*m_registration, this);
	layout->addWidget(m_sequence);
	m_compute = new QPushButton(QStringLiteral("Compute"));
	layout->addWidget(m_compute);

	m_slider = new QSlider(Qt::Horizontal, this);
	m_slider->setVisible(true);
	m_slider->setValue(100);
	m_slider->setRange(0, 99);
	// A receiver of a blend or a warp may delete an input, and the host then closes the panel with
	// its registration: the panel touches nothing of its own after that.
	connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
		const QPointer<QWidget> alive(this);
		{
			// The slider is still in its press or key when the panel goes.
			const QtHelpers::EditScope edit(m_slider);
			m_registration->interpolate(value / 99.0, true, nullptr);
		}
		if (alive)
			redraw();
	});
	auto* scale = new QHBoxLayout;
	scale->addWidget(new QLabel(QStringLiteral("0%")));
	scale->addStretch();
	scale->addWidget(new QLabel(QStringLiteral("100%")));
	m_interpolation = new QGroupBox(QStringLiteral("Interpolate Result"));
	auto* boxLayout = new QVBoxLayout(m_interpolation);
	boxLayout->addWidget(m_slider);
	boxLayout->addLayout(scale);
	layout->addWidget(m_interpolation);
	m_interpolation->setEnabled(false);

	m_buttonRow = new QWidget;
	new QHBoxLayout(m_buttonRow);
	layout->addWidget(m_buttonRow);
	m_reset = new QPushButton(QStringLiteral("Reset"));
	layout->addWidget(m_reset);

	connect(m_compute, &QPushButton::clicked, this, [this] {
		m_interpolation->setEnabled(true);
		m_reset->setEnabled(true);
		const QPointer<QWidget> alive(this);
		const bool done = onCompute();
		if (!alive)
			return;
		// A run that failed leaves no result (its reset dropped the last one): there is nothing
		// to blend, and a slider offered would blend nothing without a word. A click refused
		// during this run must not leave it off either.
		if (done)
			m_interpolation->setEnabled(true);
		else if (!m_registration->storedResult())
			m_interpolation->setEnabled(false);
	});
	m_registration->p_registrationMode.signalValueChanged.connect(this, [this] {
		m_interpolation->setVisible(m_registration->p_registrationMode.value() != ASCRegistration::RawResult);
	});
	connect(m_reset, &QPushButton::clicked, this, [this] {
		// A receiver of what the reset moves may delete an input, and the host closes the panel then.
		const QPointer<QWidget> alive(this);
		const int status = m_registration->reset();
		if (!alive)
			return;
		// The result is gone either way: there is nothing left to blend.
		m_interpolation->setEnabled(false);
		if (status != Algorithm::Success)
		{
			// The moving collection is not back where it started: say so, and keep "Reset" to try again.
			statusLabel()->setText(QStringLiteral("Reset failed: the moving collection could not be put back as it was"));
			return;
		}
		m_reset->setEnabled(false);
	});

	addImageButtons(&m_registration->fixed(), QStringLiteral("Pullback "), false);
	addImageButtons(&m_registration->moving(), QStringLiteral("Pushforward "), true);
}

void ASCRegistrationController::addImageButtons(AnatomicalStructureCollection* collection, const QString& label, bool forward)
{
	DataModel* model = dataModel();
	if (!model)
		return;
	DataGroup* group = model->getParent(collection);
	if (!group || group == model->rootGroup())
		return;
	for (SharedImageSet* image : group->children().getImages())
	{
		// The name as it is: an ampersand in it must not give an Alt key that warps the image.
		auto* button = new QPushButton(label + QtHelpers::escapeMnemonics(QString::fromStdString(image->name())));
		m_buttonRow->layout()->addWidget(button);
		const QMetaObject::Connection click = connect(button, &QPushButton::clicked, this, [this, image, forward] {
			const QPointer<QWidget> alive(this);
			if (forward)
				m_registration->mapForward(*image);
			else
				m_registration->mapBackward(*image);
			if (alive)
				redraw();
		});
		// A button whose image is gone stays, disabled, and no longer reaches it.
		QPointer<QPushButton> watched(button);
		image->signalDeleted.connect(this, [click, watched](const Data*) {
			QObject::disconnect(click);
			if (watched)
				watched->setEnabled(false);
		});
	}
}
}
