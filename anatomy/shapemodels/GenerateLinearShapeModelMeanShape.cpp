#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformation/AverageDeformations.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/shapemodels/GenerateLinearShapeModel.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/RandomGenerator.h"
#include "host/core/RunMark.h"
#include "host/lib/mesh/Mesh.h"

#include <fmt/format.h>

#include <cmath>
#include <numeric>

namespace Kestrion
{
namespace
{
/// The seed of every batch: batches and runs on the same folder visit the samples alike.
constexpr std::uint64_t kBatchSeed = 42;
}

namespace
{
int meanShapeDeleted()
{
	GenerateLinearShapeModel::logOwnMessage(Log::Error, "Failed to update the mean shape: the mean shape was deleted");
	return Algorithm::Failed;
}
}

int GenerateLinearShapeModel::computeMeanShape()
{
	if (refuseNestedRun("update the mean shape"))
		return Failed;
	const DestructionWatch watch(m_destruction);
	const RunMark running(m_running, watch);
	// An update stopped half way is not the one asked for: the batches it applied go back.
	const std::unique_ptr<AnatomicalStructureCollection> before = m_meanShape ? m_meanShape->cloneCollection() : nullptr;
	if (m_meanShape && !before)
	{
		logModelMessage(Log::Error, "Failed to update the mean shape: it could not be copied, so a failed update could not put it back");
		return Failed;
	}
	const int result = updateMeanShape();
	if (result != Success && !watch.destroyed() && before && m_meanShape)
		restoreMeanShape(*before);
	return result;
}

int GenerateLinearShapeModel::updateMeanShape()
{
	m_meanUpdateCanceled = false;
	const double step = p_meanUpdateStepSize.value();
	if (!(step >= 0.0 && step <= 1.0))
	{
		logModelMessage(Log::Error, "Mean update step size must be in [0,1]");
		return Failed;
	}
	if (!m_meanShape)
	{
		logModelMessage(Log::Error, m_meanShapeDeleted ? "Failed to update the mean shape: the mean shape was deleted" : "No mean shape provided");
		return Failed;
	}
	if (p_meanUpdateNumBatches.value() < 0)
	{
		logOwnMessage(Log::Error,
			fmt::format("Failed to update the mean shape: meanUpdateNumBatches ({}) must be at least 0", p_meanUpdateNumBatches.value()));
		return Failed;
	}
	const int batches = p_meanUpdateNumBatches.value();
	// A receiver of the progress or of the mean shape's changes may delete this algorithm (the
	// host closes it with its mean shape): the update then ends there.
	const DestructionWatch watch(m_destruction);
	Progress::Task task(progress(), batches, "Computing mean shape");
	for (int b = 0; b < batches; ++b)
	{
		// An update stopped half way is not the one asked for.
		if (task.wasCanceled())
		{
			logOwnMessage(Log::Info, "Updating the mean shape cancelled");
			m_meanUpdateCanceled = true;
			return Failed;
		}
		task.setCurrentStep(b);
		if (watch.destroyed())
			return Failed;
		// The host may delete the mean shape while the update reports progress or registers.
		if (!m_meanShape)
			return meanShapeDeleted();
		logModelMessage(Log::Info, "Computing registration for batch " + std::to_string(b + 1) + " of " + std::to_string(batches));

		const std::optional<std::vector<std::unique_ptr<AnatomicalStructureCollection>>> batch = getRandomDataBatch();
		if (!batch)
			return Failed;
		// Averaging no sample moves nothing: the update asked for would not happen.
		if (batch->empty())
		{
			logOwnMessage(Log::Error, "Failed to update the mean shape: batch " + std::to_string(b + 1) +
										  " has no sample, as no file holds two structures of the mean shape");
			return Failed;
		}
		std::vector<ASCDeformation> deformations;
		for (const std::unique_ptr<AnatomicalStructureCollection>& sample : *batch)
		{
			ASCRegistration registration(*sample, *m_meanShape, nullptr, nullptr);
			registration.p_registrationType = AnatomicalStructureRegistration::RegistrationType(
				AnatomicalStructureRegistration::LocalLinear | AnatomicalStructureRegistration::Deformable);
			registration.setProgress(progress());
			registration.compute();
			if (watch.destroyed())
				return Failed;
			if (!m_meanShape)
				return meanShapeDeleted();
			// A registration stopped by a cancel has not failed.
			if (task.wasCanceled())
			{
				logOwnMessage(Log::Info, "Updating the mean shape cancelled");
				m_meanUpdateCanceled = true;
				return Failed;
			}
			if (registration.status() != Success || !registration.storedResult())
			{
				logModelMessage(Log::Error, "Registration failed");
				return Failed;
			}
			deformations.push_back(*registration.storedResult());
			deformations.back().setLinearPartIdentity();
		}
		const ASCDeformation average = averageDeformations(deformations, std::nullopt, m_meanShape);
		const ASCDeformation identity{ScaledIso3(average.linearPart().center())};
		const ASCDeformation blended = averageDeformations(std::vector<ASCDeformation>{average, identity},
														   std::vector<double>{step, 1.0 - step}, m_meanShape);
		const bool moved = applyDeformation(*m_meanShape, blended, *m_meanShape, true, false);
		if (watch.destroyed())
			return Failed;
		if (!moved)
		{
			logOwnMessage(Log::Error, "Failed to update the mean shape: batch " + std::to_string(b + 1) + " cannot move it");
			return Failed;
		}
	}
	return Success;
}

std::optional<std::vector<std::unique_ptr<AnatomicalStructureCollection>>> GenerateLinearShapeModel::getRandomDataBatch() const
{
	const std::vector<Filesystem::Path> paths = scanSampleFiles(p_inputDirectory.value());

	// Fresh on every call: a batch does not depend on how many were drawn before it.
	Random::Generator generator(kBatchSeed);
	std::vector<std::size_t> order(paths.size());
	std::iota(order.begin(), order.end(), std::size_t(0));
	for (std::size_t k = 1; k < order.size(); ++k)
	{
		const std::size_t j = static_cast<std::size_t>(generator.next() % (k + 1));
		if (j != k)
			std::swap(order[k], order[j]);
	}

	const int limit = p_meanUpdateBatchSize.value();
	std::vector<std::unique_ptr<AnatomicalStructureCollection>> batch;
	for (const std::size_t index : order)
	{
		std::optional<OwningDataList> loaded = loadCollection(paths[index]);
		if (!loaded)
			return std::nullopt;
		std::unique_ptr<AnatomicalStructureCollection> sample = loaded->extractFirst<AnatomicalStructureCollection>();
		int usable = 0;
		for (const AnatomicalStructure* mean : m_meanShape->anatomicalStructures())
		{
			AnatomicalStructure* structure = sample->anatomicalStructureByIdentifier(mean->identifier());
			if (!structure || structure->meshes().empty())
				continue;
			const Mesh* first = structure->meshes().entries.begin()->second.value().get();
			if (first && first->isClosed())
				++usable;
			else
				sample->takeAnatomicalStructure(structure);
		}
		if (usable < 2)
		{
			logModelMessage(Log::Warning, "Skipping file: " + paths[index].string() + " because it does not contain anatomical structures of interest");
			continue;
		}
		batch.push_back(std::move(sample));
		// Tested after the append: a size of 0 still gives one sample; a negative one sets no limit.
		if (limit >= 0 && static_cast<int>(batch.size()) >= limit)
			break;
	}
	return batch;
}
}
