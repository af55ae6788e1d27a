#pragma once

#include "anatomy/deformation/ApplyASCDeformation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Kestrion
{
class GlDenseDeformation;
class SharedImage;

/// The dense displacement field of an image warp: its grid, its reuse and its fill from warp
/// samples. Internal to `ApplyASCDeformation`; public for tests and benchmarks.
namespace DisplacementField
{
/// Most grid points a field may have (each costs 12 bytes in memory and 16 on the GPU).
inline constexpr std::uint64_t maxGridPoints = std::uint64_t(1) << 26;

/// Empty when a field can be made on the grid: at least one point per axis, at most
/// `maxGridPoints` points; otherwise why not.
std::string gridError(const ImageDescriptor& grid);

/// The grid parallel to the image's axes, `spacing` apart on every axis, centred on the box that
/// holds the image and the back-mapped (`mapBackward`) positions of its corners. Pixel type and
/// channels are the image's. Nothing (error logged) for a spacing that is not finite and
/// positive or a grid that `gridError` refuses.
std::optional<ImageDescriptorWorld> computeDeformationDomain(const SharedImage& image, double spacing,
															 const ApplyASCDeformation::DeformationData& samples);

/// `current` when its field has the grid's layout (its spacing is brought up to date), otherwise
/// a new zero field on the grid; either way placed by the grid's matrix. Null when the grid is
/// refused (`gridError`, logged).
std::shared_ptr<GlDenseDeformation> getOrCreateDenseDeformation(std::shared_ptr<GlDenseDeformation> current,
																const ImageDescriptorWorld& grid);

/// How a fill went.
enum class Fill
{
	Gpu,
	Cpu,
	Failed
};

/// Writes T(x) − x of the samples into every texel of the field, on the GPU through the warp
/// shader from `programs`. When the GPU cannot do it (no GL context, a shader that does not
/// compile, for instance for too many sample groups, or a failed pass) the reason is logged and
/// the CPU fills the field with the same values. Failed when the samples are unusable
/// (`checkDeformationData`) or memory runs out (both logged).
Fill fillDisplacementField(const ApplyASCDeformation::DeformationData& samples, GL::ProgramCache* programs, GlDenseDeformation& field);

/// The GPU pass alone; false (reason logged) when it could not run. The samples must be usable.
bool fillOnGpu(const ApplyASCDeformation::DeformationData& samples, GL::ProgramCache& programs, GlDenseDeformation& field);
/// The CPU fill alone (threads of OpenMP over the field's slices), with the values of
/// `ApplyASCDeformation::mapForward`; false (logged) when memory runs out. The samples must be
/// usable.
bool fillOnCpu(const ApplyASCDeformation::DeformationData& samples, GlDenseDeformation& field);
}
}
