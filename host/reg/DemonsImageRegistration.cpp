#include "host/reg/DemonsImageRegistration.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/display/GlDenseDeformation.h"
#include "host/lib/image/FloatVolume.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/reg/ImageRegistrationStop.h"
#include "host/reg/DisplacementGrid.h"
#include "host/reg/SquaresInRange.h"

#include <Eigen/LU>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "Reg.DemonsImageRegistration";
constexpr std::int64_t parallelVoxels = 1 << 14;

/// Every channel of every frame of a set, one feature volume each, as read from the images.
std::vector<FloatVolume> features(const SharedImageSet& set, std::string& error)
{
	std::vector<FloatVolume> out;
	for (int i = 0; i < set.size(); ++i)
	{
		std::optional<FloatVolume> volume = FloatVolume::fromImage(*set.get(i));
		if (!volume)
		{
			error = fmt::format("frame {} has no readable voxels", i);
			return {};
		}
		for (const float v : volume->values)
			if (!std::isfinite(v))
			{
				error = fmt::format("frame {} holds values that are not finite", i);
				return {};
			}
		out.push_back(std::move(*volume));
	}
	return out;
}

/// The displacement field in millimetres (a dense deformation's field holds them unmapped).
/// Empty unless it holds three float channels in memory, the layout written back.
std::optional<FloatVolume> storedField(const SharedImage& field)
{
	const MemImage* memory = field.mem();
	if (!memory || memory->pixelType() != PixelType::Float || field.descriptor().channels() != 3)
		return std::nullopt;
	return FloatVolume::fromImage(field);
}

/// The features on one level's grid: values per voxel, all features interleaved, from a
/// smoothed trilinear reading of the full-resolution images.
struct LevelImages
{
	int count = 0;
	std::vector<float> values;
};

/// One level of the grid pyramid: the field grid halved `level` times, centred alike.
struct LevelGrid
{
	Eigen::Vector3i dims;
	Eigen::Matrix4d pixelToWorld;
	Eigen::Matrix3d linear;        // pixel steps to world displacement
	Eigen::Matrix3d linearInverse; // world displacement to pixel steps

	std::int64_t voxels() const { return std::int64_t(dims.x()) * dims.y() * dims.z(); }
	std::int64_t index(int x, int y, int z) const { return (std::int64_t(z) * dims.y() + y) * dims.x() + x; }
	Reg::RegularGrid nodes() const
	{
		Reg::RegularGrid grid;
		grid.dims = dims;
		return grid;
	}
};

LevelGrid levelGrid(const Eigen::Vector3i& fineDims, const Eigen::Matrix4d& finePixelToWorld, int level)
{
	LevelGrid grid;
	const int factor = 1 << level;
	Eigen::Matrix4d toFine = Eigen::Matrix4d::Identity();
	for (int d = 0; d < 3; ++d)
	{
		grid.dims[d] = std::max(1, (fineDims[d] + factor - 1) / factor);
		// Same centre: coarse pixel p sits at fine pixel factor·(p − (n−1)/2) + (N−1)/2.
		toFine(d, d) = factor;
		toFine(d, 3) = 0.5 * (fineDims[d] - 1) - factor * 0.5 * (grid.dims[d] - 1);
	}
	grid.pixelToWorld = finePixelToWorld * toFine;
	grid.linear = grid.pixelToWorld.block<3, 3>(0, 0);
	grid.linearInverse = grid.linear.inverse();
	return grid;
}

/// The features read on a level grid; smoothed first by the level's factor so that coarse
/// levels see no aliasing.
LevelImages sampleFeatures(const std::vector<FloatVolume>& volumes, const LevelGrid& grid, int level)
{
	LevelImages images;
	for (const FloatVolume& v : volumes)
		images.count += v.channels;
	const std::int64_t n = grid.voxels();
	images.values.assign(static_cast<std::size_t>(n * images.count), 0.0f);
	int offset = 0;
	for (const FloatVolume& volume : volumes)
	{
		const Eigen::Matrix4d toVolume = volume.pixelToWorld.inverse() * grid.pixelToWorld;
		std::vector<std::vector<float>> channels(static_cast<std::size_t>(volume.channels), std::vector<float>(static_cast<std::size_t>(n)));
#pragma omp parallel for if (n > parallelVoxels)
		for (int z = 0; z < grid.dims.z(); ++z)
		{
			std::vector<float> sample(static_cast<std::size_t>(volume.channels));
			for (int y = 0; y < grid.dims.y(); ++y)
				for (int x = 0; x < grid.dims.x(); ++x)
				{
					volume.sample((toVolume * Eigen::Vector4d(x, y, z, 1)).head<3>(), sample.data(), true);
					for (int c = 0; c < volume.channels; ++c)
						channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(grid.index(x, y, z))] = sample[static_cast<std::size_t>(c)];
				}
		}
		for (int c = 0; c < volume.channels; ++c)
		{
			std::vector<float>& channel = channels[static_cast<std::size_t>(c)];
			if (level > 0)
				Reg::smoothGaussian(grid.nodes(), channel, 0.5);
			for (std::int64_t i = 0; i < n; ++i)
				images.values[static_cast<std::size_t>(i * images.count + offset + c)] = channel[static_cast<std::size_t>(i)];
		}
		offset += volume.channels;
	}
	return images;
}

/// Trilinear value of all features at a continuous pixel position, clamped to the grid.
void sampleLevel(const LevelImages& images, const LevelGrid& grid, const Eigen::Vector3d& p, float* out)
{
	int base[3];
	double frac[3];
	for (int d = 0; d < 3; ++d)
	{
		const int n = grid.dims[d];
		const double q = std::clamp(p[d], 0.0, double(n - 1));
		base[d] = std::min(static_cast<int>(q), std::max(n - 2, 0));
		frac[d] = n > 1 ? q - base[d] : 0.0;
	}
	std::fill(out, out + images.count, 0.0f);
	for (int corner = 0; corner < 8; ++corner)
	{
		const int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
		const float w = static_cast<float>((dx ? frac[0] : 1.0 - frac[0]) * (dy ? frac[1] : 1.0 - frac[1]) * (dz ? frac[2] : 1.0 - frac[2]));
		if (w == 0.0f)
			continue;
		const std::int64_t voxel = grid.index(std::min(base[0] + dx, grid.dims.x() - 1), std::min(base[1] + dy, grid.dims.y() - 1),
			std::min(base[2] + dz, grid.dims.z() - 1));
		const float* values = &images.values[static_cast<std::size_t>(voxel * images.count)];
		for (int c = 0; c < images.count; ++c)
			out[c] += w * values[c];
	}
}

/// The field of one level carried to the next finer one, in that level's pixel steps.
std::vector<Eigen::Vector3f> refineField(const std::vector<Eigen::Vector3f>& coarse, const LevelGrid& from, const LevelGrid& to)
{
	std::vector<Eigen::Vector3f> fine(static_cast<std::size_t>(to.voxels()), Eigen::Vector3f::Zero());
	const Eigen::Matrix4d toCoarse = from.pixelToWorld.inverse() * to.pixelToWorld;
	const Eigen::Matrix3f steps = (to.linearInverse * from.linear).cast<float>();
	LevelImages field;
	field.count = 3;
	field.values.resize(coarse.size() * 3);
	for (std::size_t i = 0; i < coarse.size(); ++i)
		for (int c = 0; c < 3; ++c)
			field.values[i * 3 + static_cast<std::size_t>(c)] = coarse[i][c];
#pragma omp parallel for if (to.voxels() > parallelVoxels)
	for (int z = 0; z < to.dims.z(); ++z)
		for (int y = 0; y < to.dims.y(); ++y)
			for (int x = 0; x < to.dims.x(); ++x)
			{
				float u[3];
				sampleLevel(field, from, (toCoarse * Eigen::Vector4d(x, y, z, 1)).head<3>(), u);
				fine[static_cast<std::size_t>(to.index(x, y, z))] = steps * Eigen::Vector3f(u[0], u[1], u[2]);
			}
	return fine;
}

/// Central difference of every feature along one axis, one-sided at the border.
void gradientAt(const LevelImages& images, const LevelGrid& grid, int x, int y, int z, std::vector<Eigen::Vector3f>& out)
{
	const int at[3] = {x, y, z};
	for (int d = 0; d < 3; ++d)
	{
		int lo[3] = {x, y, z}, hi[3] = {x, y, z};
		lo[d] = std::max(at[d] - 1, 0);
		hi[d] = std::min(at[d] + 1, grid.dims[d] - 1);
		const float span = static_cast<float>(std::max(hi[d] - lo[d], 1));
		const float* a = &images.values[static_cast<std::size_t>(grid.index(lo[0], lo[1], lo[2]) * images.count)];
		const float* b = &images.values[static_cast<std::size_t>(grid.index(hi[0], hi[1], hi[2]) * images.count)];
		for (int c = 0; c < images.count; ++c)
			out[static_cast<std::size_t>(c)][d] = (b[c] - a[c]) / span;
	}
}

/// The gradient of every feature on the level grid, three values per feature (central
/// differences, one-sided at the border): read at a warped position with one trilinear lookup
/// instead of six.
LevelImages featureGradients(const LevelImages& images, const LevelGrid& grid)
{
	LevelImages out;
	out.count = images.count * 3;
	out.values.resize(static_cast<std::size_t>(grid.voxels() * out.count));
#pragma omp parallel for if (grid.voxels() > parallelVoxels)
	for (int z = 0; z < grid.dims.z(); ++z)
	{
		std::vector<Eigen::Vector3f> g(static_cast<std::size_t>(images.count));
		for (int y = 0; y < grid.dims.y(); ++y)
			for (int x = 0; x < grid.dims.x(); ++x)
			{
				gradientAt(images, grid, x, y, z, g);
				float* to = &out.values[static_cast<std::size_t>(grid.index(x, y, z) * out.count)];
				for (int c = 0; c < images.count; ++c)
					for (int d = 0; d < 3; ++d)
						to[c * 3 + d] = g[static_cast<std::size_t>(c)][d];
			}
	}
	return out;
}
}

DemonsImageRegistration::DemonsImageRegistration(const SharedImageSet* fixed, SharedImageSet* moving, bool useAttachedDeformation)
	: p_numLevels("numLevels", 3, this)
	, p_iterations("iterations", 40, this)
	, p_updateSigma("updateSigma", 1.0, this)
	, p_fieldSigma("fieldSigma", 1.5, this)
	, p_maxStep("maxStep", 0.5, this)
	, m_useAttached(useAttachedDeformation)
{
	m_fixed = fixed;
	m_moving = moving;
}

DemonsImageRegistration::~DemonsImageRegistration() = default;

void DemonsImageRegistration::compute()
{
	// The features and fields of every level are copies: large images may not fit. The field is
	// written at the end only.
	try
	{
		run();
	}
	catch (const std::bad_alloc&)
	{
		ImageRegistrationStop(category, [this](int status) { setStatus(status); })(Failed, "out of memory");
	}
}

void DemonsImageRegistration::run()
{
	m_canceled = false;
	// The field is chosen anew by every run: the moving set's attachment may have changed since.
	m_deformation.reset();
	m_deletedInput = nullptr;
	const ImageRegistrationStop fail(category, [this](int status) { setStatus(status); });
	if (fail.missingImages(m_fixed, m_moving))
		return;
	// The progress reports and cancel polls let the host run, and it may delete either set: the
	// levels are copies, but the field is attached to the moving set at the end.
	const auto deleted = [&] {
		if (m_deletedInput)
			fail(Failed, fmt::format("the {} was deleted during the registration", m_deletedInput));
		return m_deletedInput != nullptr;
	};
	const int levels = p_numLevels.value(), iterations = p_iterations.value();
	if (levels < 1 || levels > 8)
		return fail(Failed, fmt::format("level count must be from 1 to 8, not {}", levels));
	if (iterations < 0)
		return fail(Failed, fmt::format("iteration count must not be negative, not {}", iterations));
	// The progress counts every iteration of every level in an int.
	if (iterations > std::numeric_limits<int>::max() / levels)
		return fail(Failed, fmt::format("{} iterations on each of {} levels are too many", iterations, levels));
	if (!(p_updateSigma.value() >= 0.0) || !(p_fieldSigma.value() >= 0.0) || !(p_maxStep.value() > 0.0) ||
		!std::isfinite(p_updateSigma.value()) || !std::isfinite(p_fieldSigma.value()))
		return fail(Failed, "smoothing widths must be finite and not negative and the step must be positive");

	// The field found compares the moving images where they lie now.
	const Eigen::Matrix4d placed = m_moving->matrixToWorld();
	std::string error;
	std::vector<FloatVolume> fixed = features(*m_fixed, error);
	if (fixed.empty())
		return fail(Failed, "fixed " + error);
	std::vector<FloatVolume> moving = features(*m_moving, error);
	if (moving.empty())
		return fail(Failed, "moving " + error);
	const auto featureCount = [](const std::vector<FloatVolume>& volumes) {
		int n = 0;
		for (const FloatVolume& v : volumes)
			n += v.channels;
		return n;
	};
	if (featureCount(fixed) != featureCount(moving))
		return fail(Failed, fmt::format("the fixed images have {} channels, the moving ones {}", featureCount(fixed), featureCount(moving)));
	// A field of no number would be read outside its grid: the forces' squares must stay finite.
	{
		std::vector<FloatVolume*> all;
		for (std::vector<FloatVolume>* set : {&fixed, &moving})
			for (FloatVolume& volume : *set)
				all.push_back(&volume);
		Reg::keepSquaresInRange(all);
	}

	if (m_useAttached)
		m_deformation = std::dynamic_pointer_cast<GlDenseDeformation>(m_moving->deformation(0));
	if (!m_deformation)
	{
		m_deformation = std::make_shared<GlDenseDeformation>(m_fixed->get(0)->descriptor());
		m_deformation->displacementField().setMatrixToWorld(m_fixed->get(0)->matrixToWorld());
	}
	SharedImage& fieldImage = m_deformation->displacementField();
	std::optional<FloatVolume> start = storedField(fieldImage);
	if (!start)
		return fail(Failed, "the displacement field cannot be read");
	// A displacement that is no number puts the voxel it moves at no position: it would be read outside the images.
	if (!std::all_of(start->values.begin(), start->values.end(), [](float v) { return std::isfinite(v); }))
		return fail(Failed, "the displacement field holds values that are not finite");

	const LevelGrid finest = levelGrid(start->dims, start->pixelToWorld, 0);
	// A level is kept while the axes the field extends along keep 4 nodes; an axis of one node (a flat
	// image) has nothing to halve and does not end the pyramid.
	int levelCount = 1;
	while (levelCount < levels &&
		((levelGrid(start->dims, start->pixelToWorld, levelCount).dims.array() >= 4) || (start->dims.array() == 1)).all())
		++levelCount;

	// The field in pixel steps of the current level, starting from the attached one. A coarse grid
	// cannot hold the start's detail: each level reads the start afresh and only what the levels
	// added to it passes from one level to the next.
	LevelGrid current = levelGrid(start->dims, start->pixelToWorld, levelCount - 1);
	std::vector<Eigen::Vector3f> initial(static_cast<std::size_t>(finest.voxels()));
	for (std::int64_t i = 0; i < finest.voxels(); ++i)
		initial[static_cast<std::size_t>(i)] =
			(finest.linearInverse * Eigen::Vector3d(start->at(i, 0), start->at(i, 1), start->at(i, 2))).cast<float>();
	const auto initialOn = [&](const LevelGrid& grid, int level) { return level == 0 ? initial : refineField(initial, finest, grid); };
	std::vector<Eigen::Vector3f> base = initialOn(current, levelCount - 1);
	std::vector<Eigen::Vector3f> u = base;

	Progress::Task task(progress(), levelCount * iterations, "Demons registration");
	const auto canceledNow = [&] {
		if (!task.wasCanceled())
			return false;
		m_canceled = true;
		setStatus(Failed);
		return true;
	};
	const float maxStep = static_cast<float>(p_maxStep.value());
	for (int level = levelCount - 1; level >= 0; --level)
	{
		if (level != levelCount - 1)
		{
			const LevelGrid finer = levelGrid(start->dims, start->pixelToWorld, level);
			for (std::size_t i = 0; i < u.size(); ++i)
				u[i] -= base[i];
			u = refineField(u, current, finer);
			base = initialOn(finer, level);
			for (std::size_t i = 0; i < u.size(); ++i)
				u[i] += base[i];
			current = finer;
		}
		const LevelImages f = sampleFeatures(fixed, current, level);
		const LevelImages m = sampleFeatures(moving, current, level);
		const LevelImages fg = featureGradients(f, current);
		const LevelImages mg = featureGradients(m, current);
		const int count = f.count;
		std::vector<Eigen::Vector3f> update(u.size());
		for (int it = 0; it < iterations; ++it)
		{
			task.setCurrentStep((levelCount - 1 - level) * iterations + it);
			if (deleted() || canceledNow())
				return;
#pragma omp parallel for if (current.voxels() > parallelVoxels)
			for (int z = 0; z < current.dims.z(); ++z)
			{
				std::vector<float> warped(static_cast<std::size_t>(count));
				std::vector<float> gradM(static_cast<std::size_t>(count * 3));
				for (int y = 0; y < current.dims.y(); ++y)
					for (int x = 0; x < current.dims.x(); ++x)
					{
						const std::size_t i = static_cast<std::size_t>(current.index(x, y, z));
						const Eigen::Vector3d p = Eigen::Vector3d(x, y, z) + u[i].cast<double>();
						sampleLevel(m, current, p, warped.data());
						const float* gradF = &fg.values[i * static_cast<std::size_t>(fg.count)];
						sampleLevel(mg, current, p, gradM.data());
						Eigen::Vector3f numerator = Eigen::Vector3f::Zero();
						float gradients = 0.0f, differences = 0.0f;
						for (int c = 0; c < count; ++c)
						{
							const float diff = warped[static_cast<std::size_t>(c)] - f.values[i * static_cast<std::size_t>(count) + static_cast<std::size_t>(c)];
							const Eigen::Vector3f g = 0.5f * (Eigen::Map<const Eigen::Vector3f>(gradF + c * 3) + Eigen::Map<const Eigen::Vector3f>(&gradM[static_cast<std::size_t>(c * 3)]));
							numerator += diff * g;
							gradients += g.squaredNorm();
							differences += diff * diff;
						}
						const float denominator = gradients + differences;
						Eigen::Vector3f step = denominator > 1e-12f ? Eigen::Vector3f(-numerator / denominator) : Eigen::Vector3f::Zero();
						const float length = step.norm();
						if (length > maxStep)
							step *= maxStep / length;
						update[i] = step;
					}
			}
			if (p_updateSigma.value() > 0.0)
				Reg::smoothGaussian(current.nodes(), update, p_updateSigma.value());
			for (std::size_t i = 0; i < u.size(); ++i)
				u[i] += update[i];
			if (p_fieldSigma.value() > 0.0)
				Reg::smoothGaussian(current.nodes(), u, p_fieldSigma.value());
		}
	}
	task.setCurrentStep(task.steps());
	// A cancel at this last report still comes before the field is written.
	if (deleted() || canceledNow())
		return;
	if (fail.movedMeanwhile(*m_moving, placed))
		return;

	MemImage* memory = fieldImage.mem();
	if (!memory)
		return fail(Failed, "the displacement field cannot be written");
	float* out = static_cast<float*>(memory->data());
	const Eigen::Matrix3f toWorld = finest.linear.cast<float>();
	for (std::size_t i = 0; i < u.size(); ++i)
	{
		const Eigen::Vector3f w = toWorld * u[i];
		for (int c = 0; c < 3; ++c)
			out[i * 3 + static_cast<std::size_t>(c)] = w[c];
	}
	fieldImage.setDirtyMem();
	m_moving->setDeformation(m_deformation, -1);
	setStatus(Success);
}
}
