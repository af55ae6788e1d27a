#pragma once

#include "anatomy/deformation/ApplyASCDeformation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kestrion
{
class GlDenseDeformation;
class Progress;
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
/// Empty when a grid `spacing` apart over the image stays within `maxGridPoints`; otherwise the
/// least grid it would take ("at least AxBxC points, more than the limit of N"). The domain holds
/// the whole image, so this is known before any sample is: a spacing refused here would be
/// refused by `computeDeformationDomain` once the work that gives the samples is done. Spacings
/// that are not finite and positive are left to the range checks.
std::string spacingTooFine(const SharedImage& image, double spacing);

/// `current` when its field has the grid's layout (its spacing is brought up to date), otherwise
/// a new zero field on the grid; either way placed by the grid's matrix. Null when the grid is
/// refused (`gridError`, logged).
std::shared_ptr<GlDenseDeformation> getOrCreateDenseDeformation(std::shared_ptr<GlDenseDeformation> current,
																const ImageDescriptorWorld& grid);

/// How a fill went. A fill that did not finish (failed or canceled) left the field as it was.
enum class Fill
{
	Gpu,
	Cpu,
	Failed,
	Canceled
};

/// Where fills go first.
enum class Path
{
	Gpu,
	Cpu
};

/// The path that every fill of this process tries first, decided on the first call: the CPU when
/// there is no GL context or the renderer is a software rasteriser (there the shader is several
/// times slower than the CPU fill), the GPU otherwise.
Path preferredPath();
/// Replaces that decision; nothing decides again from the renderer. For tests and benchmarks.
void setPreferredPath(std::optional<Path> path);

/// Writes T(x) − x of the samples into every texel of the field, along the `preferredPath`: on
/// the GPU through the warp shader from `programs`, or on the CPU with the same values. When the
/// GPU cannot do it (no GL context, a shader that does not compile, for instance for too many
/// sample groups, or a failed pass) the reason is logged and the CPU fills the field. Failed
/// when the samples are unusable (`checkDeformationData`) or memory runs out (both logged).
/// Reports to `progress` and stops when it is canceled. `wanted`, when given, is asked once the
/// values are complete, before they replace the field's: false leaves the field as it was and
/// counts as a cancel (receivers of the progress may have deleted what the caller warps for).
Fill fillDisplacementField(const ApplyASCDeformation::DeformationData& samples, GL::ProgramCache* programs, GlDenseDeformation& field,
						   Progress* progress = nullptr, const std::function<bool()>& wanted = {});

/// The GPU pass alone, slab by slab into a new texture that replaces the field's at the end:
/// Gpu, Canceled (also when `wanted` says no), or Failed (reason logged) when it could not run.
/// The samples must be usable.
Fill fillOnGpu(const ApplyASCDeformation::DeformationData& samples, GL::ProgramCache& programs, GlDenseDeformation& field,
			   Progress* progress = nullptr, const std::function<bool()>& wanted = {});
/// The CPU fill alone (threads of OpenMP over the field's rows) into new memory that replaces the
/// field's at the end, with the values of `ApplyASCDeformation::mapForward`: Cpu, Canceled (also
/// when `wanted` says no), or Failed (logged) when memory runs out. The samples must be usable.
Fill fillOnCpu(const ApplyASCDeformation::DeformationData& samples, GlDenseDeformation& field, Progress* progress = nullptr,
			   const std::function<bool()>& wanted = {});
}
}
