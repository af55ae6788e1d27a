/*
 * Keeps one similarity object per resolution level and evaluates the one that the current level
 * selects. When the images are deleted, each level is told to drop them, and later evaluations
 * give NaN, which `compute` reports as Failed.
 */
#include "host/ct/XRay2D3DRegistrationAlgorithm.h"

#include "host/core/Log.h"
#include "host/lib/image/SharedImageSet.h"

#include <algorithm>
#include <cmath>

namespace Kestrion::CT
{
XRay2D3DRegistrationAlgorithm::XRay2D3DRegistrationAlgorithm(const SharedImageSet& xray, const SyntheticCTFromMeshAlgorithm& ct, int levels)
{
	// One level is made even for a count of zero or less, since the clamp in `nestedRegAlg` needs
	// a valid range.
	for (int level = 0; level < std::max(1, levels); ++level)
		m_levels.push_back(std::make_unique<Gl2D3DRegistration>(ct, xray, level));
	// Whoever holds this algorithm may outlive the images (a panel kept open after they went).
	xray.signalDeleted.connect(this, [this](const Data*) {
		m_imagesDeleted = true;
		for (const auto& level : m_levels)
			level->forgetXRay();
	});
}

XRay2D3DRegistrationAlgorithm::~XRay2D3DRegistrationAlgorithm()
{
	disconnectFromAllSignals();
}

Gl2D3DRegistration& XRay2D3DRegistrationAlgorithm::nestedRegAlg(int level)
{
	return *m_levels[static_cast<size_t>(std::clamp(level, 0, numLevels() - 1))];
}

void XRay2D3DRegistrationAlgorithm::compute()
{
	// Overwritten on failure too, so `lastValue` is then NaN and not the last good result.
	m_lastValue = nestedRegAlg(p_currentLevel.value()).evaluate();
	if (std::isnan(m_lastValue))
	{
		setStatus(Failed);
		return;
	}
	Log::logf(Log::Info, "CT.XRay2D3DRegistrationAlgorithm", "2D/3D similarity at level {}: {}", p_currentLevel.value(), m_lastValue);
	setStatus(Success);
}
}
