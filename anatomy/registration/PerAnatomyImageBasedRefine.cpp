#include "anatomy/registration/PerAnatomyImageBasedRefine.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformation/ApplyDeformation.h"
#include "anatomy/registration/CollectionPairWatch.h"
#include "anatomy/registration/RefineCacheRollback.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/String.h"

namespace Kestrion::ASCRegistrationMethods
{
PerAnatomyImageBasedRefine::PerAnatomyImageBasedRefine(SharedImageSet& fixed, SharedImageSet& moving,
	AnatomicalStructureCollection& initial)
	: PerAnatomy("ImageBasedRefine", "Image-based refine", fixed, moving)
	, m_initial(initial)
{
}

PerAnatomyImageBasedRefine::~PerAnatomyImageBasedRefine() = default;

void PerAnatomyImageBasedRefine::runStarted()
{
	m_runCaches = std::make_unique<RefineCacheRollback>();
}

void PerAnatomyImageBasedRefine::runEnded(bool resultGiven)
{
	// Putting the caches back is announced, and a receiver may delete this method: nothing of it
	// is touched after that.
	std::unique_ptr<RefineCacheRollback> caches = std::move(m_runCaches);
	if (caches && resultGiven)
		caches->keep();
}

bool PerAnatomyImageBasedRefine::computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving)
{
	if (!reg().settingsAccepted())
		return false;
	const auto records = ASCDeformation::getCorrespondingStructures(moving, fixed, false);
	// Caches of a run without a result are undone, the user's fixed structures' above all: by
	// the collection registration's run when it ends, else here.
	RefineCacheRollback ownCaches;
	RefineCacheRollback& caches = m_runCaches ? *m_runCaches : ownCaches;
	// Progress reports let the host run: the records and collections are not read once it changed them.
	const CollectionPairWatch collections(fixed, moving);
	const auto changed = [this, &collections] {
		if (!collections.failsMethod(name()))
			return false;
		reg().setProgress(nullptr);
		return true;
	};
	Progress::Task task(progress(), static_cast<int>(records.size()), "Image-based registration");
	reg().setProgress(progress());
	// A structure that cannot be refined is logged and the others still run, but the method
	// fails at the end: the collection would not be what was asked.
	bool anySuccess = false, anyFailed = false, anyTried = false;
	for (std::size_t i = 0; i < records.size(); ++i)
	{
		task.setCurrentStep(static_cast<int>(i));
		if (changed())
			return false;
		// Every structure after a deleted image set would fail the same way.
		if (const char* gone = reg().deletedImageSet())
		{
			Log::logf(Log::Error, "", "Failed to register with method {}: the {} image set was deleted while the method ran", name(), gone);
			reg().setProgress(nullptr);
			return false;
		}
		if (task.wasCanceled())
			break;
		const ASCDeformation::ASCorrespondence& record = records[i];
		if (!record.oneToOne || record.secondIndex < 0)
			continue;
		AnatomicalStructure& working = moving.anatomicalStructure(record.firstIndex);
		bool contributes = true, frozen = false;
		if (working.attributes().param(ASCDeformation::contributesToRegistrationString, contributes) && !contributes)
			continue;
		if (working.attributes().param("_frozen", frozen) && frozen)
			continue;
		anyTried = true;
		const std::string& identifier = working.identifier();
		// The refiner caches its crops in the initial structure, which outlives this run.
		AnatomicalStructure* initial = m_initial.anatomicalStructureByIdentifier(identifier);
		if (!initial)
		{
			Log::log(Log::Error, "", "Failed to find corresponding initial structure for " + identifier);
			reg().setProgress(nullptr);
			return false;
		}
		AnatomicalStructure& fixedStructure = fixed.anatomicalStructure(record.secondIndex);
		// The refiner stores its caches in both structures, and a receiver of their announcement may
		// delete either (with its collection): the records and the collections are then stale. The
		// refiner has said so.
		const StructureDeletionWatch watch(fixedStructure, *initial);
		const auto deleted = [this] {
			reg().setProgress(nullptr);
			return false;
		};
		const std::optional<AnatomicalStructureDeformation> guess = AnatomicalStructureDeformation::create(working, *initial, rigid());
		if (!guess)
		{
			Log::log(Log::Error, "", "Failed to extract first guess transformation for " + identifier);
			anyFailed = true;
			continue;
		}
		if (!caches.record(fixedStructure) || !caches.record(*initial))
		{
			Log::log(Log::Error, "", "Failed to refine " + identifier + ": its crops/DISA caches cannot be kept to be put back");
			anyFailed = true;
			continue;
		}
		if (!reg().computeCropsAndDISA(fixedStructure, *initial, &*guess))
		{
			if (watch.deleted() || reg().deletedImageSet())
				return deleted();
			if (task.wasCanceled())
				break;  // stopped by the cancel, which fails the run: no failure of this structure
			Log::log(Log::Error, "", "Failed to compute crops/DISA features for structure " + identifier);
			anyFailed = true;
			continue;
		}
		const AnatomicalStructureRegistrations::ASImageBasedRefine::Refinement refinement = reg().refine({fixedStructure, *initial, rigid(), &*guess});
		// A refinement that found nothing for want of an image set has said so; one that ended
		// before the set went stands, and the next structure stops the method.
		if (watch.deleted() || (!refinement.deformation && reg().deletedImageSet()))
			return deleted();
		if (changed())
			return false;
		if (refinement.keptFirstGuess)
		{
			// The earlier methods' estimate stands, whole: the first guess holds only its linear part.
			Log::logf(Log::Warning, "", "Keeping the earlier estimate of {}: the image-based refinement makes the images agree less (cost {} against {})",
				identifier, String::number(*refinement.refinedCost), String::number(*refinement.firstGuessCost));
			anySuccess = true;
		}
		else if (refinement.deformation && refinement.deformation->allFinite())
		{
			if (!applyDeformation(*initial, *refinement.deformation, working, true))
			{
				Log::log(Log::Error, "", name() + " could not move every object of " + identifier + ".");
				anyFailed = true;
				continue;
			}
			noteRegistered(identifier, name());
			anySuccess = true;
		}
		else if (task.wasCanceled())
			break;  // stopped by the cancel, which fails the run: no failure of this structure
		else
		{
			Log::log(Log::Info, "", "Registering " + identifier + " with method " + name() + " failed.");
			anyFailed = true;
		}
	}
	reg().setProgress(nullptr);
	if (!anyTried && !task.wasCanceled())
		Log::log(Log::Error, "", "Failed to register with method " + name() +
									 ": no structure takes part (none whose identifier occurs once in each collection, that "
									 "contributes to the registration and is not frozen)");
	// A cancel fails the run whatever this answers.
	const bool succeeded = anySuccess && !anyFailed;
	if (succeeded && !task.wasCanceled())
		ownCaches.keep();
	return succeeded;
}
}
