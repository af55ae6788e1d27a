#pragma once

#include <optional>
#include <variant>
#include <vector>

namespace Kestrion
{
class ASCDeformation;
class AnatomicalStructure;
class AnatomicalStructureCollection;
class AnatomicalStructureDeformation;
class AnatomicalStructurePointwiseDeformation;
class Graph;
class Mesh;
class PointCloud;
class Spline;

/// The object a pointwise average is re-fitted against; a null pointer or `std::monostate` means none.
using DeformationGeometry = std::variant<const Mesh*, const PointCloud*, const Graph*, const Spline*, std::monostate>;

/// Weighted averages of deformations. Weights are one per input, in input order, used as given
/// (callers pass weights summing to 1); without weights each input counts 1/n. A weight list
/// shorter than the inputs, or holding a weight that is not finite, is an error and equal weights
/// are used. Linear parts are averaged with
/// `averageScaledIso3`; whatever an input lacks counts as the identity.
///
/// Per object: the weighted sum of the displacement lists (padded with zeros to the longest);
/// with geometry whose point count matches, the result is re-fitted: L' is the similarity best
/// mapping the object's points X onto Y = L(X + d), and the displacements become L'⁻¹(Y) − X,
/// added before L' as every pointwise deformation adds them (so L'(xⱼ + dⱼ) = yⱼ).
AnatomicalStructurePointwiseDeformation averageDeformations(const std::vector<AnatomicalStructurePointwiseDeformation>& deformations,
															std::optional<std::vector<double>> weights,
															DeformationGeometry geometry);

/// Per structure: the parts of every key any input holds, each input's part re-expressed relative
/// to the averaged linear part L (L⁻¹·Lᵢ·Pᵢ), re-fitted against the reference's object of that key.
/// Keypoints: the plain mean of the recorded positions of the inputs holding the key, and the sum
/// of (wᵢ / Σw)·dᵢ over them (zero when the weights sum to zero).
AnatomicalStructureDeformation averageDeformations(const std::vector<AnatomicalStructureDeformation>& deformations,
												   std::optional<std::vector<double>> weights,
												   const AnatomicalStructure* reference);

/// Per collection: the global parts averaged, and every identifier any input holds averaged per
/// structure with the reference's first structure of that identifier. No inputs give the identity
/// with a warning.
ASCDeformation averageDeformations(const std::vector<const ASCDeformation*>& deformations,
								   std::optional<std::vector<double>> weights, const AnatomicalStructureCollection* reference);
ASCDeformation averageDeformations(const std::vector<ASCDeformation>& deformations, std::optional<std::vector<double>> weights,
								   const AnatomicalStructureCollection* reference);
}
