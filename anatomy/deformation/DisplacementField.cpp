/*
 * Builds and fills the dense displacement field of an image warp. computeDeformationDomain derives
 * a grid from the image and the samples, getOrCreateDenseDeformation supplies a field on that
 * grid, and fillDisplacementField writes the displacements, on the GPU if preferred and possible,
 * otherwise on the CPU. Both fills work in separate storage and replace the field's values only at
 * the end, after the last cancel check and the caller's wanted check. The path choice is shared by
 * the whole process through one atomic.
 */
#include "anatomy/deformation/DisplacementField.h"

#include "anatomy/deformation/WarpBlend.h"
#include "host/core/AlignedBox.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/gl/Context.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/ProgramCache.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/gl/Texture.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"

#include <Eigen/Geometry>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace Kestrion::DisplacementField
{
namespace
{
const char* const category = "AnatomyPlugin.ApplyASCDeformation";

/// A grid point count: whole while exact; a spacing like 1e-300 gives counts of hundreds of digits.
std::string pointCount(double n)
{
	// A double holds whole numbers exactly up to about 9e15, so below 1e15 all digits are
	// meaningful. 12345678 prints in full, 2.5e20 as 2.5e+20.
	return n < 1e15 ? fmt::format("{:.0f}", n) : fmt::format("{:.3g}", n);
}

// GL_STATIC_DRAW: the sample buffers are written once per fill and read by one pass.
constexpr unsigned int staticDraw = 0x88E4;

/// A buffer holding `count` 16-byte records; invalid buffers are left to the program's checks.
std::unique_ptr<GL::ShaderStorageBuffer> uploadRecords(const Eigen::Vector4f* records, std::size_t count)
{
	auto buffer = std::make_unique<GL::ShaderStorageBuffer>(staticDraw);
	buffer->bind();
	// A buffer of no bytes cannot be bound; one empty record keeps the binding valid.
	buffer->allocate(16 * std::max<std::size_t>(count, 1));
	if (count > 0)
		buffer->upload(records, 16 * count);
	return buffer;
}
}

std::string gridError(const ImageDescriptor& grid)
{
	const Eigen::Vector3i& dims = grid.dimensions();
	// Checked before the voxel count, since a product of dimensions says nothing useful once one
	// of them is zero or negative.
	if (dims.minCoeff() < 1)
		return fmt::format("{}x{}x{} points hold no point", dims.x(), dims.y(), dims.z());
	const std::uint64_t points = grid.numberOfVoxels();
	// With every axis at least 1, a count of 0 cannot be a real one and is refused like an excess.
	// A cube of 406 points per side (66,923,416) passes; one of 407 (67,419,143) does not.
	if (points == 0 || points > maxGridPoints)
		return fmt::format("{}x{}x{} points exceed the limit of {} points", dims.x(), dims.y(), dims.z(), maxGridPoints);
	return {};
}

std::optional<ImageDescriptorWorld> computeDeformationDomain(const SharedImage& image, double spacing,
															 const ApplyASCDeformation::DeformationData& samples)
{
	if (!std::isfinite(spacing) || spacing <= 0.0)
	{
		Log::logf(Log::Error, category, "Invalid resolution {}: the displacement field needs a finite grid spacing above 0", spacing);
		return std::nullopt;
	}
	// Starts from the image's descriptor to inherit its pixel type and channels. Spacing,
	// dimensions and the placeholder identity matrix are all replaced below.
	ImageDescriptorWorld grid(image.descriptor(), Eigen::Matrix4d::Identity());
	const Eigen::Vector3d half = 0.5 * image.descriptor().extent();
	Geometry::AlignedBox box;
	for (int corner = 0; corner < 8; ++corner)
	{
		// Each bit of the corner index picks the sign on one axis: corner 5 (binary 101) is +x,
		// -y, +z. Local coordinates are centred on the image, hence the half extents.
		const Eigen::Vector3d local((corner & 1 ? 1 : -1) * half.x(), (corner & 2 ? 1 : -1) * half.y(), (corner & 4 ? 1 : -1) * half.z());
		const Eigen::Vector3d world = (image.matrixToWorld() * local.homogeneous()).head<3>();
		const Eigen::Vector3d back = ApplyASCDeformation::mapBackward(world, samples);
		// The back-mapped corner returns to the image's own frame, so the box is aligned with the
		// image's axes rather than the world's. Adding the unmoved corner as well keeps the whole
		// image inside the box.
		box.addPoint((image.matrix() * back.homogeneous()).head<3>());
		box.addPoint(local);
	}

	// Sizes are checked in floating point first: an absurd extent must not overflow the counts.
	const Eigen::Vector3d counts = (box.extent() / spacing).array().floor() + 1.0;
	if (!counts.allFinite())
	{
		Log::log(Log::Error, category, "The displacement field grid has no finite extent");
		return std::nullopt;
	}
	// Each count is at least 1, so a product within the limit also bounds each single count, and
	// the cast to int below cannot overflow.
	if (counts.prod() > static_cast<double>(maxGridPoints))
	{
		Log::logf(Log::Error, category, "A displacement field grid of {}x{}x{} points at resolution {} exceeds the limit of {} points",
				  pointCount(counts.x()), pointCount(counts.y()), pointCount(counts.z()), spacing, maxGridPoints);
		return std::nullopt;
	}
	if (!grid.setSpacing(Eigen::Vector3d::Constant(spacing), image.descriptor().isMetric()) ||
		!grid.setDimensions(counts.cast<int>(), 0))
		return std::nullopt;
	Eigen::Matrix4d fromWorld = image.matrix();
	// Subtracting the centre in the image's frame moves the grid's origin to the middle of the
	// box, which need not be the middle of the image once the corners have moved. The rotation
	// stays the image's.
	fromWorld.topRightCorner<3, 1>() -= box.center();
	if (!grid.setMatrixFromWorld(fromWorld))
		return std::nullopt;
	return grid;
}

std::string spacingTooFine(const SharedImage& image, double spacing)
{
	if (!std::isfinite(spacing) || spacing <= 0.0)
		return {};
	// As `computeDeformationDomain` counts, over the image's own box alone.
	const Eigen::Vector3d counts = (image.descriptor().extent() / spacing).array().floor() + 1.0;
	// A product that overflows to infinity fails the comparison too, so extremely fine spacings
	// are reported rather than let through.
	if (counts.allFinite() && counts.prod() <= static_cast<double>(maxGridPoints))
		return {};
	return fmt::format("at least {}x{}x{} points, more than the limit of {}", pointCount(counts.x()),
					   pointCount(counts.y()), pointCount(counts.z()), maxGridPoints);
}

std::shared_ptr<GlDenseDeformation> getOrCreateDenseDeformation(std::shared_ptr<GlDenseDeformation> current,
																const ImageDescriptorWorld& grid)
{
	if (const std::string error = gridError(grid); !error.empty())
	{
		Log::log(Log::Error, category, "Refused displacement field grid: " + error);
		return nullptr;
	}
	std::shared_ptr<GlDenseDeformation> field;
	// A reused field is the caller's own object, changed in place, and its old displacements
	// remain until a fill replaces them. The spacing is set separately because a compatible pixel
	// buffer does not imply equal spacing.
	if (current && current->displacementField().descriptor().isPixelBufferCompatible(grid))
	{
		field = std::move(current);
		field->displacementField().setSpacing(grid.spacing(), grid.isMetric());
	}
	else
		field = std::make_shared<GlDenseDeformation>(grid);
	if (!field->displacementField().setMatrix(grid.matrixFromWorld()))
		return nullptr;
	return field;
}

namespace
{
/// The decided path: 0 not yet decided, else 1 + the `Path`.
std::atomic<int> g_path{0};

/// Reports every 1% of `steps` (and the last step) from the thread that owns the task.
class StepReporter
{
public:
	StepReporter(Progress::Task& task, std::int64_t steps)
		: m_task(task)
		, m_steps(std::max<std::int64_t>(steps, 1))
	{
	}
	/// False once the task was canceled.
	bool report(std::int64_t done)
	{
		// With 5,000 steps the value changes every 50, so most calls only query the cancel state.
		// The initial -1 makes the first call report even at 0%.
		const std::int64_t percent = done * 100 / m_steps;
		if (percent != m_lastPercent || done == m_steps)
		{
			m_lastPercent = percent;
			m_task.setCurrentStep(static_cast<int>(std::min<std::int64_t>(done, INT_MAX)));
		}
		return !m_task.wasCanceled();
	}

private:
	Progress::Task& m_task;
	std::int64_t m_steps;
	std::int64_t m_lastPercent = -1;
};
}

Path preferredPath()
{
	int path = g_path.load();
	if (path == 0)
	{
		const bool gl = GL::Context::makeCurrent();
		const bool software = gl && GL::Context::isSoftwareRenderer();
		// The stored value is offset by one to keep 0 free for "undecided": Gpu becomes 1 and Cpu
		// becomes 2.
		const int decided = 1 + static_cast<int>(gl && !software ? Path::Gpu : Path::Cpu);
		// If threads decide at the same time, only the first one stores its choice and logs it.
		// For the others the failed exchange loads the stored value into path, so all return the
		// same answer.
		if (g_path.compare_exchange_strong(path, decided))
		{
			path = decided;
			if (!gl || software)
				Log::log(Log::Detail, category,
						 std::string("Displacement fields are filled on the CPU: ") +
							 (gl ? "the GL renderer is a software rasteriser" : "there is no GL context"));
		}
	}
	return static_cast<Path>(path - 1);
}

void setPreferredPath(std::optional<Path> path)
{
	// An empty optional stores 0, which makes the next preferredPath call decide again from the
	// renderer.
	g_path.store(path ? 1 + static_cast<int>(*path) : 0);
}

Fill fillOnGpu(const ApplyASCDeformation::DeformationData& samples, GL::ProgramCache& programs, GlDenseDeformation& field,
			   Progress* progress, const std::function<bool()>& wanted)
{
	if (!GL::Context::makeCurrent())
	{
		Log::log(Log::Warning, category, "No GPU for the displacement field: " + GL::Context::unavailableReason());
		return Fill::Failed;
	}
	const std::size_t n = samples.size();
	const std::size_t m = samples.matrices.size();
	// The group matrices are uniforms of the fragment stage: a variant whose matrices do not fit
	// there cannot be compiled (a GPU of 4,096 components holds about 250), so such a fill goes
	// to the CPU without a compiler error for a field that is then filled right.
	const std::size_t components = 16 * (m + 1) + 1;
	// A negative room is raised to 0 first, because converting it to an unsigned type would turn
	// it into a huge limit.
	if (const int room = GL::Context::maxFragmentUniformComponents(); components > static_cast<std::size_t>(std::max(room, 0)))
	{
		Log::logf(Log::Warning, category, "The displacement field's {} sample groups need {} uniform components, the GPU has {}", m,
			components, room);
		return Fill::Failed;
	}
	const std::string defines = "#define NUM_STRUCTURES " + std::to_string(m);
	const auto positions = uploadRecords(samples.positions.data(), n);
	const auto displacements = uploadRecords(samples.displacements.data(), n);

	// Stays Failed unless a branch below proves otherwise, so each early problem lets the caller
	// fall back to the CPU.
	Fill fill = Fill::Failed;
	if (auto program = std::dynamic_pointer_cast<GL::ImageProgram>(programs.getProgram({}, defines)); !program)
		Log::log(Log::Error, category, "Error with shader compilation");
	else if (SharedImage& image = field.displacementField(); std::shared_ptr<GlImage> gpu = image.gl())
	{
		// Slabs of slices into a new texture, which replaces the field's only when all are done:
		// a cancel or a failed pass leaves the field as it was.
		const Eigen::Vector3i dims = image.descriptor().dimensions();
		// Rounding up gives at most 16 slabs, whose borders are the points where progress is
		// reported and a cancel noticed. 100 slices make slabs of 7, so 15 slabs, the last with 2
		// slices.
		const int slab = std::max(1, (dims.z() + 15) / 16);
		const int slabs = (dims.z() + slab - 1) / slab;
		Progress::Task task(progress, slabs, "Filling the displacement field");
		GL::Texture result(dims, gpu->texture().internalFormat());
		program->enable();
		program->setArgument("u_bufferSize", static_cast<int>(n));
		program->setArgument("u_textureToWorldMatrix", image.textureToWorldMatrix());
		program->setArgument("u_matrices", samples.matrices);
		bool ok = result.valid() && program->bindBuffer("Input0", *positions) && program->bindBuffer("Input1", *displacements);
		for (int k = 0; ok && k < slabs && fill != Fill::Canceled; ++k)
		{
			GL::ImageProgram::Cuboid region;
			region.offset = Eigen::Vector3i(0, 0, k * slab);
			region.size = Eigen::Vector3i(dims.x(), dims.y(), std::min(slab, dims.z() - k * slab));
			ok = program->compute(result, region);
			// Waiting here ties the reported step to finished work; otherwise the loop could queue
			// all slabs before a cancel is seen.
			GL::Context::finish();
			task.setCurrentStep(k + 1);
			if (task.wasCanceled())
				fill = Fill::Canceled;
		}
		program->disable();
		program->unbindBuffers();
		// Asked only after a complete and successful pass, and after the last progress report,
		// whose receivers may have changed the answer.
		if (fill != Fill::Canceled && ok && wanted && !wanted())
			fill = Fill::Canceled;
		if (fill != Fill::Canceled)
		{
			if (ok && gpu->texture().copyFrom(result))
			{
				image.setDirtyGl();
				fill = Fill::Gpu;
			}
			else
				Log::log(Log::Warning, category, "The GPU pass over the displacement field failed");
		}
	}
	else
		Log::log(Log::Warning, category, "The displacement field has no GPU copy");
	GL::ShaderStorageBuffer::unbind();
	GL::ShaderStorageBuffer::unbind();
	return fill;
}

Fill fillOnCpu(const ApplyASCDeformation::DeformationData& samples, GlDenseDeformation& field, Progress* progress,
			   const std::function<bool()>& wanted)
{
	SharedImage& image = field.displacementField();
	const ImageDescriptorWorld& grid = image.descriptorWorld();
	std::unique_ptr<MemImage> memory = MemImage::create(grid);
	if (!memory)
	{
		Log::log(Log::Error, category, "No memory for the displacement field");
		return Fill::Failed;
	}
	// Converted once to double so that the per-texel work does not repeat it. Only the upper three
	// rows are kept, as the blend takes affine matrices.
	std::vector<Eigen::Matrix<double, 3, 4>> matrices(samples.matrices.size());
	for (std::size_t g = 0; g < matrices.size(); ++g)
		matrices[g] = samples.matrices[g].topRows<3>().cast<double>();
	const int groups = static_cast<int>(matrices.size());

	// Texel centres in texture coordinates, as the GPU pass sees them.
	const Eigen::Matrix4d textureToWorld = image.textureToWorldMatrix();
	const Eigen::Vector3i dims = grid.dimensions();
	const Eigen::Vector3d step = dims.cast<double>().cwiseInverse();
	float* out = static_cast<float*>(memory->data());
	// Multiplied in 64 bits. A row is one line along x, and rows are numbered through y first,
	// then z.
	const long long rows = static_cast<long long>(dims.y()) * dims.z();
	Progress::Task task(progress, static_cast<int>(std::min<long long>(rows, INT_MAX)), "Filling the displacement field");
	StepReporter reporter(task, rows);
	std::atomic<long long> done{0};
	std::atomic<bool> canceled{false};
#pragma omp parallel for schedule(dynamic, 4)
	for (long long row = 0; row < rows; ++row)
	{
		// An OpenMP loop cannot be left early, so after a cancel the remaining rows are passed
		// over without work.
		if (canceled.load(std::memory_order_relaxed))
			continue;
		// Undoes the row numbering: with 4 rows per slice, row 9 is y = 1 in slice z = 2.
		const int y = static_cast<int>(row % dims.y());
		const int z = static_cast<int>(row / dims.y());
		for (int x = 0; x < dims.x(); ++x)
		{
			// The half moves from the texel's corner to its centre: on an axis of 4 texels the
			// first lies at 0.125, not 0.
			const Eigen::Vector3d texture = (Eigen::Vector3d(x, y, z).array() + 0.5) * step.array();
			const Eigen::Vector3d world = (textureToWorld * texture.homogeneous()).head<3>();
			const Eigen::Vector3d t = WarpBlend::forward(world, samples.positions.data(), samples.displacements.data(), samples.size(),
														 matrices.data(), groups);
			// The difference is taken in double and narrowed afterwards, so that a small
			// displacement far from the origin keeps its digits.
			const Eigen::Vector3f displacement = (t - world).cast<float>();
			// Each row writes only its own texels, so the threads need no lock.
			std::copy(displacement.data(), displacement.data() + 3, out + grid.index(x, y, z));
		}
		const long long finished = ++done;
		// The task belongs to the calling thread, which is thread 0 of the team.
		if (omp_get_thread_num() == 0 && !reporter.report(finished))
			canceled = true;
	}
	// The last row may have finished on another thread, so the final step is reported here from
	// the calling thread. The order matters: wanted is asked last, after every progress receiver
	// has run, and not at all after a cancel.
	if (canceled || !reporter.report(rows) || (wanted && !wanted()))
		return Fill::Canceled;
	return image.assign(std::move(memory)) ? Fill::Cpu : Fill::Failed;
}

Fill fillDisplacementField(const ApplyASCDeformation::DeformationData& samples, GL::ProgramCache* programs, GlDenseDeformation& field,
						   Progress* progress, const std::function<bool()>& wanted)
{
	if (samples.empty())
	{
		Log::log(Log::Error, category, "No warp samples to fill the displacement field with");
		return Fill::Failed;
	}
	// Both fills rely on usable samples and do not check them again, so the check has to come
	// before the choice of path.
	if (const std::string error = ApplyASCDeformation::checkDeformationData(samples); !error.empty())
	{
		Log::log(Log::Error, category, "Unusable warp samples: " + error);
		return Fill::Failed;
	}
	if (programs && preferredPath() == Path::Gpu)
	{
		// Only a failure falls through to the CPU. A cancel is returned as it is, or the work the
		// user stopped would start over.
		if (const Fill fill = fillOnGpu(samples, *programs, field, progress, wanted); fill != Fill::Failed)
			return fill;
		Log::log(Log::Info, category, "Filling the displacement field on the CPU");
	}
	return fillOnCpu(samples, field, progress, wanted);
}
}
