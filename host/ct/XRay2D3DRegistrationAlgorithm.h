#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/ct/Gl2D3DRegistration.h"
#include "host/lib/algorithm/Algorithm.h"

#include <memory>
#include <vector>

namespace Kestrion
{
class SharedImageSet;

namespace CT
{
class SyntheticCTFromMeshAlgorithm;

/// The X-ray side of a 2D/3D registration: one similarity per resolution level (level k reads
/// every 2^k-th pixel), the current one chosen by "currentLevel". The images are watched: once
/// they are deleted every level fails instead of reading them.
class XRay2D3DRegistrationAlgorithm : public Algorithm, public SignalReceiver
{
public:
	XRay2D3DRegistrationAlgorithm(const SharedImageSet& xray, const SyntheticCTFromMeshAlgorithm& ct, int levels = 3);
	~XRay2D3DRegistrationAlgorithm() override;

	int numLevels() const { return static_cast<int>(m_levels.size()); }
	/// The level's similarity; the level is clamped to the valid range.
	Gl2D3DRegistration& nestedRegAlg(int level);

	/// Evaluates the current level and logs the value; Failed when it is not a number.
	void compute() override;
	double lastValue() const { return m_lastValue; }
	/// True once the X-ray images were deleted.
	bool imagesDeleted() const { return m_imagesDeleted; }

	Parameter<int> p_currentLevel{"currentLevel", 0, this};

private:
	std::vector<std::unique_ptr<Gl2D3DRegistration>> m_levels;
	double m_lastValue = 0.0;
	bool m_imagesDeleted = false;
};
}
}
