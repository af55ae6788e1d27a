#include "anatomy/registration/icp/AffineLinearFit.h"

#include "host/core/Log.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
namespace
{
// Below this many pairs a thread per object costs more than it saves.
constexpr std::int64_t parallelObjectPairs = 16384;

bool enoughWeights(size_t weights, int sets)
{
	if (weights >= static_cast<size_t>(sets))
		return true;
	Log::logf(Log::Error, "AnatomyPlugin.AffineLinearFit", "Failed to fit the ICP transform: {} set weights for {} point sets", weights, sets);
	return false;
}
}

template <int N>
AffineLinearFit<N>::AffineLinearFit(int objectCount)
	: weights(static_cast<size_t>(std::max(objectCount, 0)), 1.0)
{
}

template <int N>
bool AffineLinearFit<N>::fit(const PairedPointsWithMetadataVector& pairs, const Eigen::Matrix4d& T, const std::vector<PairIndex>& pairList,
							 Eigen::Matrix4d& out, const MeasuredResiduals* measured)
{
	Eigen::Matrix4d working = T;
	if (!enoughWeights(weights.size(), pairs.numObjects()))
	{
		out = working;
		return false;
	}
	constexpr auto model = static_cast<DeformationModel>(N);
	// The second pass measures its residuals under the first pass's result.
	for (int pass = 0; pass < (robust ? 2 : 1); ++pass)
		solverPass(model, pairs, working, pairList, working, weights, robust, m_workspace, pass == 0 ? measured : nullptr);
	out = working;
	return true;
}

template <int N>
PerObjectAffineLinearFit<N>::PerObjectAffineLinearFit(int objectCount)
	: objectFit(objectCount)
	, m_objectCount(objectCount)
{
	weights = std::vector<double>(static_cast<size_t>(std::max(objectCount, 0)), 1.0);
}

template <int N>
PerObjectAffineLinearFit<N>::~PerObjectAffineLinearFit() = default;

template <int N>
bool PerObjectAffineLinearFit<N>::fit(const PairedPointsWithMetadataVector& pairs, const Transform& T, const std::vector<PairIndex>& pairList,
									  Transform& out)
{
	const int count = pairs.numObjects();
	const std::vector<double>& setWeights = weights.value();
	if (!enoughWeights(setWeights.size(), count))
		return false;
	const bool sameList = &T == &out;
	if (out.size() != static_cast<size_t>(count))
		out.resize(static_cast<size_t>(count), Eigen::Matrix4d::Identity());
	// Object i reads only its own start, before its result is written: one list can serve both.
	auto start = [&](size_t i) -> Eigen::Matrix4d { return sameList || i < T.size() ? T[i] : Eigen::Matrix4d::Identity(); };
	const double influence = outsideInfluence.value();
	constexpr auto model = static_cast<DeformationModel>(N);
	objectFit.robust = robust.value();
	objectFit.weights.assign(setWeights.begin(), setWeights.end());

	if (!robust.value())
	{
		// Without reweighting an object's sums are its set's sums plus the others' scaled ones:
		// one pass over the pairs for all objects.
		FitWorkspace& ws = m_workspace;
		SolverInput input;
		accumulateSetMoments(pairs, pairList, setWeights, model == FullAffine, input, ws);
		for (size_t i = 0; i < static_cast<size_t>(count); ++i)
		{
			input.moments = ws.setMoments[i];
			if (model == FullAffine)
				input.squared = ws.setSquared[i];
			if (influence != 0.0)
				for (size_t j = 0; j < static_cast<size_t>(count); ++j)
					if (j != i)
					{
						input.moments += ws.setMoments[j].scaled(influence);
						if (model == FullAffine)
							input.squared += ws.setSquared[j].scaled(influence * influence);
					}
			workingTransform = solveTransform(model, input, start(i));
			out[i] = workingTransform;
		}
		for (size_t j = 0; j < static_cast<size_t>(count); ++j)
			objectFit.weights[j] = setWeights[j] * (j + 1 == static_cast<size_t>(count) ? 1.0 : influence);
		return true;
	}

	// Each object measures every pair under its own transform: the objects are independent, so
	// they run side by side, each with its own fit and scratch (the results do not depend on it).
	const std::int64_t objects = count;
	const bool parallel = objects > 1 && static_cast<std::int64_t>(pairList.size()) >= parallelObjectPairs;
	// One fit per thread, kept from call to call so that their scratch is reused.
	const size_t threads = parallel ? static_cast<size_t>(std::max(omp_get_max_threads(), 1)) : 1;
	if (m_threadFits.size() < threads)
		m_threadFits.resize(threads, AffineLinearFit<N>(count));
#pragma omp parallel if (parallel)
	{
		AffineLinearFit<N>& fit = m_threadFits[static_cast<size_t>(omp_get_thread_num())];
		fit.weights.assign(static_cast<size_t>(count), 1.0);
		fit.robust = true;
#pragma omp for schedule(dynamic, 1)
		for (std::int64_t object = 0; object < objects; ++object)
		{
			const auto i = static_cast<size_t>(object);
			for (size_t j = 0; j < static_cast<size_t>(count); ++j)
				fit.weights[j] = setWeights[j] * (j == i ? 1.0 : influence);
			Eigen::Matrix4d working = start(i);
			fit.fit(pairs, working, pairList, working);
			out[i] = working;
		}
	}
	for (size_t j = 0; j < static_cast<size_t>(count); ++j)
		objectFit.weights[j] = setWeights[j] * (j + 1 == static_cast<size_t>(count) ? 1.0 : influence);
	if (count > 0)
		workingTransform = out.back();
	return true;
}

template class AffineLinearFit<Translation>;
template class AffineLinearFit<Rigid>;
template class AffineLinearFit<RigidScaling>;
template class AffineLinearFit<VolumePreserving>;
template class AffineLinearFit<FullAffine>;
template class PerObjectAffineLinearFit<Translation>;
template class PerObjectAffineLinearFit<Rigid>;
template class PerObjectAffineLinearFit<RigidScaling>;
template class PerObjectAffineLinearFit<VolumePreserving>;
template class PerObjectAffineLinearFit<FullAffine>;
}
