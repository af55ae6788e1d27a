#pragma once

#include "host/lib/gui/DefaultAlgorithmController.h"

class QCheckBox;

namespace Kestrion
{
class ASC2D3DRegistration;
class ExpandableGroupBox;
class OptimizationDialog;

namespace CT
{
class Mesh2D3DRegistrationController;
}

/// The panel of the shape-model 2D-3D registration: the generic controller (Compute, "Reset
/// current structure"), the controller of the nested mesh 2D/3D comparison in a folded box,
/// rebuilt whenever the registration makes that comparison, and "Manual optimization", which
/// opens a dialog from which the user runs an optimiser by hand on the current structure.
class ASC2D3DRegistrationController : public DefaultAlgorithmController
{
public:
	explicit ASC2D3DRegistrationController(ASC2D3DRegistration* registration);
	~ASC2D3DRegistrationController() override;

	void init() override;

	/// Null until the registration has its mesh comparison.
	CT::Mesh2D3DRegistrationController* meshRegistrationController() const { return m_meshRegistrationController; }
	/// Null until "Manual optimization" is first ticked while the registration can optimise.
	OptimizationDialog* optimizationDialog() const { return m_optimizationDialog; }
	QCheckBox* manualOptimizationBox() const { return m_manualBox; }

	/// One run of the dialog's optimiser on the current structure, from its current pose and
	/// coefficients; the registration keeps that optimiser for later runs. The status line says
	/// how it ended: "Done", "Manual optimization canceled" or "Manual optimization failed".
	void runManually();

private:
	void buildMeshRegistrationController();
	void showOptimizationDialog(bool shown);

	ASC2D3DRegistration* m_registration;
	CT::Mesh2D3DRegistrationController* m_meshRegistrationController = nullptr;
	OptimizationDialog* m_optimizationDialog = nullptr;
	/// The frame of the nested controller; made with the first one.
	ExpandableGroupBox* m_meshBox = nullptr;
	QCheckBox* m_manualBox = nullptr;
};
}
