#include "anatomy/deformation/DisplacementField.h"

#include "anatomy/deformation/WarpBlend.h"
#include "host/core/AlignedBox.h"
#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/ProgramCache.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"

#include <Eigen/Geometry>
#include <cmath>

namespace Kestrion::DisplacementField
{
namespace
{
const char* const category = "AnatomyPlugin.ApplyASCDeformation";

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
	if (dims.minCoeff() < 1)
		return fmt::format("{}x{}x{} points hold no point", dims.x(), dims.y(), dims.z());
	const std::uint64_t points = grid.numberOfVoxels();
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
	ImageDescriptorWorld grid(image.descriptor(), Eigen::Matrix4d::Identity());
	const Eigen::Vector3d half = 0.5 * image.descriptor().extent();
	Geometry::AlignedBox box;
	for (int corner = 0; corner < 8; ++corner)
	{
		const Eigen::Vector3d local((corner & 1 ? 1 : -1) * half.x(), (corner & 2 ? 1 : -1) * half.y(), (corner & 4 ? 1 : -1) * half.z());
		const Eigen::Vector3d world = (image.matrixToWorld() * local.homogeneous()).head<3>();
		const Eigen::Vector3d back = ApplyASCDeformation::mapBackward(world, samples);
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
	if (counts.prod() > static_cast<double>(maxGridPoints))
	{
		Log::logf(Log::Error, category, "A displacement field grid of {:.0f}x{:.0f}x{:.0f} points at resolution {} exceeds the limit of {} points",
				  counts.x(), counts.y(), counts.z(), spacing, maxGridPoints);
		return std::nullopt;
	}
	if (!grid.setSpacing(Eigen::Vector3d::Constant(spacing), image.descriptor().isMetric()) ||
		!grid.setDimensions(counts.cast<int>(), 0))
		return std::nullopt;
	Eigen::Matrix4d fromWorld = image.matrix();
	fromWorld.topRightCorner<3, 1>() -= box.center();
	if (!grid.setMatrixFromWorld(fromWorld))
		return std::nullopt;
	return grid;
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

bool fillOnGpu(const ApplyASCDeformation::DeformationData& samples, GL::ProgramCache& programs, GlDenseDeformation& field)
{
	if (!GL::Context::makeCurrent())
	{
		Log::log(Log::Warning, category, "No GPU for the displacement field: " + GL::Context::unavailableReason());
		return false;
	}
	const std::size_t n = samples.size();
	const std::size_t m = samples.matrices.size();
	const std::string defines = "#define NUM_STRUCTURES " + std::to_string(m);
	const auto positions = uploadRecords(samples.positions.data(), n);
	const auto displacements = uploadRecords(samples.displacements.data(), n);

	bool ok = false;
	if (auto program = std::dynamic_pointer_cast<GL::ImageProgram>(programs.getProgram({}, defines)); !program)
		Log::log(Log::Error, category, "Error with shader compilation");
	else if (SharedImage& image = field.displacementField(); std::shared_ptr<GlImage> gpu = image.gl())
	{
		program->enable();
		program->setArgument("u_bufferSize", static_cast<int>(n));
		program->setArgument("u_textureToWorldMatrix", image.textureToWorldMatrix());
		program->setArgument("u_matrices", samples.matrices);
		ok = program->bindBuffer("Input0", *positions) && program->bindBuffer("Input1", *displacements) &&
			 program->compute(gpu->texture(), GL::ImageProgram::Cuboid());
		program->disable();
		program->unbindBuffers();
		if (ok)
			image.setDirtyGl();
		else
			Log::log(Log::Warning, category, "The GPU pass over the displacement field failed");
	}
	else
		Log::log(Log::Warning, category, "The displacement field has no GPU copy");
	GL::ShaderStorageBuffer::unbind();
	GL::ShaderStorageBuffer::unbind();
	return ok;
}

bool fillOnCpu(const ApplyASCDeformation::DeformationData& samples, GlDenseDeformation& field)
{
	SharedImage& image = field.displacementField();
	const ImageDescriptorWorld& grid = image.descriptorWorld();
	std::unique_ptr<MemImage> memory = MemImage::create(grid);
	if (!memory)
	{
		Log::log(Log::Error, category, "No memory for the displacement field");
		return false;
	}
	std::vector<Eigen::Matrix<double, 3, 4>> matrices(samples.matrices.size());
	for (std::size_t g = 0; g < matrices.size(); ++g)
		matrices[g] = samples.matrices[g].topRows<3>().cast<double>();
	const int groups = static_cast<int>(matrices.size());

	// Texel centres in texture coordinates, as the GPU pass sees them.
	const Eigen::Matrix4d textureToWorld = image.textureToWorldMatrix();
	const Eigen::Vector3i dims = grid.dimensions();
	const Eigen::Vector3d step = dims.cast<double>().cwiseInverse();
	float* out = static_cast<float*>(memory->data());
	const long long rows = static_cast<long long>(dims.y()) * dims.z();
#pragma omp parallel for schedule(dynamic, 4)
	for (long long row = 0; row < rows; ++row)
	{
		const int y = static_cast<int>(row % dims.y());
		const int z = static_cast<int>(row / dims.y());
		for (int x = 0; x < dims.x(); ++x)
		{
			const Eigen::Vector3d texture = (Eigen::Vector3d(x, y, z).array() + 0.5) * step.array();
			const Eigen::Vector3d world = (textureToWorld * texture.homogeneous()).head<3>();
			const Eigen::Vector3d t = WarpBlend::forward(world, samples.positions.data(), samples.displacements.data(), samples.size(),
														 matrices.data(), groups);
			const Eigen::Vector3f displacement = (t - world).cast<float>();
			std::copy(displacement.data(), displacement.data() + 3, out + grid.index(x, y, z));
		}
	}
	return image.assign(std::move(memory));
}

Fill fillDisplacementField(const ApplyASCDeformation::DeformationData& samples, GL::ProgramCache* programs, GlDenseDeformation& field)
{
	if (samples.empty())
	{
		Log::log(Log::Error, category, "No warp samples to fill the displacement field with");
		return Fill::Failed;
	}
	if (const std::string error = ApplyASCDeformation::checkDeformationData(samples); !error.empty())
	{
		Log::log(Log::Error, category, "Unusable warp samples: " + error);
		return Fill::Failed;
	}
	if (programs && fillOnGpu(samples, *programs, field))
		return Fill::Gpu;
	Log::log(Log::Info, category, "Filling the displacement field on the CPU");
	return fillOnCpu(samples, field) ? Fill::Cpu : Fill::Failed;
}
}
