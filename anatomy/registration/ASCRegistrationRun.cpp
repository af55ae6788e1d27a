// Running a collection registration and shaping, applying and reusing its result.

#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/deformation/AverageDeformations.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/RegistrationImageWarp.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/StoreVisitor.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/RunMark.h"
#include "host/lib/image/SharedImageSet.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

namespace Kestrion
{
namespace
{
/// Tells the methods of a sequence that a run of it begins and, at the end of the run, last
/// method first, whether it gave its result. Methods taken out of the sequence, or gone with a
/// registration closed, meanwhile went with their own ending.
class SequenceRun
{
public:
	using Sequence = std::vector<std::unique_ptr<ASCRegistrationMethod>>;
	/// `current` gives the registration's sequence as it is now; null once the registration is gone.
	SequenceRun(const Sequence& sequence, std::function<const Sequence*()> current)
		: m_current(std::move(current))
	{
		for (const std::unique_ptr<ASCRegistrationMethod>& method : sequence)
			m_methods.push_back(method.get());
		for (ASCRegistrationMethod* method : m_methods)
			method->runStarted();
	}
	~SequenceRun()
	{
		// What a method puts back is announced, and a receiver may edit the sequence or close
		// the registration: each method is looked up again before it is reached.
		for (auto method = m_methods.rbegin(); method != m_methods.rend(); ++method)
		{
			const Sequence* sequence = m_current();
			if (!sequence)
				return;
			if (std::any_of(sequence->begin(), sequence->end(), [&](const auto& held) { return held.get() == *method; }))
				(*method)->runEnded(m_resultGiven);
		}
	}
	SequenceRun(const SequenceRun&) = delete;
	SequenceRun& operator=(const SequenceRun&) = delete;

	void resultGiven() { m_resultGiven = true; }

private:
	std::vector<ASCRegistrationMethod*> m_methods;
	std::function<const Sequence*()> m_current;
	bool m_resultGiven = false;
};

const char* const category = "AnatomyPlugin.ASCRegistration";

/// Removes from the target every entry whose key the reference's store of its kind lacks, the
/// stored deformations only `withDeformations`. Each removal is announced: a receiver that deletes
/// the target ends it there.
void removeEntriesMissingIn(const AnatomicalStructure& reference, AnatomicalStructure& target, bool withDeformations)
{
	const StructureDeletionWatch watch(target);
	for (AnatomyPlugin::ContentType kind : AnatomyPlugin::storeOrder)
		if (!watch.deleted() && (withDeformations || kind != AnatomyPlugin::ContentType::Deformations))
			AnatomyPlugin::visitStore(reference, kind, [&](const auto& kept) {
				AnatomyPlugin::visitStore(target, kind, [&](auto& trimmed) {
					if constexpr (std::is_same_v<std::decay_t<decltype(kept)>, std::decay_t<decltype(trimmed)>>)
						kept.removeEntriesMissingIn(trimmed);
				}, [] {});
			}, [] {});
}

/// Removes from the target every keypoint, plane, spline, mesh, image, point cloud and graph whose
/// key the reference lacks. Deformations stay.
void removeObjectsMissingIn(const AnatomicalStructure& reference, AnatomicalStructure& target)
{
	removeEntriesMissingIn(reference, target, false);
}

/// Takes out of `target` what a move created in it since `copy` was taken of it: structures of
/// identifiers the copy lacks, then, in each structure whose place and identifier the copy shares,
/// the entries of every kind whose key the copy's structure lacks. Each removal is announced: a
/// receiver that deletes a structure ends the work on it, one that deletes the target ends it all.
void removeCreatedSince(const AnatomicalStructureCollection& copy, AnatomicalStructureCollection& target)
{
	const StructureDeletionWatch watch(target);
	const auto created = [&]() -> AnatomicalStructure* {
		for (int i = 0; i < target.numAnatomicalStructures(); ++i)
			if (!copy.anatomicalStructureByIdentifier(target.anatomicalStructure(i).identifier()))
				return &target.anatomicalStructure(i);
		return nullptr;
	};
	// Looked up anew after each removal: its receivers may change the collection.
	for (int left = target.numAnatomicalStructures(); left > 0 && !watch.deleted(); --left)
		if (AnatomicalStructure* structure = created())
			target.takeAnatomicalStructure(structure);
	for (int i = 0; i < copy.numAnatomicalStructures() && !watch.deleted(); ++i)
		if (i < target.numAnatomicalStructures() &&
			target.anatomicalStructure(i).identifier() == copy.anatomicalStructure(i).identifier())
			removeEntriesMissingIn(copy.anatomicalStructure(i), target.anatomicalStructure(i), true);
	if (!watch.deleted())
		removeEntriesMissingIn(copy, target, true);
}

/// The behaviour marks a structure carries: each a value, or none.
struct BehaviourMarks
{
	const AnatomicalStructure* structure;
	std::optional<bool> frozen;
	std::optional<bool> contributes;
};

std::vector<BehaviourMarks> behaviourMarksOf(const AnatomicalStructureCollection& collection)
{
	std::vector<BehaviourMarks> marks;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = collection.anatomicalStructure(i);
		BehaviourMarks mark{&structure, std::nullopt, std::nullopt};
		if (bool value = false; structure.attributes().param(ASCDeformation::frozenString, value))
			mark.frozen = value;
		if (bool value = true; structure.attributes().param(ASCDeformation::contributesToRegistrationString, value))
			mark.contributes = value;
		marks.push_back(mark);
	}
	return marks;
}

/// Puts back the marks of the structures that are still in the collection.
void restoreBehaviourMarks(AnatomicalStructureCollection& collection, const std::vector<BehaviourMarks>& marks)
{
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		AnatomicalStructure& structure = collection.anatomicalStructure(i);
		const auto mark = std::find_if(marks.begin(), marks.end(), [&](const BehaviourMarks& m) { return m.structure == &structure; });
		if (mark == marks.end())
			continue;
		for (const auto& [key, value] : {std::pair{ASCDeformation::frozenString, mark->frozen},
				 std::pair{ASCDeformation::contributesToRegistrationString, mark->contributes}})
		{
			if (value)
				structure.attributes().setParam(key, *value);
			else
				structure.attributes().removeParam(key);
		}
	}
}

/// Whether the structure of that identifier carries the mark that keeps it where it is: no
/// method moves it, whatever the method notes.
bool frozenIn(const AnatomicalStructureCollection& collection, const std::string& identifier)
{
	const AnatomicalStructure* structure = collection.anatomicalStructureByIdentifier(identifier);
	bool frozen = false;
	return structure && structure->attributes().param(ASCDeformation::frozenString, frozen) && frozen;
}

template <typename Visit>
void forEachPointwisePart(AnatomicalStructureDeformation& entry, Visit visit)
{
	for (auto* parts : {&entry.meshDeformations(), &entry.pointCloudDeformations(), &entry.graphDeformations(),
						&entry.splineDeformations()})
		for (auto& [key, part] : *parts)
			visit(part);
}
}

bool ASCRegistration::refuseNestedRun(const char* doing) const
{
	if (m_runGoing)
		Log::logf(Log::Error, category, "Failed to {}: a run of this registration is going", doing);
	return m_runGoing;
}

void ASCRegistration::compute()
{
	if (refuseNestedRun("register"))
	{
		setStatus(Failed);
		return;
	}
	// A run that fails before its methods tells of no earlier run either.
	m_summaries.clear();
	if (!inputsExist("register"))
	{
		setStatus(Failed);
		return;
	}
	// A run from a moving collection that is not back where it started would register the wrong thing.
	const DestructionWatch watch(m_destruction);
	const RunMark running(m_runGoing, watch);
	if (resetRun() != Success)
	{
		if (!watch.destroyed())
			setStatus(Failed);
		return;
	}
	refineRun();
}

void ASCRegistration::refine()
{
	if (refuseNestedRun("register"))
	{
		setStatus(Failed);
		return;
	}
	const DestructionWatch watch(m_destruction);
	const RunMark running(m_runGoing, watch);
	refineRun();
}

std::unique_ptr<AnatomicalStructureCollection> ASCRegistration::createWorkingCopy() const
{
	std::unique_ptr<AnatomicalStructureCollection> copy = m_movingCollection.cloneCollection();
	if (!copy)
		return nullptr;
	for (int i = 0; i < copy->numAnatomicalStructures(); ++i)
		copy->anatomicalStructure(i).deformations().clear();
	const bool createMissingObjects = p_createMissingObjects.value();
	if (!createMissingObjects)
		removeObjectsMissingIn(m_fixedCollection, *copy);
	if (!p_createMissingAnatomicalStructures.value())
	{
		std::vector<std::string> missing;
		for (int i = 0; i < copy->numAnatomicalStructures(); ++i)
		{
			const std::string identifier = copy->anatomicalStructure(i).identifier();
			const AnatomicalStructure* counterpart = m_fixedCollection.anatomicalStructureByIdentifier(identifier);
			if (!counterpart || counterpart->empty())
				missing.push_back(identifier);
		}
		for (const std::string& identifier : missing)
			copy->takeAnatomicalStructure(copy->anatomicalStructureByIdentifier(identifier));
	}
	if (!createMissingObjects)
		for (int i = 0; i < copy->numAnatomicalStructures(); ++i)
		{
			AnatomicalStructure& structure = copy->anatomicalStructure(i);
			const AnatomicalStructure* counterpart = m_fixedCollection.anatomicalStructureByIdentifier(structure.identifier());
			if (counterpart && !counterpart->empty())
				removeObjectsMissingIn(*counterpart, structure);
		}
	return copy;
}

void ASCRegistration::refineRun()
{
	m_summaries.clear();
	if (!inputsExist("register"))
	{
		setStatus(Failed);
		return;
	}
	const int mode = p_registrationMode.value();
	if (mode < MoveMoving || mode > DeformationOnly)
	{
		// Such a value can only come from a stored configuration; a run would do nothing at all.
		Log::logf(Log::Error, category, "Failed to register: unknown registration mode {}", mode);
		setStatus(Failed);
		return;
	}
	// The same for a type that is not a sum of the three parts: its low bits would pick what the
	// result keeps, and the automatic choice, with nobody having asked for that.
	if (const int type = p_registrationType.value(); type < 0 || type > 7)
	{
		Log::logf(Log::Error, category, "Failed to register: unknown registration type {}", type);
		setStatus(Failed);
		return;
	}

	if (const std::vector<std::string> refused = settingsOutOfRange(); !refused.empty())
	{
		// Values set by code are not checked when set; nothing must run on them.
		Log::log(Log::Error, category, fmt::format("Failed to register: settings outside their range: {}", fmt::join(refused, "; ")));
		setStatus(Failed);
		return;
	}
	// The moved image set gets a field at this resolution: one too fine for it would be refused
	// only once every method has run.
	if (mode == MoveMoving && m_movingImageSet)
		if (const std::string tooFine = ApplyASCDeformation::resolutionTooFine(*m_movingImageSet, p_deformationFieldResolution.value());
			!tooFine.empty())
		{
			Log::log(Log::Error, category,
				fmt::format("Failed to register: {} = {} is too fine: the displacement field over the moving image set would hold {}",
					p_deformationFieldResolution.name(), p_deformationFieldResolution.value(), tooFine));
			setStatus(Failed);
			return;
		}
	if (m_methodChoiceConflict && p_methodSequence.value())
	{
		std::string method = std::to_string(p_registrationMethod.value());
		for (const ParameterBase::NamedValue& named : p_registrationMethod.namedValues())
			if (named.number == p_registrationMethod.value() && !named.name.empty())
				method = named.name;
		Log::log(Log::Error, category,
			fmt::format("Failed to register: registrationMethod {} and methodSequence {} both choose the registration methods; give "
						"only one of them",
				method, fmt::join(*p_methodSequence.value(), ",")));
		setStatus(Failed);
		return;
	}

	// Methods may let the host handle events, and the moving collection and image set announce
	// their moves: a receiver may delete an input, and the host closes this registration then.
	const DestructionWatch watch(m_destruction);
	const auto interrupted = [&] {
		if (!stopped(watch, this, "register"))
			return false;
		if (!watch.destroyed())
		{
			m_summaries.clear();
			setStatus(Failed);
		}
		return true;
	};
	// Progress reports let the user edit the sequence too: the walk would skip or repeat methods.
	const unsigned edits = m_sequenceEdits;
	const auto sequenceEdited = [&] {
		if (m_sequenceEdits == edits)
			return false;
		Log::log(Log::Error, category, "Failed to register: the method sequence was edited during the run");
		setStatus(Failed);
		return true;
	};

	setWorkingCopy(createWorkingCopy());
	if (!m_workingCopy)
	{
		Log::log(Log::Error, category, "Failed to register: the moving collection cannot be copied");
		setStatus(Failed);
		return;
	}
	// The methods mark the copy's structures for each other; the copy may become the output.
	const std::vector<BehaviourMarks> marks = behaviourMarksOf(*m_workingCopy);
	// Per structure, how the last method that moved it did so.
	std::map<std::string, std::string> methods;
	SequenceRun sequenceRun(m_sequence, [&]() -> const SequenceRun::Sequence* { return watch.destroyed() ? nullptr : &m_sequence; });
	{
		Progress::Task task(progress(), static_cast<int>(m_sequence.size()), "Running registrations...");
		const bool rigid = p_rigid.value();
		for (std::size_t i = 0; i < m_sequence.size(); ++i)
		{
			task.setCurrentStep(static_cast<int>(i));
			// The report lets the host run, as a method does.
			if (interrupted() || sequenceEdited())
				return;
			if (task.wasCanceled())
			{
				setStatus(Failed);
				return;
			}
			ASCRegistrationMethod& method = *m_sequence[i];
			method.setProgress(progress());
			method.setRigid(rigid);
			method.clearRegistered();
			RunningMethod running{&method, nullptr, nullptr, nullptr, nullptr};
			RunningMethod* const outer = std::exchange(m_running, &running);
			const bool succeeded = method.computeRegistration(m_fixedCollection, *m_workingCopy);
			method.setProgress(nullptr);
			// Nothing after a deletion may read the input, or this registration.
			if (!watch.destroyed())
				m_running = outer;
			if (interrupted() || sequenceEdited())
				return;
			if (!succeeded)
			{
				// A method stopped by a cancel has not failed.
				if (!task.wasCanceled())
					Log::log(Log::Error, category, "Registration method " + method.name() + " failed, aborting.");
				setStatus(Failed);
				return;
			}
			// A method may stop at a cancel and still answer true with part of its work done
			// (the image-based refinement does): that is no result to apply.
			if (task.wasCanceled())
			{
				setStatus(Failed);
				return;
			}
			for (const auto& [identifier, how] : method.lastRegistered())
				if (!frozenIn(*m_workingCopy, identifier))
					methods[identifier] = how;
		}
		task.setCurrentStep(static_cast<int>(m_sequence.size()));
		if (interrupted())
			return;
		// A cancel at this last report still comes before anything is applied.
		if (task.wasCanceled())
		{
			setStatus(Failed);
			return;
		}
	}
	// The marks steered this run's methods only: handed out, they would steer the next run too.
	std::set<std::string> frozen;
	for (int i = 0; i < m_workingCopy->numAnatomicalStructures(); ++i)
		if (const std::string identifier = m_workingCopy->anatomicalStructure(i).identifier(); frozenIn(*m_workingCopy, identifier))
			frozen.insert(identifier);
	restoreBehaviourMarks(*m_workingCopy, marks);

	if (mode == RawResult)
	{
		m_result.reset();
		summarize(m_movingCollection, *m_workingCopy, methods);
		sequenceRun.resultGiven();
		setStatus(Success);
		return;
	}

	const AnatomicalStructureCollection& reference = undeformedMoving() ? *undeformedMoving() : m_movingCollection;
	const AnatomicalStructureCollection& source = mode == MoveMoving ? reference : m_movingCollection;
	const bool rigid = p_rigid.value();
	ASCDeformation result(*m_workingCopy, source, rigid, false);
	result.factorOutCommonLinearPart(true, rigid, &reference);
	reduceByRegistrationType(result);
	result.factorOutCommonLinearPart(true, rigid, &reference);
	// A result without per-structure entries (types without local or deformable parts) has
	// nowhere else to keep the scale: moving it there would drop it.
	if (p_globalUnitScaling.value() && !result.deformations().empty())
		result.moveScaleToChildren(&source);
	result.clean(1e-6);
	// A structure frozen during the run stays where it is, whatever the type keeps: without a part
	// of its own the global part would move it. Added last, so that the other structures keep
	// the global part as it was shaped.
	for (const std::string& identifier : frozen)
		result.deformations()[identifier] = AnatomicalStructureDeformation(result.linearPart().inverse());
	if (!result.allFinite())
	{
		// Degenerate input (coincident points, NaN that slipped through) must not move anything.
		Log::log(Log::Error, category, "Failed to register: the result is not finite");
		setStatus(Failed);
		return;
	}

	const bool createMissingObjects = p_createMissingObjects.value();
	const bool createMissingStructures = p_createMissingAnatomicalStructures.value();
	// The output in `CreateCopy` mode; in the others a copy that shows what the result does,
	// summarised there (in `MoveMoving` mode the moved collection is summarised instead).
	if (!applyDeformation(source, result, *m_workingCopy, createMissingObjects, createMissingStructures))
	{
		// The moving collection itself would come out the same: it is not touched.
		Log::log(Log::Error, category, "Failed to register: the result cannot move every object of the moving collection");
		setStatus(Failed);
		return;
	}
	if (mode != MoveMoving)
		summarize(source, *m_workingCopy, methods);
	switch (mode)
	{
	case MoveMoving:
	{
		// The working copy lacks what the fixed side lacks, the moving collection does not: the
		// move is tried on a copy of it first, since a failed one would leave it half moved. The
		// collection as it is now is kept as well: blending and `reset` start from it when there
		// is no undeformed copy, and a run that fails after the moves puts it back.
		std::unique_ptr<AnatomicalStructureCollection> before = m_movingCollection.cloneCollection();
		std::unique_ptr<AnatomicalStructureCollection> trial = m_movingCollection.cloneCollection();
		if (!trial || !before)
		{
			Log::log(Log::Error, category, "Failed to register: the moving collection cannot be copied");
			m_summaries.clear();
			setStatus(Failed);
			return;
		}
		if (!applyDeformation(source, result, *trial, createMissingObjects, createMissingStructures))
		{
			Log::log(Log::Error, category, "Failed to register: the result cannot move every object of the moving collection");
			m_summaries.clear();
			setStatus(Failed);
			return;
		}
		trial.reset();
		// Receivers of either move may delete an input or close this registration: the run then
		// fails, and must not leave the image set warped, or the pair moved.
		AnatomicalStructureCollection& moving = m_movingCollection;
		const StructureDeletionWatch movingWatch(moving);
		std::optional<ApplyASCDeformation::Undo> warpUndo;
		if (m_movingImageSet)
			warpUndo.emplace(*m_movingImageSet);
		const auto undo = [&](bool collectionMoved) {
			if (collectionMoved && !movingWatch.deleted())
				applyDeformation(*before, ASCDeformation(ScaledIso3::identity()), moving, true, true);
			// The move may have brought back objects and structures from the undeformed copy.
			if (collectionMoved && !movingWatch.deleted())
				removeCreatedSince(*before, moving);
			if (warpUndo)
				warpUndo->restore();
		};
		const int warped =
			m_movingImageSet
				? warpImageSet(*m_movingImageSet, source, result, &m_fixedCollection, false,
							   m_undeformedImageCopy ? std::optional<Eigen::Matrix4d>(m_undeformedImageCopy->matrixToWorld()) : std::nullopt,
							   p_deformationFieldResolution.value())
				: Success;
		if (interrupted())
			return undo(false);
		if (warped != Success)
		{
			// Moving the collection alone would leave it off its image.
			Log::log(Log::Error, category, "Failed to register: the moving image set cannot follow the moving collection");
			m_summaries.clear();
			setStatus(Failed);
			return;
		}
		const bool moved = applyDeformation(source, result, moving, createMissingObjects, createMissingStructures);
		if (interrupted())
			return undo(true);
		if (!moved)
		{
			Log::log(Log::Error, category, "Failed to register: the result cannot move every object of the moving collection");
			m_summaries.clear();
			setStatus(Failed);
			return undo(true);
		}
		// The collection keeps what the working copy left out (structures and objects the fixed
		// side lacks), and the result moved those too.
		summarize(&source == &m_movingCollection ? *before : source, moving, methods);
		if (!undeformedMoving())
			m_movingBeforeMoveCopy = std::move(before);
		break;
	}
	default: break;
	}
	m_result = std::move(result);
	if (mode != CreateCopy)
		setWorkingCopy(nullptr);
	sequenceRun.resultGiven();
	setStatus(Success);
}

void ASCRegistration::reduceByRegistrationType(ASCDeformation& deformation) const
{
	using Type = AnatomicalStructureRegistration::RegistrationType;
	const int type = p_registrationType.value();
	const bool global = type & Type::GlobalLinear;
	const bool local = type & Type::LocalLinear;
	const bool deformable = type & Type::Deformable;
	if (!global)
		deformation.setLinearPartIdentity();
	if (!local && !deformable)
	{
		deformation.deformations().clear();
		return;
	}
	for (auto& [identifier, entry] : deformation.deformations())
	{
		// Point clouds, graphs and splines are reduced like meshes: any of them left alone would
		// carry the very motion the type excludes.
		if (!local)
		{
			entry.linearPart() = ScaledIso3::identity();
			forEachPointwisePart(entry, [](AnatomicalStructurePointwiseDeformation& part) { part.linearPart() = ScaledIso3::identity(); });
		}
		if (!deformable)
		{
			forEachPointwisePart(entry, [](AnatomicalStructurePointwiseDeformation& part) { part.nonlinearPart().reset(); });
			entry.keypointDeformations().clear();
		}
	}
}

void ASCRegistration::summarize(const AnatomicalStructureCollection& before, const AnatomicalStructureCollection& registered,
							   const std::map<std::string, std::string>& methods)
{
	m_summaries = summarizeRegistration(before, registered, m_fixedCollection, methods);
	if (Log::admits(Log::Detail, category))
		for (const StructureRegistrationSummary& structure : m_summaries)
			Log::log(Log::Detail, category, summaryLine(structure));
}

std::vector<std::string> ASCRegistration::summary() const
{
	std::vector<std::string> lines;
	for (const StructureRegistrationSummary& structure : m_summaries)
		lines.push_back(summaryLine(structure));
	return lines;
}

void ASCRegistration::interpolate(double t, bool withLinearPart, AnatomicalStructureCollection* target)
{
	if (!inputsExist("blend the registration result"))
		return;
	const int mode = p_registrationMode.value();
	if (!target)
		target = mode == MoveMoving ? &m_movingCollection : m_lastWorkingCopy;
	if (!m_result || !target)
		return;
	if (!std::isfinite(t))
	{
		Log::log(Log::Error, category, "Failed to blend the registration result: the blending factor is not finite");
		return;
	}
	const AnatomicalStructureCollection* source = nullptr;
	if (mode == MoveMoving)
		source = undeformedMoving() ? undeformedMoving() : &m_movingCollection;
	else if (mode == CreateCopy)
		source = &m_movingCollection;
	else
		return;
	ASCDeformation deformation = *m_result;
	if (!withLinearPart)
		deformation.setLinearPartIdentity();
	const std::vector<ASCDeformation> blended = {ASCDeformation(ScaledIso3::identity()), std::move(deformation)};
	const ASCDeformation blend = averageDeformations(blended, std::vector<double>{1.0 - t, t}, source);
	applyDeformation(*source, blend, *target, p_createMissingObjects.value(), p_createMissingAnatomicalStructures.value());
}

void ASCRegistration::perturb(double t, bool withLinearPart)
{
	interpolate(t, withLinearPart, &m_movingCollection);
}

int ASCRegistration::mapImage(SharedImageSet& images, bool invert)
{
	if (!m_result || !inputsExist("map an image set"))
		return Failed;
	// A receiver of the image set's move may delete an input, and the host closes this
	// registration with its result then: the warp reads a copy.
	const ASCDeformation result = *m_result;
	return warpImageSet(images, m_movingCollection, result, &m_fixedCollection, invert, std::nullopt, std::nullopt);
}

int ASCRegistration::mapForward(SharedImageSet& images)
{
	return mapImage(images, false);
}

int ASCRegistration::mapBackward(SharedImageSet& images)
{
	return mapImage(images, true);
}
}
