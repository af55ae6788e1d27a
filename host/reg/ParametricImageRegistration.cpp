#include "host/reg/ParametricImageRegistration.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/lib/image/AffineInverse.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/MemImage.h"
#include "host/lib/image/PixelType.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/reg/ImageRegistrationStop.h"

#include <fmt/format.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <nlopt.h>

#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const category = "Reg.ParametricImageRegistration";
// Below this share of fixed voxels inside the moving image a pose counts as not overlapping.
constexpr double minimumOverlap = 0.2;
// Images smaller than this are cheaper on one thread than waking the others.
constexpr int parallelVoxels = 1 << 17;
// An axis shorter than this is not halved any further.
constexpr int minimumPyramidSize = 8;
// Edge of the blocks of fixed voxels over which the local similarities are measured.
constexpr int blockSize = 8;

/// One pyramid level of one image: first-channel intensities as floats and where its voxels lie.
struct Level
{
	Eigen::Vector3i dims = Eigen::Vector3i::Zero();
	std::vector<float> values;
	/// Per-voxel weights of a fixed level; empty for weight 1 everywhere.
	std::vector<float> weights;
	Eigen::Matrix4d pixelToWorld = Eigen::Matrix4d::Identity();

	std::int64_t index(int x, int y, int z) const { return (std::int64_t(z) * dims.y() + y) * dims.x() + x; }
	/// Largest voxel side in world units.
	double voxelSize() const { return pixelToWorld.block<3, 3>(0, 0).colwise().norm().maxCoeff(); }
	Eigen::Vector3d center() const
	{
		const Eigen::Vector3d mid = 0.5 * (dims.cast<double>() - Eigen::Vector3d::Ones());
		return (pixelToWorld * mid.homogeneous()).head<3>();
	}
};

template <typename T>
void copyFirstChannel(const ImageDescriptor& descriptor, const void* data, std::vector<float>& out)
{
	const T* elements = static_cast<const T*>(data);
	const std::uint64_t voxels = descriptor.numberOfVoxels();
	const std::uint64_t channels = static_cast<std::uint64_t>(descriptor.channels());
	out.resize(static_cast<std::size_t>(voxels));
	// Intensities, not stored values: two images compare alike whatever mappings store them.
	for (std::uint64_t v = 0; v < voxels; ++v)
		out[static_cast<std::size_t>(v)] = static_cast<float>(descriptor.storageToOriginal(static_cast<double>(elements[v * channels])));
}

std::optional<Level> firstLevel(const SharedImage& image, std::string& error)
{
	const ImageDescriptor& descriptor = image.descriptor();
	const MemImage* memory = image.mem();
	if (!memory || descriptor.numberOfVoxels() == 0 || descriptor.channels() < 1)
	{
		error = "image has no voxels in memory";
		return std::nullopt;
	}
	Level level;
	level.dims = descriptor.dimensions();
	level.pixelToWorld = image.matrixToWorld() * descriptor.pixelToImageMatrix();
	Utils::visitElementType(memory->pixelType(), [&](auto* type) {
		copyFirstChannel<std::remove_cv_t<std::remove_pointer_t<decltype(type)>>>(descriptor, memory->data(), level.values);
	});
	for (float v : level.values)
		if (!std::isfinite(v))
		{
			error = "image holds values that are not finite";
			return std::nullopt;
		}
	return level;
}

/// Halves every axis that is long enough by averaging pairs of voxels (weights alike).
Level halved(const Level& fine)
{
	Level coarse;
	Eigen::Vector3i factor;
	Eigen::Matrix4d toFine = Eigen::Matrix4d::Identity();
	for (int d = 0; d < 3; ++d)
	{
		factor[d] = fine.dims[d] >= 2 * minimumPyramidSize ? 2 : 1;
		coarse.dims[d] = fine.dims[d] / factor[d];
		toFine(d, d) = factor[d];
		toFine(d, 3) = 0.5 * (factor[d] - 1);
	}
	coarse.pixelToWorld = fine.pixelToWorld * toFine;
	coarse.values.assign(static_cast<std::size_t>(std::int64_t(coarse.dims.x()) * coarse.dims.y() * coarse.dims.z()), 0.0f);
	const float norm = 1.0f / static_cast<float>(factor.prod());
#pragma omp parallel for if (coarse.dims.prod() > parallelVoxels)
	for (int z = 0; z < coarse.dims.z(); ++z)
		for (int y = 0; y < coarse.dims.y(); ++y)
			for (int x = 0; x < coarse.dims.x(); ++x)
			{
				float sum = 0.0f;
				for (int dz = 0; dz < factor.z(); ++dz)
					for (int dy = 0; dy < factor.y(); ++dy)
						for (int dx = 0; dx < factor.x(); ++dx)
							sum += fine.values[static_cast<std::size_t>(
								fine.index(x * factor.x() + dx, y * factor.y() + dy, z * factor.z() + dz))];
				coarse.values[static_cast<std::size_t>(coarse.index(x, y, z))] = sum * norm;
			}
	if (!fine.weights.empty())
	{
		Level weights = fine;
		weights.values = fine.weights;
		weights.weights.clear();
		coarse.weights = halved(weights).values;
	}
	return coarse;
}

/// Brings the level's largest magnitude to between 1 and 2 by a power of two, value by value (the
/// factor for the smallest magnitudes is itself no float).
void scaleNearOne(Level& level)
{
	float largest = 0.0f;
	for (const float v : level.values)
		largest = std::max(largest, std::abs(v));
	if (!(largest > 0.0f))
		return;
	const int shift = -std::ilogb(largest);
	if (shift != 0)
		for (float& v : level.values)
			v = std::ldexp(v, shift);
}

bool canHalve(const Level& level)
{
	return (level.dims.array() >= 2 * minimumPyramidSize).any();
}

/// Trilinear value at a continuous voxel position; false outside the image. An axis of one
/// voxel takes positions within half a voxel of it.
bool sampleAt(const Level& level, const Eigen::Vector3d& p, float& value)
{
	int base[3];
	double frac[3];
	for (int d = 0; d < 3; ++d)
	{
		const int n = level.dims[d];
		if (n == 1)
		{
			if (!(std::abs(p[d]) <= 0.5))
				return false;
			base[d] = 0;
			frac[d] = 0.0;
			continue;
		}
		if (!(p[d] >= 0.0) || !(p[d] <= n - 1))
			return false;
		base[d] = std::min(static_cast<int>(p[d]), n - 2);
		frac[d] = p[d] - base[d];
	}
	double v = 0.0;
	for (int c = 0; c < 8; ++c)
	{
		const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
		const double w = (dx ? frac[0] : 1.0 - frac[0]) * (dy ? frac[1] : 1.0 - frac[1]) * (dz ? frac[2] : 1.0 - frac[2]);
		if (w == 0.0)
			continue;
		v += w * level.values[static_cast<std::size_t>(level.index(std::min(base[0] + dx, level.dims.x() - 1),
																   std::min(base[1] + dy, level.dims.y() - 1),
																   std::min(base[2] + dz, level.dims.z() - 1)))];
	}
	value = static_cast<float>(v);
	return true;
}

/// The gradient magnitude of a level in intensity per world unit (central differences), on
/// the level's own grid.
Level gradientMagnitude(const Level& level)
{
	Level out = level;
	out.weights.clear();
	const Eigen::Vector3d voxel = level.pixelToWorld.block<3, 3>(0, 0).colwise().norm().transpose();
#pragma omp parallel for if (level.dims.prod() > parallelVoxels)
	for (int z = 0; z < level.dims.z(); ++z)
		for (int y = 0; y < level.dims.y(); ++y)
			for (int x = 0; x < level.dims.x(); ++x)
			{
				const int at[3] = {x, y, z};
				double squared = 0.0;
				for (int d = 0; d < 3; ++d)
				{
					int lo[3] = {x, y, z}, hi[3] = {x, y, z};
					lo[d] = std::max(at[d] - 1, 0);
					hi[d] = std::min(at[d] + 1, level.dims[d] - 1);
					if (hi[d] == lo[d])
						continue;
					const double g = (level.values[static_cast<std::size_t>(level.index(hi[0], hi[1], hi[2]))] -
										 level.values[static_cast<std::size_t>(level.index(lo[0], lo[1], lo[2]))]) /
						((hi[d] - lo[d]) * voxel[d]);
					squared += g * g;
				}
				out.values[static_cast<std::size_t>(level.index(x, y, z))] = static_cast<float>(std::sqrt(squared));
			}
	return out;
}

/// The weight of every voxel of the first fixed level: the fixed weight image read at the
/// voxel (zero outside it) times whether the fixed mask passes it. Empty when neither is given.
std::vector<float> fixedWeights(const Level& fixed, const SharedImageSet& fixedSet, const SharedImage* weight, std::string& error)
{
	std::optional<Level> weightLevel;
	if (weight)
	{
		weightLevel = firstLevel(*weight, error);
		if (!weightLevel)
		{
			error = "fixed weight " + error;
			return {};
		}
	}
	std::unique_ptr<SharedImage> maskImage;
	if (const auto* mask = dynamic_cast<const ExplicitIntensityMask*>(fixedSet.mask(0).get()))
	{
		maskImage = mask->createExplicitMask();
		// Left out, a mask that cannot be read would let every voxel in.
		if (!maskImage || !maskImage->mem())
		{
			error = "the fixed mask cannot be read";
			return {};
		}
	}
	const MemImage* maskMemory = maskImage ? maskImage->mem() : nullptr;
	// The mask is read voxel by voxel of the fixed image: one made for another grid would be read
	// out of step, or past its end.
	if (maskMemory && maskMemory->descriptor().dimensions() != fixed.dims)
	{
		const Eigen::Vector3i made = maskMemory->descriptor().dimensions();
		error = fmt::format("the fixed mask was made for an image of {} x {} x {} voxels, the fixed image has {} x {} x {}", made.x(), made.y(),
			made.z(), fixed.dims.x(), fixed.dims.y(), fixed.dims.z());
		return {};
	}
	if (!weightLevel && !maskMemory)
		return {};
	std::vector<float> weights(fixed.values.size(), 1.0f);
	const Eigen::Matrix4d toWeight = weightLevel ? Eigen::Matrix4d(weightLevel->pixelToWorld.inverse() * fixed.pixelToWorld)
												 : Eigen::Matrix4d::Identity();
	const auto* pass = maskMemory ? static_cast<const unsigned char*>(maskMemory->data()) : nullptr;
#pragma omp parallel for if (fixed.dims.prod() > parallelVoxels)
	for (int z = 0; z < fixed.dims.z(); ++z)
		for (int y = 0; y < fixed.dims.y(); ++y)
			for (int x = 0; x < fixed.dims.x(); ++x)
			{
				const auto i = static_cast<std::size_t>(fixed.index(x, y, z));
				float w = 1.0f;
				if (weightLevel && !sampleAt(*weightLevel, (toWeight * Eigen::Vector4d(x, y, z, 1)).head<3>(), w))
					w = 0.0f;
				if (pass && !pass[i])
					w = 0.0f;
				weights[i] = std::max(w, 0.0f);
			}
	return weights;
}

/// The motion model: fixed world point x to the moving world point it is compared with,
/// G(x) = L(x − c) + c + t, with L = I + Δ/r (affine) or the rotation of ω/r (rigid). Dividing
/// by r, the fixed image's half diagonal, gives every parameter the unit of a displacement.
struct Model
{
	bool affine = false;
	Eigen::Vector3d center = Eigen::Vector3d::Zero();
	double radius = 1.0;
	/// When both images are one voxel thick along an axis of the fixed grid: that axis, and an
	/// orthonormal frame whose column `flat` is its direction. The parameters then act in that
	/// frame, and those that would move the fixed plane off itself are held at 0: the images
	/// say nothing about them, yet tilting the plane out of the moving slab drops voxels from
	/// the comparison, which the optimiser would use to distort the in-plane motion.
	int flat = -1;
	Eigen::Matrix3d frame = Eigen::Matrix3d::Identity();

	unsigned count() const { return affine ? 12u : 6u; }
	/// True for a parameter held at 0.
	bool held(unsigned i) const
	{
		if (flat < 0)
			return false;
		const int f = flat;
		if (i < 3)
			return static_cast<int>(i) == f;
		if (!affine)
			return static_cast<int>(i) - 3 != f;
		return static_cast<int>(i - 3) / 3 == f || static_cast<int>(i - 3) % 3 == f;
	}
	Eigen::Matrix4d matrix(const double* x) const
	{
		if (flat >= 0)
		{
			// The same motion model, read in the frame of the plane.
			Model inPlane = *this;
			inPlane.flat = -1;
			inPlane.center = Eigen::Vector3d::Zero();
			const Eigen::Matrix4d local = inPlane.matrix(x);
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.block<3, 3>(0, 0) = frame * local.block<3, 3>(0, 0) * frame.transpose();
			m.block<3, 1>(0, 3) = center + frame * local.block<3, 1>(0, 3) - m.block<3, 3>(0, 0) * center;
			return m;
		}
		Eigen::Matrix3d linear;
		if (affine)
		{
			linear = Eigen::Matrix3d::Identity();
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 3; ++c)
					linear(r, c) += x[3 + 3 * r + c] / radius;
		}
		else
		{
			const Eigen::Vector3d omega = Eigen::Vector3d(x[3], x[4], x[5]) / radius;
			const double angle = omega.norm();
			linear = angle > 0.0 ? Eigen::AngleAxisd(angle, omega / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
		}
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.block<3, 3>(0, 0) = linear;
		m.block<3, 1>(0, 3) = center + Eigen::Vector3d(x[0], x[1], x[2]) - linear * center;
		return m;
	}
};

struct Problem
{
	const Level* fixed = nullptr;
	const Level* moving = nullptr;
	Model model;
	ParametricImageRegistration::Similarity similarity = ParametricImageRegistration::NormalizedCrossCorrelation;
	/// Polled before every evaluation; the optimiser is stopped once it says so.
	const Progress::Task* task = nullptr;
	mutable bool canceled = false;
	/// The optimiser at work, stopped from the objective on a cancel.
	mutable nlopt_opt optimizer = nullptr;

	/// Cost of poses that leave too little overlap: above any cost a real overlap gives, and
	/// finite, so that the optimiser's model of the cost stays usable.
	double penalty = 1.0;

	/// The moving weight and the moving gradient magnitude on the moving level's grid; null
	/// when not used.
	const Level* movingWeight = nullptr;
	const Level* movingGradient = nullptr;
	/// Fixed voxels of non-zero weight on the current level.
	double fixedSupport = 1.0;
	/// The mean intensities of the current levels, taken off before the sums of the correlations:
	/// a variance found as the difference of two large sums is rounding alone where the image is
	/// flat, and a flat image would correlate with anything.
	double fixedMean = 0.0, movingMean = 0.0;

	/// Weighted sums over one block of fixed voxels; `count` counts the voxels compared.
	struct Sums
	{
		double count = 0.0, w = 0.0, f = 0.0, m = 0.0, ff = 0.0, mm = 0.0, fm = 0.0, ssd = 0.0;
		double g = 0.0, gg = 0.0, fg = 0.0, mg = 0.0;

		void add(const Sums& s)
		{
			count += s.count, w += s.w, f += s.f, m += s.m, ff += s.ff, mm += s.mm, fm += s.fm, ssd += s.ssd;
			g += s.g, gg += s.gg, fg += s.fg, mg += s.mg;
		}
		/// Centred (co)variances of the block, by weight.
		double varF() const { return ff - f * f / w; }
		double varM() const { return mm - m * m / w; }
		double covFM() const { return fm - f * m / w; }
	};

	double cost(const double* x) const
	{
		const Eigen::Matrix4d motion = model.matrix(x) * fixed->pixelToWorld;
		const Eigen::Matrix4d toMoving = moving->pixelToWorld.inverse() * motion;
		const Eigen::Matrix4d toWeight = movingWeight ? Eigen::Matrix4d(movingWeight->pixelToWorld.inverse() * motion) : toMoving;
		if (!toMoving.allFinite() || !toWeight.allFinite())
			return penalty;
		const Eigen::Vector3i& dims = fixed->dims;
		const Eigen::Vector3i blocks = (dims.array() + blockSize - 1) / blockSize;
		const bool local = similarity == ParametricImageRegistration::LocalNormalizedCrossCorrelation ||
			similarity == ParametricImageRegistration::LocalLinearCombination;
		// One partial sum per block, added in order: the cost does not depend on the thread count.
		// Threads take whole rows of blocks, so that no two of them add to the same block.
		std::vector<Sums> sums(static_cast<std::size_t>(blocks.prod()));
#pragma omp parallel for collapse(2) if (dims.prod() > parallelVoxels)
		for (int bz = 0; bz < blocks.z(); ++bz)
			for (int by = 0; by < blocks.y(); ++by)
			{
				const int zEnd = std::min((bz + 1) * blockSize, dims.z()), yEnd = std::min((by + 1) * blockSize, dims.y());
				for (int z = bz * blockSize; z < zEnd; ++z)
					for (int y = by * blockSize; y < yEnd; ++y)
						for (int xi = 0; xi < dims.x(); ++xi)
						{
							const auto i = static_cast<std::size_t>(fixed->index(xi, y, z));
							float w = fixed->weights.empty() ? 1.0f : fixed->weights[i];
							if (!(w > 0.0f))
								continue;
							const Eigen::Vector4d at(xi, y, z, 1);
							float m;
							if (!sampleAt(*moving, (toMoving * at).head<3>(), m))
								continue;
							if (movingWeight)
							{
								float mw;
								if (!sampleAt(*movingWeight, (toWeight * at).head<3>(), mw) || !(mw > 0.0f))
									continue;
								w *= mw;
							}
							float g = 0.0f;
							if (movingGradient)
								sampleAt(*movingGradient, (toMoving * at).head<3>(), g);
							Sums& s = sums[static_cast<std::size_t>((bz * blocks.y() + by) * blocks.x() + xi / blockSize)];
							const double difference = double(fixed->values[i]) - m;
							const double f = fixed->values[i] - fixedMean, c = m - movingMean;
							s.count += 1.0;
							s.w += w;
							s.f += w * f;
							s.m += w * c;
							s.ff += w * f * f;
							s.mm += w * c * c;
							s.fm += w * f * c;
							s.ssd += w * difference * difference;
							s.g += w * g;
							s.gg += w * double(g) * g;
							s.fg += w * f * g;
							s.mg += w * c * g;
						}
			}
		Sums t;
		for (const Sums& s : sums)
			t.add(s);
		if (t.count < minimumOverlap * fixedSupport || !(t.w > 0.0))
			return penalty;
		if (similarity == ParametricImageRegistration::SumOfSquaredDifferences)
			return t.ssd / t.w;
		if (!local)
		{
			const double vf = t.varF(), vm = t.varM();
			if (!(vf > 0.0) || !(vm > 0.0))
				return 1.0; // a flat image correlates with nothing
			return -t.covFM() / std::sqrt(vf * vm);
		}
		double score = 0.0, total = 0.0;
		for (const Sums& s : sums)
		{
			if (!(s.w > 0.0))
				continue;
			const double vf = s.varF(), vm = s.varM();
			if (!(vf > 1e-12 * s.w))
				continue;
			if (similarity == ParametricImageRegistration::LocalNormalizedCrossCorrelation)
			{
				total += s.w;
				if (vm > 1e-12 * s.w)
					score += s.w * s.covFM() / std::sqrt(vf * vm);
				continue;
			}
			// The share of the fixed variance explained by a·m + b·|∇m| + c, by the block's variance.
			const double vg = s.gg - s.g * s.g / s.w, cmg = s.mg - s.m * s.g / s.w, cfg = s.fg - s.f * s.g / s.w;
			const Eigen::Matrix2d c{{vm, cmg}, {cmg, vg}};
			const Eigen::Vector2d v(s.covFM(), cfg);
			double explained = 0.0;
			const double det = c.determinant();
			if (det > 1e-12 * (vm * vg + 1e-300))
				explained = v.dot(c.inverse() * v);
			else if (vm > 1e-12 * s.w)
				explained = v[0] * v[0] / vm;
			total += vf;
			score += std::clamp(explained, 0.0, vf);
		}
		if (!(total > 0.0))
			return 1.0;
		return -score / total;
	}

	/// Sets `penalty` and the means for the current pair of levels.
	void updatePenalty()
	{
		const auto mean = [](const Level& level) {
			double sum = 0.0;
			for (float v : level.values)
				sum += v;
			// As a float, one of the image's own values when they are all the same.
			return level.values.empty() ? 0.0 : double(static_cast<float>(sum / static_cast<double>(level.values.size())));
		};
		fixedMean = mean(*fixed);
		movingMean = mean(*moving);
		fixedSupport = fixed->weights.empty()
			? static_cast<double>(fixed->values.size())
			: static_cast<double>(std::count_if(fixed->weights.begin(), fixed->weights.end(), [](float w) { return w > 0.0f; }));
		if (similarity != ParametricImageRegistration::SumOfSquaredDifferences)
		{
			penalty = 2.0; // correlation costs lie in [−1, 1]
			return;
		}
		// (f − m)² ≤ (max |f| + max |m|)² at every voxel, so also in any weighted mean over any overlap
		// (the images' mean squares bound no such mean: weights or a small overlap may pick the bright
		// part). Interpolated moving values stay within the moving image's range.
		const auto largest = [](const Level& level) {
			double most = 0.0;
			for (float v : level.values)
				most = std::max(most, std::abs(double(v)));
			return most;
		};
		const double bound = largest(*fixed) + largest(*moving);
		penalty = bound * bound + 1.0;
	}
};

/// The cost of the pose, or a stop of the optimiser on a cancel request.
double objective(unsigned, const double* x, double*, void* data)
{
	const auto* problem = static_cast<const Problem*>(data);
	if (problem->task && problem->task->wasCanceled())
	{
		problem->canceled = true;
		nlopt_force_stop(problem->optimizer);
		return HUGE_VAL;
	}
	return problem->cost(x);
}

/// Runs the optimiser on one level from `x`; false when it could not run.
bool optimizeLevel(const Problem& problem, std::vector<double>& x, int maxEvaluations, double extent)
{
	const unsigned n = problem.model.count();
	std::unique_ptr<std::remove_pointer_t<nlopt_opt>, decltype(&nlopt_destroy)> opt(nlopt_create(NLOPT_LN_BOBYQA, n), &nlopt_destroy);
	if (!opt)
		return false;
	const double voxel = std::max(problem.fixed->voxelSize(), problem.moving->voxelSize());
	std::vector<double> lower(n), upper(n), step(n, 2.0 * voxel);
	for (unsigned i = 0; i < n; ++i)
	{
		// Translations may cross the whole image; the linear part may change by half.
		const double bound = i < 3 ? extent : 0.5 * problem.model.radius * (problem.model.affine ? 1.0 : 3.14159);
		lower[i] = std::min(-bound, x[i] - voxel);
		upper[i] = std::max(bound, x[i] + voxel);
		if (problem.model.held(i))
			lower[i] = upper[i] = x[i] = 0.0;
		else // the optimiser refuses a first step longer than half the range: voxels large against the fixed image
			step[i] = std::min(step[i], 0.5 * (upper[i] - lower[i]));
	}
	nlopt_set_min_objective(opt.get(), &objective, const_cast<Problem*>(&problem));
	nlopt_set_lower_bounds(opt.get(), lower.data());
	nlopt_set_upper_bounds(opt.get(), upper.data());
	nlopt_set_initial_step(opt.get(), step.data());
	nlopt_set_xtol_abs1(opt.get(), 0.005 * voxel);
	nlopt_set_maxeval(opt.get(), maxEvaluations);
	problem.optimizer = opt.get();
	std::vector<double> trial = x;
	double best = 0.0;
	const nlopt_result result = nlopt_optimize(opt.get(), trial.data(), &best);
	problem.optimizer = nullptr;
	if (problem.canceled)
		return false;
	if (result < 0 && result != NLOPT_ROUNDOFF_LIMITED)
		return false;
	for (double v : trial)
		if (!std::isfinite(v))
			return false;
	x = trial;
	return true;
}
}

ParametricImageRegistration::ParametricImageRegistration(const SharedImageSet* fixed, SharedImageSet* moving)
	: p_similarity("similarity", NormalizedCrossCorrelation, this)
	, p_levels("levels", 3, this)
	, p_maxEvaluations("maxEvaluations", 600, this)
{
	m_fixed = fixed;
	m_moving = moving;
	p_similarity.setType(8);
	p_similarity.setAttribute("values",
		"SumOfSquaredDifferences,NormalizedCrossCorrelation,LocalNormalizedCrossCorrelation,LocalLinearCombination");
}

ParametricImageRegistration::~ParametricImageRegistration() = default;

namespace
{
/// The pyramids of one registration, finest level first, and the problem that compares them.
struct Pyramids
{
	std::vector<Level> fixed, moving, movingWeights, movingGradients;
	Problem problem;
	Eigen::Vector3d extent = Eigen::Vector3d::Zero();

	/// Points the problem at one level.
	void select(std::size_t level)
	{
		problem.fixed = &fixed[level];
		problem.moving = &moving[level];
		problem.movingWeight = movingWeights.empty() ? nullptr : &movingWeights[level];
		problem.movingGradient = movingGradients.empty() ? nullptr : &movingGradients[level];
		problem.updatePenalty();
	}
};

/// What a registration compares.
struct Inputs
{
	const SharedImageSet* fixed;
	const SharedImageSet* moving;
	const SharedImage* fixedWeight;
	const SharedImage* movingWeight;
	/// Where the moving weight lies relative to its own placement: the motions applied to the
	/// moving set since the weights were given.
	Eigen::Matrix4d movingWeightMotion;
	ParametricImageRegistration::Similarity similarity;
	bool affine;
};

/// Fills the pyramids of both sets (up to `levels` levels) and the problem over them; the reason
/// when the images cannot be compared.
std::optional<std::string> buildPyramids(const Inputs& in, int levels, Pyramids& out)
{
	if (!in.fixed || !in.moving || in.fixed->empty() || in.moving->empty())
		return std::string("fixed or moving image missing");
	if (in.similarity < ParametricImageRegistration::SumOfSquaredDifferences ||
		in.similarity > ParametricImageRegistration::LocalLinearCombination)
		return fmt::format("unknown similarity {}", static_cast<int>(in.similarity));

	std::string error;
	std::optional<Level> fixed = firstLevel(*in.fixed->get(0), error);
	if (!fixed)
		return "fixed " + error;
	std::optional<Level> moving = firstLevel(*in.moving->get(0), error);
	if (!moving)
		return "moving " + error;
	// The local similarities tell flat blocks by floors on their variances, in squared intensities:
	// each image is brought near 1, which keeps every ratio those similarities are made of.
	if (in.similarity == ParametricImageRegistration::LocalNormalizedCrossCorrelation ||
		in.similarity == ParametricImageRegistration::LocalLinearCombination)
	{
		scaleNearOne(*fixed);
		scaleNearOne(*moving);
	}
	fixed->weights = fixedWeights(*fixed, *in.fixed, in.fixedWeight, error);
	if (!error.empty())
		return error;
	std::optional<Level> movingWeight;
	if (in.movingWeight && !(movingWeight = firstLevel(*in.movingWeight, error)))
		return "moving weight " + error;
	if (movingWeight)
		movingWeight->pixelToWorld = in.movingWeightMotion * movingWeight->pixelToWorld;

	out.fixed = {std::move(*fixed)};
	out.moving = {std::move(*moving)};
	out.movingWeights.clear();
	if (movingWeight)
		out.movingWeights.push_back(std::move(*movingWeight));
	while (static_cast<int>(out.fixed.size()) < levels && canHalve(out.fixed.back()) && canHalve(out.moving.back()))
	{
		out.fixed.push_back(halved(out.fixed.back()));
		out.moving.push_back(halved(out.moving.back()));
		if (!out.movingWeights.empty())
			out.movingWeights.push_back(canHalve(out.movingWeights.back()) ? halved(out.movingWeights.back()) : out.movingWeights.back());
	}
	out.movingGradients.clear();
	if (in.similarity == ParametricImageRegistration::LocalLinearCombination)
		for (const Level& level : out.moving)
			out.movingGradients.push_back(gradientMagnitude(level));

	out.problem.similarity = in.similarity;
	out.problem.model.affine = in.affine;
	out.problem.model.center = out.fixed.front().center();
	out.extent = out.fixed.front().pixelToWorld.block<3, 3>(0, 0).colwise().norm().transpose().cwiseProduct(
		out.fixed.front().dims.cast<double>());
	out.problem.model.radius = std::max(0.5 * out.extent.norm(), 1e-9);
	out.problem.model.flat = -1;
	const Level& fixedLevel = out.fixed.front();
	if ((out.moving.front().dims.array() == 1).any())
		for (int d = 0; d < 3 && out.problem.model.flat < 0; ++d)
			if (fixedLevel.dims[d] == 1 && (fixedLevel.dims.array() > 1).count() == 2)
			{
				// The plane's normal, and two directions across it taken from the grid's other axes.
				const Eigen::Matrix3d axes = fixedLevel.pixelToWorld.block<3, 3>(0, 0);
				const Eigen::Vector3d normal = axes.col((d + 1) % 3).cross(axes.col((d + 2) % 3)).normalized();
				const Eigen::Vector3d across = axes.col((d + 1) % 3).normalized();
				Eigen::Matrix3d& frame = out.problem.model.frame;
				frame.col(d) = normal;
				frame.col((d + 1) % 3) = across;
				frame.col((d + 2) % 3) = normal.cross(across);
				out.problem.model.flat = d;
			}
	return std::nullopt;
}
}

void ParametricImageRegistration::compute()
{
	// The pyramids copy both images: large ones may not fit. Nothing is moved before the end.
	try
	{
		run();
	}
	catch (const std::bad_alloc&)
	{
		ImageRegistrationStop(category, [this](int status) { setStatus(status); })(Failed, "out of memory");
	}
}

void ParametricImageRegistration::run()
{
	m_canceled = false;
	m_deletedInput = nullptr;
	const ImageRegistrationStop fail(category, [this](int status) { setStatus(status); });
	if (fail.missingImages(m_fixed, m_moving))
		return;
	// The progress reports and cancel polls let the host run, and it may delete either set: the
	// pyramids are copies, but the result is written into the moving set.
	const auto deleted = [&] {
		if (m_deletedInput)
			fail(Failed, fmt::format("the {} was deleted during the registration", m_deletedInput));
		return m_deletedInput != nullptr;
	};
	if (p_levels.value() < 1 || p_levels.value() > 16)
		return fail(Failed, fmt::format("level count must be from 1 to 16, not {}", p_levels.value()));
	if (p_maxEvaluations.value() < 1)
		return fail(Failed, fmt::format("evaluation count must be positive, not {}", p_maxEvaluations.value()));

	const Inputs inputs{m_fixed, m_moving, m_fixedWeight.get(), m_movingWeight.get(), m_movingWeightMotion, p_similarity.value(), m_affine};
	Pyramids pyramids;
	if (const std::optional<std::string> error = buildPyramids(inputs, p_levels.value(), pyramids))
		return fail(Failed, *error);
	// The motion found takes this placement onto the fixed images.
	const Eigen::Matrix4d placed = m_moving->matrixToWorld();
	Problem& problem = pyramids.problem;
	std::vector<double> x(problem.model.count(), 0.0);
	const std::size_t levels = pyramids.fixed.size();
	Progress::Task task(progress(), static_cast<int>(levels), "Registering images");
	problem.task = &task;
	for (std::size_t level = levels; level-- > 0;)
	{
		task.setCurrentStep(static_cast<int>(levels - 1 - level));
		pyramids.select(level);
		const bool optimized = optimizeLevel(problem, x, p_maxEvaluations.value(), pyramids.extent.norm());
		if (deleted())
			return;
		// A cancel is no failure of the registration: nothing to report, nothing moved.
		if ((m_canceled = problem.canceled))
		{
			setStatus(Failed);
			return;
		}
		if (!optimized)
			return fail(Failed, "the optimiser did not converge");
	}
	task.setCurrentStep(task.steps());
	if (deleted())
		return;
	// A cancel at this last report still comes before the moving set is moved.
	if ((m_canceled = task.wasCanceled()))
	{
		setStatus(Failed);
		return;
	}
	if (fail.movedMeanwhile(*m_moving, placed))
		return;
	// Where no pose lets the images overlap, every cost was the penalty and the optimiser stayed put.
	// Weights and mask that leave no fixed voxel are not that: such a pass has nothing to compare and
	// moves nothing, which a refinement's inner pass over a thin structure relies on.
	if (problem.fixedSupport > 0.0 && !(problem.cost(x.data()) < problem.penalty))
		return fail(Failed, "the images do not overlap");

	const Eigen::Matrix4d compared = problem.model.matrix(x.data());
	Eigen::Matrix4d motion = compared.inverse();
	motion.row(3) = Eigen::RowVector4d(0, 0, 0, 1); // exact, or placements refuse the matrix
	if (!motion.allFinite())
		return fail(Failed, "the motion found is not invertible");
	// The set refuses, with an error of its own and without moving any frame, a motion that leaves
	// a frame's placement not invertible: the same placements are checked here first.
	const Eigen::Matrix4d target = motion * m_moving->matrixToWorld();
	const Eigen::Matrix4d frameMotion = target * m_moving->matrixFromWorld();
	for (int i = 0; i < m_moving->size(); ++i)
	{
		Eigen::Matrix4d inverse;
		if (!invertAffineMatrix(i == 0 ? target : Eigen::Matrix4d(frameMotion * m_moving->get(i)->matrixToWorld()), inverse))
			return fail(Failed, fmt::format("the motion found makes frame {} of the moving images degenerate; they are left where they are", i));
	}
	m_motion = motion;
	m_moving->setMatrix(target);
	m_movingWeightMotion = motion * m_movingWeightMotion;
	setStatus(Success);
}

std::optional<double> ParametricImageRegistration::evaluate() const
{
	if (!m_fixed || !m_moving)
	{
		Log::log(Log::Error, category, "Failed to compare images: an image set was deleted");
		return std::nullopt;
	}
	const Inputs inputs{m_fixed, m_moving, m_fixedWeight.get(), m_movingWeight.get(), m_movingWeightMotion, p_similarity.value(), m_affine};
	try
	{
		Pyramids pyramids;
		if (const std::optional<std::string> error = buildPyramids(inputs, 1, pyramids))
		{
			Log::log(Log::Error, category, "Failed to compare images: " + *error);
			return std::nullopt;
		}
		pyramids.select(0);
		const std::vector<double> here(pyramids.problem.model.count(), 0.0);
		return pyramids.problem.cost(here.data());
	}
	catch (const std::bad_alloc&)
	{
		Log::log(Log::Error, category, "Failed to compare images: out of memory");
		return std::nullopt;
	}
}
}
