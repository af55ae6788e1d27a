#pragma once

#include "anatomy/similarity/ScaledIso3.h"

#include <optional>
#include <vector>

namespace Kestrion
{
/// Weighted average of similarity transforms.
/// - No transforms: the identity centred at the origin.
/// - No weights: 1/n each. Fewer weights than transforms is logged as an error and the equal
///   weights are used; extra weights are ignored. Weights are used as given, not normalised.
/// - Centre: weighted mean of the centres present (normalised by their weights); none when no
///   transform has a centre or their weights do not sum to a positive value.
/// - Translation: Σ wᵢ·tᵢ over all transforms.
/// - With a centre, scale exp(Σ wᵢ·ln sᵢ) and the weighted quaternion mean of all rotations,
///   a transform without a centre counting as scale 1 and no rotation; without any centre,
///   scale 1 and the identity rotation.
ScaledIso3 averageScaledIso3(const std::vector<ScaledIso3>& transforms,
							 std::optional<std::vector<double>> weights = std::nullopt);
}
