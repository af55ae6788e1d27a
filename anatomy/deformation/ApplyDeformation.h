#pragma once

#include <Eigen/Core>

#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureDeformation;
class ScaledIso3;

/// Moves every store of `source` into `destination` (which may be `source`) by the deformation
/// followed by `outer`, T = outer * deformation.linearPart():
/// - keypoints go to T(x + d) with their pair's displacement d, else to T(x);
/// - meshes, point clouds, graphs and splines by T after their pointwise part, or by T alone;
/// - planes and image sets by T alone; stored deformations are re-expressed for the move;
/// - the destination's matrix becomes T · the source's matrix, its entries keeping their world values.
/// Keys the destination lacks are created (copies of the source's objects) only with
/// `createMissingObjects`; keys only the destination has are left alone. Entry attributes are
/// copied when source and destination differ (not those of stored deformations).
/// A plane or stored deformation that holds no finite value to move is skipped with a warning.
/// False when at least one object kept its old shape (a point-count mismatch, a part that cannot
/// be applied, a copy whose source a receiver of its arrival took out, or that it took out itself)
/// or one value kept its old one because the move would make it not finite (a NaN
/// keypoint refused by the store, other values with an error), and, with an error and nothing
/// changed, when outer * deformation.linearPart() is not finite or cannot be inverted (a scale of 0)
/// or the source's matrix could not follow it (see `linearPartError`).
/// False, with an error, when a receiver of the signals the move sends deletes the source or the
/// destination: nothing of either is read or written after that.
/// With `moveDeformationEntries` false the deformations store is left alone: neither moved nor
/// copied (an instance of a shape model does not take the model's modes along).
bool applyDeformation(const AnatomicalStructure& source, const ScaledIso3& outer,
					  const AnatomicalStructureDeformation& deformation, AnatomicalStructure& destination,
					  bool createMissingObjects, bool moveDeformationEntries = true);
/// The same with the identity as outer transform.
bool applyDeformation(const AnatomicalStructure& source, const AnatomicalStructureDeformation& deformation,
					  AnatomicalStructure& destination, bool createMissingObjects);

/// Empty when a structure can be moved by T = outer * deformation.linearPart(); otherwise why
/// not: T is not finite, or cannot be inverted (a scale of 0), or, given the structure's matrix M,
/// M can be inverted and T · M cannot (a far structure scaled further, a tiny one shrunk further).
std::string linearPartError(const ScaledIso3& t, const Eigen::Matrix4d* matrix = nullptr);
}
