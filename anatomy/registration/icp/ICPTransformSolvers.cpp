#include "anatomy/registration/icp/ICPTransformSolvers.h"

#include "host/lib/math/SmallDecompositions.h"
#include "host/lib/mesh/AffineMap.h"
#include "host/core/ThreadPool.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <omp.h>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
namespace
{
// Sums run over fixed chunks that are added in order, so the result does not depend on the
// number of threads.
constexpr size_t chunkSize = 1024;
constexpr std::int64_t parallelPairs = 16384;
// A principal spread at or below this (weighted squared length) leaves no axis scale to measure.
constexpr double spreadThreshold = 1e-5;
// The squared-weight source covariance is taken as singular when its smallest eigenvalue is at
// or below this fraction of the largest: coplanar sources land around 1e-16 through rounding,
// well-conditioned ones far above.
constexpr double rankTolerance = 1e-12;
// Gauss consistency constant: turns a median absolute residual into a standard deviation.
constexpr double madToSigma = 1.4826;
// From this many values a median is selected through a histogram, which reads the values in
// three plain passes where a selection in place mispredicts most of its branches; from the second
// size on the threads bin them together.
constexpr std::ptrdiff_t histogramSelection = 4096;
constexpr std::ptrdiff_t parallelSelection = 1 << 16;
constexpr int selectionBins = 4096;
// The margin around the last median that one pass gathers values from, relative to it.
constexpr double smallestMargin = 0.02;
constexpr double largestMargin = 0.5;
constexpr double widestBand = 0.1;

/// The median of the values when their middle rank falls within `half` of `middle`: one pass
/// counts the values below that band and gathers those within, and only those are selected among.
/// Empty when the middle rank lies outside the band or a value is NaN. The values are only read.
std::optional<double> bandMedian(const double* values, std::ptrdiff_t n, double middle, double half, FitWorkspace& ws)
{
	// Room for every value, but only the few within the band are written: a buffer filled to its
	// length first would touch every page of it.
	std::vector<double>& scratch = ws.selection;
	scratch.clear();
	scratch.reserve(static_cast<size_t>(n));
	// One compare decides the band, and few values fall within it: the branch is nearly always
	// foreseen. The distance to the middle rounds monotonically, so every value below the band is
	// below every value within it.
	std::ptrdiff_t below = 0;
	bool nan = false;
	for (std::ptrdiff_t i = 0; i < n; ++i)
	{
		const double v = values[i];
		const double offset = v - middle;
		const bool inside = std::abs(offset) <= half;
		if (inside)
			scratch.push_back(v);
		below += !inside & (offset < 0.0) ? 1 : 0;
		nan |= v != v;
	}
	double* const kept = scratch.data();
	const auto within = static_cast<std::ptrdiff_t>(scratch.size());
	const std::ptrdiff_t k = n / 2;
	if (nan || k < below || k >= below + within)
		return std::nullopt;
	const std::ptrdiff_t rank = k - below;
	std::nth_element(kept, kept + rank, kept + within);
	const double x = kept[rank];
	if (n % 2 == 1)
		return x;
	if (rank > 0)
		return (x + *std::max_element(kept, kept + rank)) / 2.0;
	// The other middle value is the largest below the band: rarely needed, so looked for only then.
	double largest = -std::numeric_limits<double>::infinity();
	for (std::ptrdiff_t i = 0; i < n; ++i)
		if (values[i] - middle < 0.0 && !(std::abs(values[i] - middle) <= half))
			largest = std::max(largest, values[i]);
	return (x + largest) / 2.0;
}

/// The median of many values, exactly, on `threads` threads: a histogram over the values' range
/// (bins are monotonic in the value) tells which bin holds the middle rank, so that only that
/// bin's values are selected among. The values are only read. Empty when the values have no
/// finite range to bin (the caller selects in place then).
std::optional<double> histogramMedian(const double* values, std::ptrdiff_t n, FitWorkspace& ws, int threads)
{
	// One slice of the values per thread, each with its own range and histogram.
	const auto slices = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, n));
	const auto slice = [&](std::int64_t s) { return std::make_pair(values + s * n / slices, values + (s + 1) * n / slices); };
	std::vector<double>& lows = ws.sliceLows;
	std::vector<double>& highs = ws.sliceHighs;
	lows.assign(static_cast<size_t>(slices), std::numeric_limits<double>::infinity());
	highs.assign(static_cast<size_t>(slices), -std::numeric_limits<double>::infinity());
	Threading::ThreadPool& pool = Threading::ThreadPool::global();
	pool.parallelPieces(slices, 1, threads, [&](std::int64_t first, std::int64_t last) {
		for (std::int64_t s = first; s < last; ++s)
		{
			// Four running extremes, so that each compare waits on the one four values back; a NaN
			// compares false both ways and would pass unseen: it makes the range NaN.
			const auto [begin, end] = slice(s);
			double lo[4] = {*begin, *begin, *begin, *begin};
			double hi[4] = {*begin, *begin, *begin, *begin};
			bool nan = false;
			const double* v = begin;
			for (; end - v >= 4; v += 4)
				for (int j = 0; j < 4; ++j)
				{
					lo[j] = std::min(lo[j], v[j]);
					hi[j] = std::max(hi[j], v[j]);
					nan |= v[j] != v[j];
				}
			for (; v != end; ++v)
			{
				lo[0] = std::min(lo[0], *v);
				hi[0] = std::max(hi[0], *v);
				nan |= *v != *v;
			}
			lows[static_cast<size_t>(s)] = nan ? std::numeric_limits<double>::quiet_NaN() : std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
			highs[static_cast<size_t>(s)] = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
		}
	});
	double lo = lows.front();
	double hi = highs.front();
	for (std::int64_t s = 0; s < slices; ++s)
	{
		lo = lows[static_cast<size_t>(s)] < lo || lows[static_cast<size_t>(s)] != lows[static_cast<size_t>(s)] ? lows[static_cast<size_t>(s)] : lo;
		hi = highs[static_cast<size_t>(s)] > hi || highs[static_cast<size_t>(s)] != highs[static_cast<size_t>(s)] ? highs[static_cast<size_t>(s)] : hi;
	}
	const double scale = selectionBins / (hi - lo);
	if (!(lo < hi) || !std::isfinite(scale) || !std::isfinite(lo) || !std::isfinite(hi))
		return std::nullopt;
	const auto binOf = [&](double v) { return std::min(selectionBins - 1, static_cast<int>((v - lo) * scale)); };

	// Kept in the workspace: large blocks given back each step cost page faults on the next.
	std::vector<std::uint32_t>& counts = ws.binCounts;
	counts.assign(static_cast<size_t>(slices) * selectionBins, 0);
	pool.parallelPieces(slices, 1, threads, [&](std::int64_t first, std::int64_t last) {
		for (std::int64_t s = first; s < last; ++s)
		{
			std::uint32_t* own = counts.data() + static_cast<size_t>(s) * selectionBins;
			const auto [begin, end] = slice(s);
			for (const double* v = begin; v != end; ++v)
				++own[binOf(*v)];
		}
	});
	const std::int64_t k = n / 2;
	std::int64_t before = 0;
	int bin = 0;
	for (; bin < selectionBins; ++bin)
	{
		std::int64_t count = 0;
		for (std::int64_t t = 0; t < slices; ++t)
			count += counts[static_cast<size_t>(t) * selectionBins + static_cast<size_t>(bin)];
		if (before + count > k)
			break;
		before += count;
	}
	std::vector<double>& scratch = ws.selection;
	scratch.clear();
	for (std::ptrdiff_t i = 0; i < n; ++i)
		if (binOf(values[i]) == bin)
			scratch.push_back(values[i]);
	const auto rank = static_cast<std::ptrdiff_t>(k - before);
	std::nth_element(scratch.begin(), scratch.begin() + rank, scratch.end());
	const double x = scratch[static_cast<size_t>(rank)];
	if (n % 2 == 1)
		return x;
	if (rank > 0)
		return (x + *std::max_element(scratch.begin(), scratch.begin() + rank)) / 2.0;
	// The other middle value is the largest of the lower bins: rarely needed, so looked for only then.
	double below = -std::numeric_limits<double>::infinity();
	for (std::ptrdiff_t i = 0; i < n; ++i)
		if (binOf(values[i]) < bin)
			below = std::max(below, values[i]);
	return (x + below) / 2.0;
}

struct Centred
{
	Eigen::Vector3d meanSource;
	Eigen::Vector3d meanTarget;
	Eigen::Matrix3d sourceSource;
	Eigen::Matrix3d targetTarget;
	Eigen::Matrix3d targetSource;
};

Centred centre(const WeightedMoments& m, const Eigen::Vector3d& refSource, const Eigen::Vector3d& refTarget)
{
	const double w = m.weight;
	const Eigen::Vector3d s = m.source / w;
	const Eigen::Vector3d t = m.target / w;
	return {refSource + s, refTarget + t, m.sourceSource - m.source * s.transpose(), m.targetTarget - m.target * t.transpose(),
			m.targetSource - m.target * s.transpose()};
}

bool positiveFinite(double w)
{
	return w > 0.0 && std::isfinite(w);
}

struct Decomposition
{
	Eigen::Matrix3d u;
	Eigen::Matrix3d v;
	Eigen::Matrix3d d;
};

// H = U Σ Vᵀ with D flipping the axis of the smallest singular value when U Vᵀ is a reflection.
Decomposition decompose(const Eigen::Matrix3d& h)
{
	const Svd3 svd = singularValueDecomposition(h);
	Decomposition out{svd.u, svd.v, Eigen::Matrix3d::Identity()};
	out.d(2, 2) = out.u.determinant() * out.v.determinant() < 0.0 ? -1.0 : 1.0;
	return out;
}

Eigen::Matrix3d rotation(const Decomposition& svd)
{
	return svd.u * svd.d * svd.v.transpose();
}

Eigen::Matrix3d rigidScalingPart(const Centred& c)
{
	const double sourceSpread = c.sourceSource.trace();
	const double targetSpread = std::max(c.targetTarget.trace(), 0.0);
	// Coinciding sources give no spread to compare with: no scale is measurable, keep 1.
	const double scale = sourceSpread > 0.0 ? std::sqrt(targetSpread / sourceSpread) : 1.0;
	return scale * rotation(decompose(c.targetSource));
}

Eigen::Matrix4d assemble(const Eigen::Matrix3d& a, const Centred& c)
{
	Eigen::Matrix4d out = Eigen::Matrix4d::Identity();
	out.topLeftCorner<3, 3>() = a;
	out.topRightCorner<3, 1>() = c.meanTarget - a * c.meanSource;
	return out;
}

Eigen::Matrix4d volumePreserving(const Centred& c)
{
	const Decomposition svd = decompose(c.targetSource);
	// Spreads along the singular axes; D only flips signs, which the squares remove.
	const Eigen::Vector3d g = (svd.v.transpose() * c.sourceSource * svd.v).diagonal();
	const Eigen::Vector3d h = (svd.u.transpose() * c.targetTarget * svd.u).diagonal();
	if (g.cwiseAbs().minCoeff() <= spreadThreshold || h.cwiseAbs().minCoeff() <= spreadThreshold)
		return assemble(rigidScalingPart(c), c);
	const Eigen::Vector3d sigma = (h.array() / g.array()).abs().sqrt();
	const double mean = std::pow(sigma.prod(), 1.0 / 3.0);
	const Eigen::Matrix3d a = svd.u * svd.d * (sigma / mean).asDiagonal() * svd.v.transpose();
	return assemble(a, c);
}

Eigen::Matrix4d fullAffine(const SolverInput& input, const Centred& plain)
{
	if (input.pairCount <= 3 || !positiveFinite(input.squared.weight))
		return assemble(rigidScalingPart(plain), plain);
	const Centred c = centre(input.squared, input.refSource, input.refTarget);
	const SymmetricEigen3 eigen = symmetricEigenDecomposition(c.sourceSource);
	const Eigen::Vector3d lambda = eigen.values;
	if (!eigen.ok || !(lambda.maxCoeff() > 0.0) || lambda.minCoeff() <= rankTolerance * lambda.maxCoeff())
		return assemble(rigidScalingPart(plain), plain);
	const Eigen::Matrix3d v = eigen.vectors;
	const Eigen::Matrix3d inverse = v * lambda.cwiseInverse().asDiagonal() * v.transpose();
	return assemble(c.targetSource * inverse, c);
}

template <bool withSquared, class Term>
void accumulate(size_t n, FitWorkspace& ws, SolverInput& input, Term term)
{
	const size_t chunks = (n + chunkSize - 1) / chunkSize;
	ws.partials.assign(withSquared ? 2 * chunks : chunks, WeightedMoments());
	// Chunks handed out one by one on the host's pool: a thread that other processes hold up
	// delays only its own chunk, and one that never starts is not waited for.
	Threading::ThreadPool::global().parallelPieces(static_cast<std::int64_t>(chunks), 1, stepThreads(static_cast<std::int64_t>(n)), [&](std::int64_t first, std::int64_t last) {
		for (std::int64_t c = first; c < last; ++c)
		{
			WeightedMoments plain;
			WeightedMoments squared;
			const size_t end = std::min(n, static_cast<size_t>(c + 1) * chunkSize);
			for (size_t k = static_cast<size_t>(c) * chunkSize; k < end; ++k)
				term(k, plain, squared);
			ws.partials[static_cast<size_t>(c)] = plain;
			if (withSquared)
				ws.partials[chunks + static_cast<size_t>(c)] = squared;
		}
	});
	input.moments = WeightedMoments();
	input.squared = WeightedMoments();
	for (size_t c = 0; c < chunks; ++c)
	{
		input.moments += ws.partials[c];
		if (withSquared)
			input.squared += ws.partials[chunks + c];
	}
}

/// How a pass turns the plain weight of a pair into the weight it solves with: the robust
/// reweighting, decided once from the residuals and applied pair by pair as the sums are taken.
struct Reweighting
{
	enum Kind
	{
		Plain,       ///< not robust, or no usable scale: the plain weights
		GemanMcClure,///< w·d², d = 1 / (1 + (r/s)²)
		ExactOnly    ///< the scale is 0: only the pairs that already coincide keep their weight
	};
	Kind kind = Plain;
	double inverseScale = 0.0;

	double operator()(double w, double r) const
	{
		switch (kind)
		{
		case GemanMcClure:
		{
			const double ratio = r * inverseScale;
			const double d = 1.0 / (1.0 + ratio * ratio);
			return d * w * d;
		}
		case ExactOnly: return r == 0.0 ? w : 0.0;
		default: return w;
		}
	}
};

/// The reweighting at `scale` for `residuals`; `weightOf(k)` is the plain weight of pair k.
template <class WeightOf>
Reweighting robustReweighting(const std::vector<double>& residuals, size_t n, double scale, WeightOf weightOf)
{
	Reweighting reweighting;
	if (scale > 0.0 && std::isfinite(scale))
	{
		reweighting.kind = Reweighting::GemanMcClure;
		reweighting.inverseScale = 1.0 / scale;
		return reweighting;
	}
	if (scale != 0.0)
		return reweighting;
	// Most residuals are exactly 0: the factor tends to 1 for those and to 0 for the rest. Keep
	// the plain weights when no exact pair carries weight, since nothing would be left to fit.
	for (size_t k = 0; k < n; ++k)
		if (residuals[k] == 0.0 && weightOf(k) > 0.0)
		{
			reweighting.kind = Reweighting::ExactOnly;
			break;
		}
	return reweighting;
}
}

WeightedMoments& WeightedMoments::operator+=(const WeightedMoments& other)
{
	weight += other.weight;
	source += other.source;
	target += other.target;
	sourceSource += other.sourceSource;
	targetTarget += other.targetTarget;
	targetSource += other.targetSource;
	return *this;
}

WeightedMoments WeightedMoments::scaled(double factor) const
{
	WeightedMoments out;
	out.weight = factor * weight;
	out.source = factor * source;
	out.target = factor * target;
	out.sourceSource = factor * sourceSource;
	out.targetTarget = factor * targetTarget;
	out.targetSource = factor * targetSource;
	return out;
}

Eigen::Matrix4d solveTransform(DeformationModel model, const SolverInput& input, const Eigen::Matrix4d& current)
{
	if (!positiveFinite(input.moments.weight))
		return current;
	const Centred c = centre(input.moments, input.refSource, input.refTarget);
	Eigen::Matrix4d out;
	switch (model)
	{
	case Translation:
		out = assemble(Eigen::Matrix3d::Identity(), c);
		break;
	case Rigid:
		out = assemble(rotation(decompose(c.targetSource)), c);
		break;
	case RigidScaling:
		out = assemble(rigidScalingPart(c), c);
		break;
	case VolumePreserving:
		out = volumePreserving(c);
		break;
	case FullAffine:
		out = fullAffine(input, c);
		break;
	default:
		return current;
	}
	return out.allFinite() ? out : current;
}

double medianValue(double* begin, double* end)
{
	const std::ptrdiff_t k = (end - begin) / 2;
	std::nth_element(begin, begin + k, end);
	const double x = begin[k];
	if ((end - begin) % 2 == 1)
		return x;
	return (x + *std::max_element(begin, begin + k)) / 2.0;
}

double medianValue(std::vector<double>& values)
{
	return medianValue(values.data(), values.data() + values.size());
}

double medianOfSetMedians(const std::vector<PairIndex>& pairList, const std::vector<double>& residuals, int setCount, FitWorkspace& ws)
{
	const size_t sets = static_cast<size_t>(std::max(setCount, 0));
	const bool threaded = !omp_in_parallel() && omp_get_max_threads() > 1;
	// One set: its median is the median, read from the residuals where they are.
	const auto n = static_cast<std::ptrdiff_t>(std::min(pairList.size(), residuals.size()));
	// One set has only pairs of set 0 (a pair's set is below the count).
	const auto oneSet = [&] {
		return setCount == 1 || std::all_of(pairList.begin(), pairList.begin() + n, [&](const PairIndex& p) { return p.setIndex == pairList[0].setIndex; });
	};
	if (n >= histogramSelection && oneSet())
	{
		// On one thread the values near the last median are tried first: once a registration's
		// steps settle it moves little, and one pass then finds the new one among few values. The
		// band around it is twice its last move wide, and never narrower than a few percent; after
		// a larger move the histogram is quicker.
		const int threads = threaded && n >= parallelSelection ? omp_get_max_threads() : 1;
		const double last = ws.lastMedian;
		std::optional<double> median;
		if (threads == 1 && last > 0.0 && std::isfinite(last) && ws.medianMargin <= widestBand)
			median = bandMedian(residuals.data(), n, last, last * ws.medianMargin, ws);
		if (!median)
			median = histogramMedian(residuals.data(), n, ws, threads);
		if (median)
		{
			if (last > 0.0 && std::isfinite(last))
				ws.medianMargin = std::clamp(smallestMargin + 2.0 * std::abs(*median - last) / last, smallestMargin, largestMargin);
			ws.lastMedian = *median;
			return *median;
		}
	}
	ws.groupOffsets.assign(sets + 1, 0);
	for (const PairIndex& pair : pairList)
		++ws.groupOffsets[static_cast<size_t>(pair.setIndex) + 1];
	for (size_t s = 0; s < sets; ++s)
		ws.groupOffsets[s + 1] += ws.groupOffsets[s];
	ws.groupCursors.assign(ws.groupOffsets.begin(), ws.groupOffsets.end() - 1);
	ws.grouped.resize(pairList.size());
	for (size_t k = 0; k < pairList.size(); ++k)
		ws.grouped[static_cast<size_t>(ws.groupCursors[static_cast<size_t>(pairList[k].setIndex)]++)] = residuals[k];

	ws.medians.resize(sets);
	// Large sets are selected by all threads in turn, the others side by side, one per thread.
	const auto groupSize = [&](std::int64_t s) { return ws.groupOffsets[static_cast<size_t>(s) + 1] - ws.groupOffsets[static_cast<size_t>(s)]; };
	for (std::int64_t s = 0; threaded && s < static_cast<std::int64_t>(sets); ++s)
		if (groupSize(s) >= parallelSelection)
		{
			const std::optional<double> median =
				histogramMedian(ws.grouped.data() + ws.groupOffsets[static_cast<size_t>(s)], groupSize(s), ws, omp_get_max_threads());
			ws.medians[static_cast<size_t>(s)] = median ? *median : medianValue(ws.grouped.data() + ws.groupOffsets[static_cast<size_t>(s)],
																				   ws.grouped.data() + ws.groupOffsets[static_cast<size_t>(s) + 1]);
		}
#pragma omp parallel for schedule(dynamic) if (static_cast<std::int64_t>(pairList.size()) >= parallelPairs && sets > 1)
	for (std::int64_t s = 0; s < static_cast<std::int64_t>(sets); ++s)
	{
		if (threaded && groupSize(s) >= parallelSelection)
			continue;
		double* begin = ws.grouped.data() + ws.groupOffsets[static_cast<size_t>(s)];
		double* end = ws.grouped.data() + ws.groupOffsets[static_cast<size_t>(s) + 1];
		ws.medians[static_cast<size_t>(s)] = begin == end ? std::nan("") : medianValue(begin, end);
	}
	// Sets without pairs have no median and do not count.
	ws.medians.erase(std::remove_if(ws.medians.begin(), ws.medians.end(), [](double m) { return std::isnan(m); }), ws.medians.end());
	return ws.medians.empty() ? 0.0 : medianValue(ws.medians);
}

double robustScale(const std::vector<PairIndex>& pairList, const std::vector<double>& residuals, int setCount, FitWorkspace& ws)
{
	return madToSigma * medianOfSetMedians(pairList, residuals, setCount, ws);
}

void accumulateSetMoments(const PairedPointsWithMetadataVector& pairs, const std::vector<PairIndex>& pairList,
						  const std::vector<double>& setWeights, bool withSquared, SolverInput& input, FitWorkspace& ws)
{
	const size_t sets = static_cast<size_t>(pairs.numObjects());
	ws.setMoments.assign(sets, WeightedMoments());
	ws.setSquared.assign(withSquared ? sets : 0, WeightedMoments());
	input.pairCount = pairList.size();
	if (pairList.empty())
		return;
	const auto [firstSet, firstWeight, firstSource, firstTarget] = pairs.getBothPoints(pairList[0].setIndex, pairList[0].pairIndex);
	input.refSource = firstSource;
	input.refTarget = firstTarget;
	// Few sets and a one-off call (the result conversion): a plain ordered loop.
	for (const PairIndex& pair : pairList)
	{
		const auto [set, c, m, f] = pairs.getBothPoints(pair.setIndex, pair.pairIndex);
		const double w = c * setWeights[static_cast<size_t>(set)];
		const Eigen::Vector3d dm = m.get() - input.refSource;
		const Eigen::Vector3d df = f.get() - input.refTarget;
		ws.setMoments[static_cast<size_t>(set)].add(w, dm, df);
		if (withSquared)
			ws.setSquared[static_cast<size_t>(set)].add(w * w, dm, df);
	}
}

bool solverPass(DeformationModel model, const PairedPointsWithMetadataVector& pairs, const Eigen::Matrix4d& current,
				const std::vector<PairIndex>& pairList, Eigen::Matrix4d& out, const std::vector<double>& setWeights, bool robust,
				FitWorkspace& ws, const MeasuredResiduals* measured)
{
	const Eigen::Matrix4d start = current; // `out` may be `current`
	const size_t n = pairList.size();
	if (n == 0)
	{
		out = start;
		return true;
	}
	// Residuals the caller measured under `current` serve as they are.
	const bool measure = robust && !(measured && measured->residuals && measured->residuals->size() == n);
	const std::vector<double>& residuals = measure || !robust ? ws.residuals : *measured->residuals;
	// The plain weight of a pair is read where it is used: no pass of its own.
	const auto weightOf = [&](size_t k) {
		const PairIndex& pair = pairList[k];
		return pairs.weights()[static_cast<size_t>(pair.setIndex)][static_cast<size_t>(pair.pairIndex)] *
			   setWeights[static_cast<size_t>(pair.setIndex)];
	};
	if (measure)
	{
		ws.residuals.resize(n);
		const AffineMap map(start);
		Threading::ThreadPool::global().parallelPieces(static_cast<std::int64_t>(n), 1024, stepThreads(static_cast<std::int64_t>(n)), [&](std::int64_t first, std::int64_t last) {
			for (std::int64_t k = first; k < last; ++k)
			{
				const PairIndex& pair = pairList[static_cast<size_t>(k)];
				const auto [set, c, m, f] = pairs.getBothPoints(pair.setIndex, pair.pairIndex);
				ws.residuals[static_cast<size_t>(k)] = (map(m) - f.get()).norm();
			}
		});
	}
	Reweighting reweighting;
	if (robust)
		reweighting = robustReweighting(residuals, n, measure ? robustScale(pairList, residuals, pairs.numObjects(), ws) : measured->scale, weightOf);

	SolverInput input;
	input.pairCount = n;
	{
		const auto [set, c, m, f] = pairs.getBothPoints(pairList[0].setIndex, pairList[0].pairIndex);
		input.refSource = m;
		input.refTarget = f;
	}
	// A translation or rotation reads no spreads: those sums are left out.
	auto term = [&](size_t k, WeightedMoments& plain, WeightedMoments& squared, auto withSquared, auto spreads) {
		const PairIndex& pair = pairList[k];
		const auto [set, c, m, f] = pairs.getBothPoints(pair.setIndex, pair.pairIndex);
		const double w = reweighting(c * setWeights[static_cast<size_t>(set)], reweighting.kind == Reweighting::Plain ? 0.0 : residuals[k]);
		if (w == 0.0)
			return;
		const Eigen::Vector3d dm = m.get() - input.refSource;
		const Eigen::Vector3d df = f.get() - input.refTarget;
		plain.template add<decltype(spreads)::value>(w, dm, df);
		if constexpr (decltype(withSquared)::value)
			squared.add(w * w, dm, df);
	};
	if (model == FullAffine)
		accumulate<true>(n, ws, input, [&](size_t k, WeightedMoments& p, WeightedMoments& s) { term(k, p, s, std::true_type(), std::true_type()); });
	else if (model == Translation || model == Rigid)
		accumulate<false>(n, ws, input, [&](size_t k, WeightedMoments& p, WeightedMoments& s) { term(k, p, s, std::false_type(), std::false_type()); });
	else
		accumulate<false>(n, ws, input, [&](size_t k, WeightedMoments& p, WeightedMoments& s) { term(k, p, s, std::false_type(), std::true_type()); });
	out = solveTransform(model, input, start);
	return true;
}
}
