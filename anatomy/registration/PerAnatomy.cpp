#include "anatomy/registration/PerAnatomy.h"

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/registration/AnatomicalStructureRegistration.h"
#include "anatomy/registration/CollectionPairWatch.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"

#include <optional>

namespace Kestrion::ASCRegistrationMethods::detail
{
bool registerPerAnatomy(const AnatomicalStructureRegistration& registration, AnatomicalStructureCollection& fixed,
						AnatomicalStructureCollection& moving, bool rigid, Progress* progress, const std::string& name,
						std::map<std::string, std::string>& registered)
{
	std::map<std::string, std::string> notes;
	const auto records = ASCDeformation::getCorrespondingStructures(moving, fixed, false);
	// Progress reports let the host run: the records and collections are not read once it changed them.
	const CollectionPairWatch watch(fixed, moving);
	const auto changed = [&watch, &name] { return watch.failsMethod(name); };
	Progress::Task task(progress, static_cast<int>(records.size()), "Registering individual structures");
	const AnatomicalStructureDeformation initial;
	std::optional<ASCDeformation> collected;
	bool anyFailed = false;
	bool anyTried = false;
	for (std::size_t i = 0; i < records.size(); ++i)
	{
		task.setCurrentStep(static_cast<int>(i));
		if (changed() || task.wasCanceled())
			return false;
		const ASCDeformation::ASCorrespondence& record = records[i];
		if (!record.oneToOne)
			continue;
		AnatomicalStructure& movingStructure = moving.anatomicalStructure(record.firstIndex);
		bool contributes = true;
		if (movingStructure.attributes().param(ASCDeformation::contributesToRegistrationString, contributes) && !contributes)
			continue;
		anyTried = true;
		const StructurePair structures{fixed.anatomicalStructure(record.secondIndex), movingStructure, rigid, &initial};
		const std::string chosen = registration.nameFor(structures);
		std::optional<AnatomicalStructureDeformation> result = registration.computeRegistration(structures);
		// A registration stopped by a cancel has not failed: nothing is applied, nothing is logged.
		if (changed() || task.wasCanceled())
			return false;
		// A result with a NaN in it would spoil the common part of every structure.
		if (result && result->allFinite())
		{
			if (!collected)
				collected.emplace(ScaledIso3::identity());
			if (collected->deformations().emplace(movingStructure.identifier(), std::move(*result)).second)
				notes[movingStructure.identifier()] = chosen.empty() || chosen == registration.name() ? name : name + " (" + chosen + ")";
		}
		else
		{
			// Every failing pair is named before the method fails: one left behind would keep
			// only what the others have in common, which is not what was asked.
			anyFailed = true;
			if (Log::admits(Log::Info, ""))
				Log::log(Log::Info, "", "Registering " + movingStructure.identifier() + " with method " + name + " failed.");
		}
	}
	if (!anyTried)
	{
		// Otherwise the run's failure line would be all there is to go by.
		Log::log(Log::Error, "", "Failed to register with method " + name +
									 ": no structure takes part (none whose identifier occurs once in each collection and "
									 "that contributes to the registration)");
		return false;
	}
	if (!collected || anyFailed)
		return false;
	collected->factorOutCommonLinearPart(true, rigid, &moving);
	if (!moveCollection(moving, *collected, name))
		return false;
	registered = std::move(notes);
	return true;
}
}
