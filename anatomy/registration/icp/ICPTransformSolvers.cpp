#include "anatomy/registration/icp/ICPTransformSolvers.h"

#include "host/lib/math/SmallDecompositions.h"
#include "host/lib/mesh/AffineMap.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
namespace
{
// Sums run over fixed chunks that are added in order, so the result does not depend on the
// number of threads.
constexpr size_t chunkSize = 8192;
constexpr std::int64_t parallelPairs = 16384;
// A principal spread at or below this (weighted squared length) leaves no axis scale to measure.
constexpr double spreadThreshold = 1e-5;
// The squared-weight source covariance is taken as singular when its smallest eigenvalue is at
// or below this fraction of the largest: coplanar sources land around 1e-16 through rounding,
// well-conditioned ones far above.
constexpr double rankTolerance = 1e-12;
// Gauss consistency constant: turns a median absolute residual into a standard deviation.
constexpr double madToSigma = 1.4826;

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
#pragma omp parallel for schedule(static) if (static_cast<std::int64_t>(n) >= parallelPairs)
	for (std::int64_t c = 0; c < static_cast<std::int64_t>(chunks); ++c)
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
	input.moments = WeightedMoments();
	input.squared = WeightedMoments();
	for (size_t c = 0; c < chunks; ++c)
	{
		input.moments += ws.partials[c];
		if (withSquared)
			input.squared += ws.partials[chunks + c];
	}
}

void reweightRobustly(const std::vector<PairIndex>& pairList, int setCount, FitWorkspace& ws)
{
	const double scale = madToSigma * medianOfSetMedians(pairList, ws.residuals, setCount, ws);
	const auto n = static_cast<std::int64_t>(ws.weights.size());
	if (scale > 0.0 && std::isfinite(scale))
	{
#pragma omp parallel for schedule(static) if (n >= parallelPairs)
		for (std::int64_t k = 0; k < n; ++k)
		{
			const double ratio = ws.residuals[static_cast<size_t>(k)] / scale;
			const double d = 1.0 / (1.0 + ratio * ratio);
			double& w = ws.weights[static_cast<size_t>(k)];
			w = d * w * d;
		}
		return;
	}
	if (scale != 0.0)
		return;
	// Most residuals are exactly 0: the factor tends to 1 for those and to 0 for the rest. Keep
	// the plain weights when no exact pair carries weight, since nothing would be left to fit.
	bool exactPairs = false;
	for (std::int64_t k = 0; k < n && !exactPairs; ++k)
		exactPairs = ws.residuals[static_cast<size_t>(k)] == 0.0 && ws.weights[static_cast<size_t>(k)] > 0.0;
	if (!exactPairs)
		return;
	for (std::int64_t k = 0; k < n; ++k)
		if (ws.residuals[static_cast<size_t>(k)] != 0.0)
			ws.weights[static_cast<size_t>(k)] = 0.0;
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
#pragma omp parallel for schedule(dynamic) if (static_cast<std::int64_t>(pairList.size()) >= parallelPairs && sets > 1)
	for (std::int64_t s = 0; s < static_cast<std::int64_t>(sets); ++s)
	{
		double* begin = ws.grouped.data() + ws.groupOffsets[static_cast<size_t>(s)];
		double* end = ws.grouped.data() + ws.groupOffsets[static_cast<size_t>(s) + 1];
		ws.medians[static_cast<size_t>(s)] = begin == end ? std::nan("") : medianValue(begin, end);
	}
	// Sets without pairs have no median and do not count.
	ws.medians.erase(std::remove_if(ws.medians.begin(), ws.medians.end(), [](double m) { return std::isnan(m); }), ws.medians.end());
	return ws.medians.empty() ? 0.0 : medianValue(ws.medians);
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
				FitWorkspace& ws)
{
	const Eigen::Matrix4d start = current; // `out` may be `current`
	const size_t n = pairList.size();
	if (n == 0)
	{
		out = start;
		return true;
	}
	ws.weights.resize(n);
	if (robust)
		ws.residuals.resize(n);
	const AffineMap map(start);
#pragma omp parallel for schedule(static) if (static_cast<std::int64_t>(n) >= parallelPairs)
	for (std::int64_t k = 0; k < static_cast<std::int64_t>(n); ++k)
	{
		const PairIndex& pair = pairList[static_cast<size_t>(k)];
		const auto [set, c, m, f] = pairs.getBothPoints(pair.setIndex, pair.pairIndex);
		ws.weights[static_cast<size_t>(k)] = c * setWeights[static_cast<size_t>(set)];
		if (robust)
			ws.residuals[static_cast<size_t>(k)] = (map(m) - f.get()).norm();
	}
	if (robust)
		reweightRobustly(pairList, pairs.numObjects(), ws);

	SolverInput input;
	input.pairCount = n;
	{
		const auto [set, c, m, f] = pairs.getBothPoints(pairList[0].setIndex, pairList[0].pairIndex);
		input.refSource = m;
		input.refTarget = f;
	}
	auto term = [&](size_t k, WeightedMoments& plain, WeightedMoments& squared, auto withSquared) {
		const double w = ws.weights[k];
		if (w == 0.0)
			return;
		const PairIndex& pair = pairList[k];
		const auto [set, c, m, f] = pairs.getBothPoints(pair.setIndex, pair.pairIndex);
		const Eigen::Vector3d dm = m.get() - input.refSource;
		const Eigen::Vector3d df = f.get() - input.refTarget;
		plain.add(w, dm, df);
		if constexpr (decltype(withSquared)::value)
			squared.add(w * w, dm, df);
	};
	if (model == FullAffine)
		accumulate<true>(n, ws, input, [&](size_t k, WeightedMoments& p, WeightedMoments& s) { term(k, p, s, std::true_type()); });
	else
		accumulate<false>(n, ws, input, [&](size_t k, WeightedMoments& p, WeightedMoments& s) { term(k, p, s, std::false_type()); });
	out = solveTransform(model, input, start);
	return true;
}
}
