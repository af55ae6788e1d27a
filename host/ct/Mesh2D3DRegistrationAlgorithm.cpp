/*
 * Chains two steps: the mesh becomes a density volume, then the X-ray part compares radiographs of
 * that volume with the images. The X-ray part reads the volume by reference, so the rebuild must
 * come first.
 */
#include "host/ct/Mesh2D3DRegistrationAlgorithm.h"

namespace Kestrion::CT
{
Mesh2D3DRegistrationAlgorithm::Mesh2D3DRegistrationAlgorithm(SharedImageSet& xray, Mesh& mesh)
	: m_ct(&mesh)
	, m_xray2d3d(xray, m_ct)
{
	// Hidden until a user of the algorithm asks for the button.
	registerAction("compute", "Compute", [this] {
		compute();
		return status();
	}, false);
}

Mesh2D3DRegistrationAlgorithm::~Mesh2D3DRegistrationAlgorithm() = default;

void Mesh2D3DRegistrationAlgorithm::setProgress(Progress* progress)
{
	Algorithm::setProgress(progress);
	m_ct.setProgress(progress);
}

void Mesh2D3DRegistrationAlgorithm::compute()
{
	if (!m_ct.update())
	{
		// A cancelled rebuild ends here too, and the X-ray part keeps its former value.
		setStatus(Failed);
		return;
	}
	m_xray2d3d.compute();
	setStatus(m_xray2d3d.status());
}
}
