/*
 * Keeps the inputs, the settings and the ordered method sequence of a registration that brings a
 * moving collection, and optionally its image set, onto a fixed one. The method choice, the
 * textual sequence and the deprecated identifiers are all translated into m_sequence, whose edits
 * are counted and can be announced. Receivers of an announcement may edit the sequence again or
 * cause the registration to be deleted, so members are brought up to date before a signal, and a
 * DestructionWatch is asked before they are used after it. A reset writes the undeformed copies
 * back into the moving inputs and drops the last result.
 */
#include "anatomy/registration/ASCRegistration.h"

#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/registration/AlignStructuresByTranslation.h"
#include "anatomy/registration/AutomaticRegistration.h"
#include "anatomy/registration/ModifyBehavior.h"
#include "anatomy/registration/PerAnatomy.h"
#include "anatomy/registration/PerAnatomyImageBasedRefine.h"
#include "anatomy/registration/PointsAndPlanes.h"
#include "anatomy/registration/ReturnError.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/Log.h"
#include "host/core/RunMark.h"
#include "host/core/String.h"
#include "host/lib/algorithm/SettingPaths.h"
#include "host/lib/image/SharedImageSet.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

namespace Kestrion
{
namespace
{
const char* const category = "AnatomyPlugin.ASCRegistration";
const char* const nullMethodMessage = "nullptr passed as registration method";

using AutomaticMethod = ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::AutomaticRegistration>;
using PointsAndPlanesMethod = ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::PointsAndPlanes>;
using Identifiers = std::vector<std::string>;

// Keeps null out of the sequence: a missing method becomes one that reports an error, so its place
// in the order is not silently lost. Where the identifier is known, createOrFailing gives a more
// exact reason.
std::unique_ptr<ASCRegistrationMethod> orFailing(std::unique_ptr<ASCRegistrationMethod> method)
{
	if (method)
		return method;
	return std::make_unique<ASCRegistrationMethods::ReturnError>(nullMethodMessage);
}

/// What a setting takes, for a refusal: its values by number and name, or its type and range.
std::string takes(const ParameterBase& parameter)
{
	// Named values win over the range. Two values 0 and 1 named A and B give "one of 0 A, 1 B (by
	// number or name)"; a value without a display name appears under its declared name.
	std::vector<std::string> values;
	for (const ParameterBase::NamedValue& value : parameter.namedValues())
		values.push_back(fmt::format("{} {}", value.number, value.name.empty() ? value.declaredName : value.name));
	if (!values.empty())
		return fmt::format("one of {} (by number or name)", fmt::join(values, ", "));
	const std::string range = parameter.rangeText();
	return "a value of type " + parameter.typeName() + (range.empty() ? "" : ", " + range);
}

/// " Did you mean 'x'?" for the candidate nearest to `wanted`; empty when none is close.
std::string didYouMean(const std::string& wanted, const std::vector<std::string>& candidates)
{
	// The matcher takes pairs, so each candidate stands on both sides and the text it returns is
	// the candidate itself.
	std::vector<std::pair<std::string, std::string>> pairs;
	for (const std::string& candidate : candidates)
		pairs.emplace_back(candidate, candidate);
	const std::optional<std::string> nearest = String::nearestMatch(wanted, pairs);
	return nearest ? " Did you mean '" + *nearest + "'?" : std::string();
}

/// Applies "key=value;key=value" to a new method's settings; the reason when a pair is empty,
/// names no setting of the method or holds a value the setting refuses.
std::string applyMethodSettings(ASCRegistrationMethod& method, const std::string& identifier, const std::string& text)
{
	// A grouped setting goes by its path ("frozen/selected"), as the command line names it.
	std::vector<SettingPath> paths;
	// The paths point at the parameters of this very method, so writing through them below
	// configures the method that the caller puts into its list. Pairs are applied in order: those
	// before a refused one have already taken effect, and the caller must discard the method when
	// a reason comes back.
	collectSettingPaths(method.settings(), "", paths);
	std::vector<std::string> names;
	for (const SettingPath& path : paths)
		names.push_back(path.path);
	// "Method:" and a ';' at the end leave an empty pair: refused like any other malformed one.
	for (const std::string& pair : text.empty() ? std::vector<std::string>{std::string()} : String::split(text, ";"))
	{
		// Only the first '=' divides the pair: "a=b=c" sets a to "b=c". Spaces around the key are
		// dropped, while the value is passed on as written. Without any '=' the whole pair becomes
		// the key, and the check below refuses it before `equals + 1` is used.
		const std::size_t equals = pair.find('=');
		const std::string key = String::trimCopy(pair.substr(0, equals));
		if (key.empty() || equals == std::string::npos)
			return fmt::format("Setting '{}' of registration method {} in methodSequence is not key=value (settings are separated by "
							   "';', with none after the last)",
				pair, identifier);
		const auto found = std::find_if(paths.begin(), paths.end(), [&key](const SettingPath& path) { return path.path == key; });
		ParameterBase* parameter = found == paths.end() ? nullptr : found->parameter;
		if (!parameter)
			return fmt::format("Unknown setting '{}' of registration method {} in methodSequence.{} {}", key, identifier,
				didYouMean(key, names), names.empty() ? "It has no settings." : fmt::format("Its settings: {}.", fmt::join(names, ", ")));
		// The text travels through a temporary Properties so that the parameter's own readFrom
		// parses and checks it. The entry goes under the parameter's own name, not under the path
		// that was matched, because readFrom is asked for that name.
		Properties value;
		value.setParamText(parameter->name(), pair.substr(equals + 1));
		if (!parameter->readFrom(value, parameter->name()))
			return fmt::format("Refused setting '{}' of registration method {} in methodSequence: {} takes {}", pair, identifier, key,
				takes(*parameter));
	}
	// An empty reason means that each pair was applied; methodsOf tests for just that.
	return {};
}
}

ASCRegistrationInterface::~ASCRegistrationInterface() = default;

std::unique_ptr<AnatomicalStructureCollection> ASCRegistrationInterface::takeMovingASC()
{
	return nullptr;
}

std::unique_ptr<AnatomicalStructureCollection> ASCRegistrationInterface::takeFixedASC()
{
	return nullptr;
}

// Both collections are held by reference and stay the caller's; either image set may be null. The
// order in this body matters: the default sequence is built first, then the deletion watches are
// connected, then the copies for undoing are made, and the handlers for identifiers and
// methodSequence come last.
ASCRegistration::ASCRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving,
								 SharedImageSet* fixedImage, SharedImageSet* movingImage)
	: p_registrationType("registrationType", AnatomicalStructureRegistration::RegistrationType(7), this)
	, p_registrationMethod("registrationMethod", Automatic, this)
	, p_registrationMode("registrationMode", CreateCopy, this)
	, p_createMissingObjects("createMissingObjects", true, this)
	, p_createMissingAnatomicalStructures("createMissingAnatomicalStructures", false, this)
	, p_identifiers("identifiers", std::nullopt, this)
	, p_globalUnitScaling("globalUnitScaling", true, this)
	, p_rigid("rigid", false, this)
	, p_deformationFieldResolution("deformationFieldResolution", 4.0, this)
	, p_methodSequence(*this)
	, m_methodFactory(ASCRegistrationMethod::factory())
	, m_fixedCollection(fixed)
	, m_movingCollection(moving)
	, m_movingImageSet(movingImage)
	, m_fixedImageSet(fixedImage)
{
	m_sequence.push_back(std::make_unique<ASCRegistrationMethods::AlignStructuresByTranslation>());

	p_registrationMode.setType(PropertiesDetail::Enumeration);
	p_registrationMode.setAttribute("values", "MoveMoving, CreateCopy, RawResult");
	p_registrationMethod.setType(PropertiesDetail::Enumeration);
	p_registrationMethod.setAttribute("values",
									  "Automatic, Points + Planes, Deformable Mesh, Rigid Images, Points Rigid Scaling, None, Sequence");
	p_registrationMethod.signalValueChanged.connect(this, [this] { onRegistrationMethodChanged(); });
	// Setting the type and attributes does not run the handler for the default choice, so it is
	// triggered by hand. With Automatic this fills the sequence with AlignStructuresByTranslation
	// followed by PerAnatomyAutomatic.
	p_registrationMethod.signalValueChanged.emitSignal();
	// The names stand in the order of their bit sums: "Global Linear + Deformable" is at position
	// 5 = 1 + 4, and the default 7 = 1 + 2 + 4 is "Everything". A name inserted in between would
	// break that match.
	p_registrationType.setType(PropertiesDetail::Enumeration);
	p_registrationType.setAttribute("values", "None, Global Linear, Local Linear, Global Linear + Local Linear, Deformable, "
											  "Global Linear + Deformable, Local Linear + Deformable, Everything");

	// The host may delete what it handed over while this registration lives.
	m_fixedCollection.Data::signalDeleted.connect(this, [this](const Data*) { m_fixedGone = true; });
	// A reference cannot be cleared, so a flag records that the collection is gone, and it must be
	// read before the reference is used.
	m_movingCollection.Data::signalDeleted.connect(this, [this](const Data*) { m_movingGone = true; });
	for (SharedImageSet** images : {&m_fixedImageSet, &m_movingImageSet})
		if (*images)
			(*images)->signalDeleted.connect(this, [this, images](const Data*) {
				*images = nullptr;
				// The pointer alone cannot tell a deleted image set from one that was not given;
				// this flag can, and inputsExist refuses on it.
				m_imageSetGone = true;
			});

	if (m_movingImageSet)
	{
		// Taken before any method can run, so these copies show the inputs as they were handed
		// over. Without a moving image set they are not made, and undeformedMoving falls back on
		// the copy from before the first move.
		m_movingOnUndeformedCopy = m_movingCollection.cloneCollection();
		m_undeformedImageCopy = m_movingImageSet->clone(CloneOptions::MemoryOnly);
		// With a fixed image set as well, the image-based refinement joins this registration's
		// own factory: it needs the images and the collection as they were before any step.
		m_refineCopiesMissing = m_fixedImageSet && !(m_undeformedImageCopy && m_movingOnUndeformedCopy);
		if (m_fixedImageSet && !m_refineCopiesMissing)
			m_methodFactory.registerType([this] {
				// The fixed image set may be deleted after the type was registered, so its pointer
				// is read at each creation. The typed null gives both returns of the lambda the
				// same type.
				if (!m_fixedImageSet)
					return std::unique_ptr<ASCRegistrationMethods::PerAnatomyImageBasedRefine>();
				return std::make_unique<ASCRegistrationMethods::PerAnatomyImageBasedRefine>(*m_fixedImageSet, *m_undeformedImageCopy,
					*m_movingOnUndeformedCopy);
			});
	}
	p_deformationFieldResolution.setRange(ApplyASCDeformation::resolutionRange());
	// Without a copy of the image set the field resolution is kept as a setting but not offered,
	// since it concerns only the warp of the moving images.
	if (!m_undeformedImageCopy)
		p_deformationFieldResolution.setAttribute("hidden", "true");
	p_createMissingObjects.setAttribute(
		"tooltip", "Create missing objects in moving structures (meshes, pointclouds, ...) present in the fixed structure.");
	p_identifiers.setAttribute("hidden", "true");
	p_identifiers.signalValueChanged.connect(this, [this] { onIdentifiersChanged(); });
	p_methodSequence.setAttribute("hidden", "true");
	p_methodSequence.signalValueChanged.connect(this, [this] { onMethodSequenceChanged(); });
	describeParameters();
}

void ASCRegistration::describeParameters()
{
	p_registrationType.setDescription("Which parts of the result are kept: 1 the global similarity, 2 one similarity per structure, "
									  "4 the deformations, and their sums");
	p_registrationMethod.setDescription("The methods that run after the translation alignment; Sequence keeps the sequence as "
										"methodSequence or an editor left it");
	p_registrationMode.setDescription("What a run leaves: MoveMoving moves the moving collection (and its image set), CreateCopy "
									  "hands out a registered copy, RawResult that copy before the result is reduced, and 3 "
									  "(DeformationOnly) keeps the deformation inside and changes nothing");
	p_createMissingAnatomicalStructures.setDescription("Keep the moving structures that the fixed collection lacks or holds empty; "
													   "otherwise they are left out of the result");
	p_identifiers.setDescription("Deprecated: only the structures of these identifiers take part in the registration");
	p_globalUnitScaling.setDescription("Move the global scale into each structure's own similarity, so that the global part only "
									   "turns and shifts");
	p_rigid.setDescription("Register without scaling: rotations and translations only");
	p_deformationFieldResolution.setDescription("Spacing of the displacement field that warps the moving image set, in mm");
	p_methodSequence.setDescription("The methods to run instead of those registrationMethod chooses, by identifier, separated by commas");
}

ASCRegistration::~ASCRegistration()
{
	// The working copy announces its deletion below; nobody needs to hear it any more.
	if (m_lastWorkingCopyWatch)
		m_lastWorkingCopyWatch->disconnect();
	// Deleted by a receiver while a method of the run is on the stack: the method ends its step
	// on what it was given, and the run drops both once it returns.
	keepRunningMethod();
	// The running method may still be working on these objects; the image-based refinement, for
	// one, is built from the two undeformed copies. Moving the pointers into the run's record
	// keeps the objects at their addresses, whereas leaving them here would destroy them with the
	// members.
	if (m_running)
	{
		m_running->keptWorkingCopy = std::move(m_workingCopy);
		m_running->keptMovingOnUndeformed = std::move(m_movingOnUndeformedCopy);
		m_running->keptUndeformedImage = std::move(m_undeformedImageCopy);
	}
}

// Hands ownership of the method now on the stack to the run's record, so that an edit of the
// sequence or the end of the registration does not destroy it in mid-call. It leaves an empty slot
// in m_sequence, so each caller must erase or replace that slot, or be the destructor. Does
// nothing when no run is going or when the method has already left the sequence.
void ASCRegistration::keepRunningMethod()
{
	if (!m_running)
		return;
	const auto running = std::find_if(m_sequence.begin(), m_sequence.end(),
									  [this](const auto& method) { return method.get() == m_running->method; });
	if (running == m_sequence.end())
		return;
	// Its work is dropped: it must not ask a registration that may be gone by then.
	if (auto* automatic = dynamic_cast<AutomaticMethod*>(running->get()))
		automatic->reg().setReg(nullptr);
	// The object itself does not move, only its ownership, so the call in progress goes on with a
	// valid `this`.
	m_running->kept = std::move(*running);
}

bool ASCRegistration::createCompatible(DataList data, Algorithm** algorithm)
{
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	const std::vector<SharedImageSet*> images = data.getAll<SharedImageSet>();
	// The two counts must add up to the size of the list, so an object of another kind makes the
	// data incompatible. Two collections and one image set pass (2 + 1 = 3); two collections and a
	// mesh do not (2 + 0 against 3).
	if (collections.size() + images.size() != data.size() || collections.size() < 2 || images.size() > 2)
		return false;
	// A null `algorithm` asks only whether the data fits. Otherwise the caller receives a raw
	// pointer to a new object that it has to own. A single image set is taken as the fixed one,
	// and the moving one is then null.
	if (algorithm)
		*algorithm = new ASCRegistration(*collections[0], *collections[1], images.empty() ? nullptr : images[0],
										 images.size() < 2 ? nullptr : images[1]);
	return true;
}

std::string ASCRegistration::inputsDescription()
{
	return "two anatomical structure collections (fixed, then moving) and at most two image sets (fixed, then moving)";
}

namespace
{
/// Two empty collections that live as long as the registration between them.
struct SpecimenCollections
{
	GenericASC fixed;
	GenericASC moving;
};

// The collections sit in a base class listed first because bases are built in that order and
// destroyed in reverse: they exist before ASCRegistration binds its references and outlive its
// destructor. As members of this class they would be built too late.
class SpecimenRegistration : private SpecimenCollections, public ASCRegistration
{
public:
	SpecimenRegistration()
		: ASCRegistration(SpecimenCollections::fixed, SpecimenCollections::moving, nullptr, nullptr)
	{
	}
};
}

std::unique_ptr<Algorithm> ASCRegistration::createSpecimen()
{
	return std::make_unique<SpecimenRegistration>();
}

// Follows the mode alone, whether or not a run has taken place. DeformationOnly lands in the
// default branch, since it leaves neither an output nor a changed input.
Algorithm::Outcome ASCRegistration::outcome() const
{
	switch (p_registrationMode.value())
	{
	case MoveMoving: return Outcome::ChangedInputs;
	case CreateCopy:
	case RawResult: return Outcome::Output;
	default: return Outcome::Nothing;
	}
}

OwningDataList ASCRegistration::outputPrototypes() const
{
	OwningDataList prototypes;
	if (outcome() == Outcome::Output && !m_movingGone)
		prototypes.add(m_movingCollection.constructCollection());
	return prototypes;
}

// Only MoveMoving writes to what the caller handed over; the other modes work on a copy or keep
// the deformation inside.
DataList ASCRegistration::changedInputs() const
{
	if (p_registrationMode.value() != MoveMoving)
		return {};
	DataList changed;
	if (!m_movingGone)
		changed.add(&m_movingCollection);
	changed.add(m_movingImageSet);
	return changed;
}

DataList ASCRegistration::usedInputs() const
{
	DataList used;
	if (!m_fixedGone)
		used.add(&m_fixedCollection);
	if (!m_movingGone)
		used.add(&m_movingCollection);
	used.add(m_fixedImageSet);
	used.add(m_movingImageSet);
	return used;
}

std::vector<Algorithm::SettingsPart> ASCRegistration::settingsParts()
{
	std::vector<SettingsPart> parts;
	// The index forms the prefix, so two methods of the same kind keep separate settings
	// ("methods/0", "methods/1"). The parts point into the methods, and are valid only until one
	// of them is removed or replaced.
	for (std::size_t i = 0; i < m_sequence.size(); ++i)
		parts.push_back({"methods/" + std::to_string(i), m_sequence[i]->name(), &m_sequence[i]->settings()});
	return parts;
}

void ASCRegistration::onRegistrationMethodChanged()
{
	// Receivers of the sequence's announcement may delete an input, and the host closes this then.
	const DestructionWatch watch(m_destruction);
	// Choosing a method replaces the sequence that the text had built, although the text keeps its
	// value: the two settings now disagree. The choice Sequence leaves the methods alone and so
	// raises no conflict.
	if (p_registrationMethod.value() != Sequence && p_methodSequence.value())
		m_methodChoiceConflict = true;
	switch (p_registrationMethod.value())
	{
	case Automatic: replaceRegistrationSequence(Identifiers{"AlignStructuresByTranslation", "PerAnatomyAutomatic"}, true); break;
	case PointsAndPlanes:
		replaceRegistrationSequence(Identifiers{"AlignStructuresByTranslation", "PerAnatomyPointsAndPlanes"}, true);
		break;
	case DeformableMesh: replaceRegistrationSequence(Identifiers{"AlignStructuresByTranslation", "PerAnatomyDeformableMesh"}, true); break;
	case RigidImages: replaceRegistrationSequence(Identifiers{"AlignStructuresByTranslation", "PerAnatomyRigidImages"}, true); break;
	case PointsRigidScaling:
	{
		// Built by hand instead of from identifiers, because the mode of the second method has to
		// be set before the sequence is announced. Receivers then find it already set to
		// RotationWithoutPlanes.
		std::vector<std::unique_ptr<ASCRegistrationMethod>> methods;
		methods.push_back(m_methodFactory.create("AlignStructuresByTranslation"));
		methods.push_back(m_methodFactory.create("PerAnatomyPointsAndPlanes"));
		if (auto* pointsAndPlanes = dynamic_cast<PointsAndPlanesMethod*>(methods.back().get()))
			pointsAndPlanes->reg().p_mode = AnatomicalStructureRegistrations::PointsAndPlanes::RotationWithoutPlanes;
		replaceRegistrationSequence(std::move(methods), true);
		break;
	}
	case None: replaceRegistrationSequence(std::vector<std::unique_ptr<ASCRegistrationMethod>>(), true); break;
	default: break;
	}
	// Replacing the sequence dropped the behaviour change made for the identifiers, so it is put
	// in front again. For Sequence nothing was replaced, and the one already there is updated.
	if (!watch.destroyed())
		onIdentifiersChanged();
}

const std::vector<std::pair<std::string, std::string>>& ASCRegistration::conditionalMethods()
{
	static const std::vector<std::pair<std::string, std::string>> methods = {
		{"PerAnatomyImageBasedRefine", "a fixed and a moving image set"}};
	return methods;
}

// Gives a reason only for the names in conditionalMethods and is empty for others, which the
// callers then treat as unknown. Copies that failed are told apart from images that were not
// given, because supplying images would not help in the first case.
std::string ASCRegistration::unavailableMethod(const std::string& identifier) const
{
	for (const auto& [name, needs] : conditionalMethods())
		if (name == identifier)
			return "Registration method " + name + " needs " +
				   (m_refineCopiesMissing ? "the moving collection and image set as they were given, which could not be copied when the "
											"registration was made"
										  : needs + ", which this registration was not given");
	return {};
}

// The result is not null: an identifier the factory cannot make yields a method that reports why.
// A sequence built from identifiers thus keeps its length and order.
std::unique_ptr<ASCRegistrationMethod> ASCRegistration::createOrFailing(const std::string& identifier) const
{
	if (std::unique_ptr<ASCRegistrationMethod> method = m_methodFactory.create(identifier))
		return method;
	const std::string reason = unavailableMethod(identifier);
	return std::make_unique<ASCRegistrationMethods::ReturnError>(reason.empty() ? nullMethodMessage : reason);
}

// Turns items such as "Name" or "Name:key=value;key=value" into configured methods without
// touching m_sequence. That lets readFrom and holdsAcceptedValue use it as a mere check and throw
// the methods away, while onMethodSequenceChanged installs them. The first bad item ends it with
// nothing and a reason in `problem`.
std::optional<std::vector<std::unique_ptr<ASCRegistrationMethod>>> ASCRegistration::methodsOf(const std::vector<std::string>& items,
																							  std::string& problem)
{
	if (items.empty())
	{
		problem = "methodSequence names no registration method";
		return std::nullopt;
	}
	std::vector<std::unique_ptr<ASCRegistrationMethod>> methods;
	for (const std::string& item : items)
	{
		// Only the first ':' separates name and settings, so a value may itself contain one.
		// Without a ':' substr takes the whole item as the name.
		const std::size_t colon = item.find(':');
		const std::string identifier = String::trimCopy(item.substr(0, colon));
		std::unique_ptr<ASCRegistrationMethod> method = m_methodFactory.create(identifier);
		// A ';' after a method without settings reads as part of its name: say what it is.
		if (const std::size_t end = identifier.find_last_not_of(';');
			!method && colon == std::string::npos && end != std::string::npos && end + 1 < identifier.size() &&
			m_methodFactory.create(identifier.substr(0, end + 1)))
		{
			// Reached, for example, by "PerAnatomyAutomatic;": the last character other than ';'
			// is at 18, and 18 + 1 is less than the size 20, so the first 19 characters are tried
			// and name a method. An item made of ';' alone finds no such character and goes on to
			// the unknown-method message.
			problem = fmt::format("methodSequence ends with ';' after registration method {}: a method's settings follow ':' and are "
								  "separated by ';', with none after the last",
				identifier.substr(0, end + 1));
			return std::nullopt;
		}
		if (!method)
		{
			std::vector<std::string> known = m_methodFactory.identifiers();
			problem = unavailableMethod(identifier);
			if (problem.empty())
				problem = fmt::format("Unknown registration method '{}' in methodSequence.{} Known: {}.", identifier,
					didYouMean(identifier, known), fmt::join(known, ", "));
			return std::nullopt;
		}
		// A ':' with nothing after it still goes through the settings check, which refuses the
		// empty pair.
		if (colon != std::string::npos)
			if (problem = applyMethodSettings(*method, identifier, item.substr(colon + 1)); !problem.empty())
				return std::nullopt;
		if (auto* automatic = dynamic_cast<AutomaticMethod*>(method.get()))
			automatic->reg().setReg(this);
		methods.push_back(std::move(method));
	}
	return methods;
}

void ASCRegistration::onMethodSequenceChanged()
{
	// A stored configuration holds "registrationMethod" too, at its default unless it was set.
	const int method = p_registrationMethod.value();
	// Automatic is the default, so finding it beside a sequence does not show that anyone chose
	// it; any other method except Sequence does. Clearing the sequence also clears the conflict.
	m_methodChoiceConflict = p_methodSequence.value() && method != Automatic && method != Sequence;
	if (!p_methodSequence.value())
		return;
	std::string problem;
	std::optional<std::vector<std::unique_ptr<ASCRegistrationMethod>>> methods = methodsOf(*p_methodSequence.value(), problem);
	if (!methods)
	{
		// Set by code, which nothing refuses: a run must fail with the reason, not do something else.
		Log::log(Log::Error, category, problem);
		methods.emplace();
		methods->push_back(std::make_unique<ASCRegistrationMethods::ReturnError>(problem));
	}
	// The watch is made before the replacement because its announcement may end this object;
	// asking a member afterwards whether it still exists would already be too late.
	const DestructionWatch watch(m_destruction);
	replaceRegistrationSequence(std::move(*methods), true);
	// As after a change of method: the deprecated identifiers restrict the new sequence too.
	if (!watch.destroyed())
		onIdentifiersChanged();
}

ASCRegistration::MethodSequenceParameter::MethodSequenceParameter(ASCRegistration& registration)
	: Parameter("methodSequence", std::nullopt, &registration)
	, m_registration(registration)
{
}

// Checks the list before setting it, so a refused text leaves the earlier value and the current
// methods as they were. An absent list is accepted and clears the setting.
bool ASCRegistration::MethodSequenceParameter::readFrom(const Properties& properties, const std::string& key)
{
	ValueType sequence;
	if (!properties.param(key, sequence))
		return false;
	std::string problem;
	if (sequence && !m_registration.methodsOf(*sequence, problem))
	{
		Log::log(Log::Error, category, problem);
		return false;
	}
	// The change signal leads to onMethodSequenceChanged, which builds the methods a second time;
	// those made for the check above are already gone.
	setValue(sequence);
	return true;
}

void ASCRegistration::MethodSequenceParameter::configure(const Properties* properties)
{
	// A text that reads as a list is refused with the reason `readFrom` logs; any other goes the
	// usual way, which says that it does not read.
	ValueType sequence;
	if (properties && properties->hasParam(name()) && properties->param(name(), sequence))
		readFrom(*properties, name());
	else
		Parameter::configure(properties);
}

bool ASCRegistration::MethodSequenceParameter::holdsAcceptedValue() const
{
	// The reason is dropped here, since the caller asks only for yes or no. An unset value counts
	// as accepted.
	std::string problem;
	return !value() || m_registration.methodsOf(*value(), problem).has_value();
}

std::string ASCRegistration::MethodSequenceParameter::rangeText() const
{
	return "each a registration method this registration can make, optionally followed by ':' and its settings as key=value "
		   "pairs separated by ';'";
}

void ASCRegistration::onIdentifiersChanged()
{
	if (!p_identifiers.value())
	{
		// Cleared: the behaviour change put first for them would go on leaving structures out.
		const bool applied = std::exchange(m_identifiersApplied, false);
		if (applied && !m_sequence.empty() && dynamic_cast<ASCRegistrationMethods::ModifyBehavior*>(m_sequence.front().get()))
			removeFromRegistrationSequence(0, true);
		return;
	}
	// The identifiers still take effect: a warning, so that a run that uses them can succeed.
	Log::log(Log::Warning, category,
			 "Using the p_identifiers member of the ASCRegistration class is deprecated. Use a ModifyBehavior registration "
			 "operation directly.");
	// A second change of the identifiers reuses the method from the first, so the sequence does
	// not grow and no insertion is announced. After a replacement the flag is false, and a new one
	// is made even if the new sequence starts with a ModifyBehavior.
	auto* behavior = m_identifiersApplied && !m_sequence.empty()
						 ? dynamic_cast<ASCRegistrationMethods::ModifyBehavior*>(m_sequence.front().get())
						 : nullptr;
	std::unique_ptr<ASCRegistrationMethods::ModifyBehavior> created;
	if (!behavior)
	{
		created = std::make_unique<ASCRegistrationMethods::ModifyBehavior>();
		behavior = created.get();
	}
	// With the default false and the identifiers as the selection, only the structures named there
	// contribute.
	ASCRegistrationMethods::ModifyBehavior::PerStructureBoolean& contribute = behavior->p_contribute.value();
	contribute.p_default = false;
	contribute.p_selected = *p_identifiers.value();
	m_identifiersApplied = true;
	// Set up before it is announced: receivers may change the sequence, or delete an input so
	// that the host closes this registration, and nothing may be touched after that.
	if (created)
		insertIntoRegistrationSequence(0, std::move(created), true);
}

// A null method is still inserted, as one that reports an error, yet the result is false. An index
// outside 0 to size inserts nothing and destroys the method passed in; an index equal to the size
// appends.
bool ASCRegistration::insertIntoRegistrationSequence(int index, std::unique_ptr<ASCRegistrationMethod> method, bool notify)
{
	// Kept in a local because the method is moved away below and because, after the announcement,
	// no member may be read any more.
	const bool given = method != nullptr;
	method = orFailing(std::move(method));
	if (index < 0 || index > static_cast<int>(m_sequence.size()))
		return false;
	m_sequence.insert(m_sequence.begin() + index, std::move(method));
	++m_sequenceEdits;
	if (notify)
		signalRegistrationSequenceChanged.emitSignal();
	return given;
}

bool ASCRegistration::insertIntoRegistrationSequence(int index, const std::string& identifier, bool notify)
{
	if (std::unique_ptr<ASCRegistrationMethod> method = m_methodFactory.create(identifier))
		return insertIntoRegistrationSequence(index, std::move(method), notify);
	insertIntoRegistrationSequence(index, createOrFailing(identifier), notify);
	return false;
}

bool ASCRegistration::appendToRegistrationSequence(std::unique_ptr<ASCRegistrationMethod> method, bool notify)
{
	return insertIntoRegistrationSequence(static_cast<int>(m_sequence.size()), std::move(method), notify);
}

bool ASCRegistration::removeFromRegistrationSequence(int index, bool notify)
{
	if (index < 0 || index >= static_cast<int>(m_sequence.size()))
	{
		Log::logf(Log::Warning, category, "Skipping removal of registration method {}: the sequence has {} methods", index,
				  m_sequence.size());
		return false;
	}
	// Erasing destroys the method, so one that is running is first handed to the run. Others can
	// go at once.
	if (m_running && m_sequence[static_cast<std::size_t>(index)].get() == m_running->method)
		keepRunningMethod();
	m_sequence.erase(m_sequence.begin() + index);
	++m_sequenceEdits;
	if (notify)
		signalRegistrationSequenceChanged.emitSignal();
	return true;
}

void ASCRegistration::replaceRegistrationSequence(std::vector<std::unique_ptr<ASCRegistrationMethod>> methods, bool notify)
{
	for (auto& method : methods)
		method = orFailing(std::move(method));
	// Must come before the assignment, which destroys the old methods, possibly including the one
	// whose call led here.
	keepRunningMethod();
	m_sequence = std::move(methods);
	++m_sequenceEdits;
	// The behaviour change put first for "identifiers" went with the old sequence.
	m_identifiersApplied = false;
	if (notify)
		signalRegistrationSequenceChanged.emitSignal();
}

void ASCRegistration::replaceRegistrationSequence(const std::vector<std::string>& identifiers, bool notify)
{
	std::vector<std::unique_ptr<ASCRegistrationMethod>> methods;
	methods.reserve(identifiers.size());
	for (const std::string& identifier : identifiers)
	{
		// Automatic methods get their link back to this registration before they enter the
		// sequence; keepRunningMethod cuts it again when such a method has to outlive its place.
		methods.push_back(createOrFailing(identifier));
		if (auto* automatic = dynamic_cast<AutomaticMethod*>(methods.back().get()))
			automatic->reg().setReg(this);
	}
	replaceRegistrationSequence(std::move(methods), notify);
}

void ASCRegistration::configureRegistrationMethodProperties(const Properties& properties)
{
	// Only the last method receives the properties, which in the built-in choices is the one that
	// follows the translation alignment. An empty sequence ignores them.
	if (!m_sequence.empty())
		m_sequence.back()->configure(&properties);
}

const AnatomicalStructureCollection* ASCRegistration::undeformedMoving() const
{
	// The copy made at construction comes first because it precedes every step; the other dates
	// from just before the first move. Null means that neither exists and that resetRun has no
	// collection to write back.
	return m_movingOnUndeformedCopy ? m_movingOnUndeformedCopy.get() : m_movingBeforeMoveCopy.get();
}

bool ASCRegistration::inputsExist(const char* doing) const
{
	// Only one loss is named even if several inputs are gone: the fixed collection first, then the
	// moving one, then an image set.
	const char* gone = m_fixedGone ? "the fixed collection"
					   : m_movingGone ? "the moving collection"
					   : m_imageSetGone ? "an image set it was given"
										: nullptr;
	if (!gone)
		return true;
	Log::logf(Log::Error, category, "Failed to {}: {} was deleted", doing, gone);
	return false;
}

// Static, with the registration passed as a pointer, since it may no longer exist: the watch is
// asked first, and the pointer is followed only if it still does. True means that the caller must
// return without touching a member; the message has been logged by then.
bool ASCRegistration::stopped(const DestructionWatch& watch, const ASCRegistration* registration, const char* doing)
{
	if (!watch.destroyed())
		return !registration->inputsExist(doing);
	Log::logf(Log::Error, category, "Failed to {}: the registration was closed meanwhile", doing);
	return true;
}

int ASCRegistration::reset()
{
	// Refused before the run mark is set, so a receiver that calls reset during a run does not
	// disturb the state that run is using. resetRun does not check for nesting itself and relies
	// on its caller for that.
	if (refuseNestedRun("reset the registration"))
		return Failed;
	const DestructionWatch watch(m_destruction);
	const RunMark running(m_runGoing, watch);
	return resetRun();
}

int ASCRegistration::resetRun()
{
	const char* const doing = "reset the registration";
	if (!inputsExist(doing))
		return Failed;
	// The image set and the moving collection announce what the reset does to them.
	const DestructionWatch watch(m_destruction);
	const AnatomicalStructureCollection* undeformed = undeformedMoving();
	// Applying an identity deformation to the undeformed copy writes its geometry into the target.
	// The lambda follows `undeformed`, so it may be called only where that pointer is not null.
	const auto putBack = [&](AnatomicalStructureCollection& target) {
		return applyDeformation(*undeformed, ASCDeformation(ScaledIso3::identity()), target, true, true);
	};
	// Tried on a copy first: a collection that cannot go back must keep its image set, and not be
	// put back in part.
	if (undeformed)
		if (const std::unique_ptr<AnatomicalStructureCollection> trial = m_movingCollection.cloneCollection(); !trial || !putBack(*trial))
		{
			// Only the trial copy has been written to so far, so the real collection and its image
			// set still match each other. The result and the working copy are dropped all the
			// same.
			Log::log(Log::Error, category, "Failed to reset the registration: the moving collection cannot be put back as it was");
			m_result.reset();
			setWorkingCopy(nullptr);
			return Failed;
		}
	int status = Success;
	// The image set goes back even where the collection as it was made could not be copied: the
	// collection then goes back from its copy before the first move. Each frame takes back the
	// deformation it held then (the copy shares it), which is the image set's own, not a warp's.
	if (m_undeformedImageCopy)
		for (int i = 0; i < m_movingImageSet->size(); ++i)
		{
			// The image set exists here: inputsExist refused a deleted one at the start, and each
			// setter is followed by a check, because its announcement may delete an input or this
			// registration.
			m_movingImageSet->setMatrixToWorld(m_undeformedImageCopy->matrixToWorld());
			if (stopped(watch, this, doing))
				return Failed;
			// Frames beyond those of the copy have no earlier deformation and get none: with 3
			// frames in the copy and 5 now, frames 3 and 4 are set to null.
			m_movingImageSet->setDeformation(i < m_undeformedImageCopy->size() ? m_undeformedImageCopy->deformation(i) : nullptr, i);
			if (stopped(watch, this, doing))
				return Failed;
		}
	if (undeformed)
	{
		// The outcome is kept until `stopped` has been asked, since the write announces itself and
		// the registration may be gone afterwards. If the write fails, the copy from before the
		// first move is kept, so a later reset can try again.
		const bool putBackDone = putBack(m_movingCollection);
		if (stopped(watch, this, doing))
			return Failed;
		if (!putBackDone)
		{
			Log::log(Log::Error, category, "Failed to reset the registration: the moving collection cannot be put back as it was");
			status = Failed;
		}
		else
			m_movingBeforeMoveCopy.reset();
	}
	m_result.reset();
	setWorkingCopy(nullptr);
	return status;
}

OwningDataList ASCRegistration::takeOutput()
{
	// Ownership goes to the caller, so a second call gives an empty list. m_lastWorkingCopy still
	// points at the object handed out, and its watch clears the pointer once that is deleted.
	OwningDataList output;
	if (m_workingCopy)
		output.add(std::unique_ptr<Data>(m_workingCopy.release()));
	return output;
}

void ASCRegistration::setWorkingCopy(std::unique_ptr<AnatomicalStructureCollection> copy)
{
	// The old watch must go first: an earlier copy may live on with the host, and its later
	// deletion would otherwise clear the pointer to the new one. Passing null just drops the copy
	// and the watch.
	if (m_lastWorkingCopyWatch)
		m_lastWorkingCopyWatch->disconnect();
	m_lastWorkingCopyWatch.reset();
	m_lastWorkingCopy = nullptr;
	m_workingCopy = std::move(copy);
	if (!m_workingCopy)
		return;
	m_lastWorkingCopy = m_workingCopy.get();
	// The copy may go to the host, which deletes it when it likes: blending must not reach it then.
	m_lastWorkingCopyWatch = m_lastWorkingCopy->Data::signalDeleted.connect(this, [this](const Data*) {
		m_lastWorkingCopy = nullptr;
	});
}

DataList ASCRegistration::fixedData()
{
	// The list is built from the current pointer, which is cleared when the image set is deleted,
	// so a dead one is not handed out.
	DataList data;
	data.add(m_fixedImageSet);
	return data;
}

DataList ASCRegistration::movingData()
{
	DataList data;
	data.add(m_movingImageSet);
	return data;
}
}
