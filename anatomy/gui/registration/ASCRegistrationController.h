#pragma once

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
/// image beside the moving collection, and "Reset"; a reset that cannot put the moving collection
/// back says so in the status line and stays offered. While it exists the moving collection and
/// the moving image keep no pose link; a link the two shared is made again when it goes.
///
/// It works on the application's data model (pose links, image buttons) and redraws the host's
/// display; without an application it touches no link and makes no image button. It follows
/// the deletion of what it points at: an image button goes dead with its image, the panel is
/// disabled when a collection goes, and no link is restored for a pair that is gone.
class ASCRegistrationController : public DefaultAlgorithmController
{
public:
	explicit ASCRegistrationController(ASCRegistration* registration);
	~ASCRegistrationController() override;

	void init() override;

	detail::RegistrationSequenceWidget* sequenceWidget() const { return m_sequence; }
	QPushButton* registrationComputeButton() const { return m_compute; }
	QSlider* interpolationSlider() const { return m_slider; }
	QGroupBox* interpolationBox() const { return m_interpolation; }
	QPushButton* resetButton() const { return m_reset; }
	QWidget* imageButtonRow() const { return m_buttonRow; }

private:
	DataModel* dataModel() const;
	void redraw() const;
	void addImageButtons(AnatomicalStructureCollection* collection, const QString& label, bool forward);
	/// The registration's collections are gone: nothing here may reach them any more.
	void collectionDeleted();

	ASCRegistration* m_registration;
	bool m_wasPoseLinked = false;
	/// Both the moving collection and the moving image still exist.
	bool m_pairAlive = true;
	detail::RegistrationSequenceWidget* m_sequence = nullptr;
	QPushButton* m_compute = nullptr;
	QSlider* m_slider = nullptr;
	QGroupBox* m_interpolation = nullptr;
	QPushButton* m_reset = nullptr;
	QWidget* m_buttonRow = nullptr;
};
}
