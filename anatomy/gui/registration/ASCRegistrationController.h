#pragma once

#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/gui/DefaultAlgorithmController.h"

class QGroupBox;
class QPushButton;
class QSlider;

namespace Kestrion
{
class ASCRegistration;
class AnatomicalStructureCollection;
class DataModel;

namespace detail
{
class RegistrationSequenceWidget;
}

/// The panel of a collection registration: its sequence editor, "Compute", an "Interpolate
/// Result" slider that blends the result between no deformation and the full result, one
/// "Pullback" button per image beside the fixed collection and one "Pushforward" button per
/// image beside the moving collection, and "Reset". While it exists the moving collection and
/// the moving image keep no pose link; a link the two shared is made again when it goes.
class ASCRegistrationController : public DefaultAlgorithmController
{
public:
	explicit ASCRegistrationController(ASCRegistration* registration);
	~ASCRegistrationController() override;

	/// The application's data model, read by `init` for pose links and image buttons; null
	/// (the default) touches no link and makes no image button.
	void setDataModel(DataModel* model) { m_dataModel = model; }

	void init() override;

	detail::RegistrationSequenceWidget* sequenceWidget() const { return m_sequence; }
	QPushButton* registrationComputeButton() const { return m_compute; }
	QSlider* interpolationSlider() const { return m_slider; }
	QGroupBox* interpolationBox() const { return m_interpolation; }
	QPushButton* resetButton() const { return m_reset; }
	QWidget* imageButtonRow() const { return m_buttonRow; }

	/// Emitted wherever the views must be drawn again.
	SignalImpl<0> signalRedrawRequested;

private:
	void addImageButtons(AnatomicalStructureCollection* collection, const QString& label, bool forward);

	ASCRegistration* m_registration;
	bool m_wasPoseLinked = false;
	DataModel* m_dataModel = nullptr;
	detail::RegistrationSequenceWidget* m_sequence = nullptr;
	QPushButton* m_compute = nullptr;
	QSlider* m_slider = nullptr;
	QGroupBox* m_interpolation = nullptr;
	QPushButton* m_reset = nullptr;
	QWidget* m_buttonRow = nullptr;
};
}
