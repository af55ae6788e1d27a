#pragma once

#include "host/lib/gui/DefaultAlgorithmController.h"

class QLabel;
class QSpinBox;

namespace Kestrion::CT
{
class Mesh2D3DRegistrationAlgorithm;

/// The controller of a mesh's 2D/3D comparison with X-ray images: the generic controller plus the
/// resolution level compared and the similarity there (lower is better), shown again after each
/// of its computations and whenever a user of the algorithm announces a change (`signalUpdate`).
class Mesh2D3DRegistrationController : public DefaultAlgorithmController
{
public:
	explicit Mesh2D3DRegistrationController(Mesh2D3DRegistrationAlgorithm* algorithm);
	~Mesh2D3DRegistrationController() override;

	/// Computes, then shows the similarity of the synthetic CT just made (none when it failed).
	bool onCompute() override;

	QSpinBox* levelBox() const { return m_level; }
	QLabel* similarityLabel() const { return m_similarity; }

	/// Shows the current level and evaluates the similarity there.
	void refresh();

private:
	Mesh2D3DRegistrationAlgorithm& m_registration;
	QSpinBox* m_level;
	QLabel* m_similarity;
};
}
