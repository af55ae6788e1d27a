#pragma once

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/registration/ASCRegistrationMethod.h"
#include "anatomy/registration/AnatomicalStructureRegistration.h"
#include "host/core/DestructionWatch.h"
#include "anatomy/registration/RegistrationSummary.h"
#include "host/core/EnumValues.h"
#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;
class SharedImageSet;

/// What the generic registration controllers need of a collection registration: the data shown
/// with either side, and a way to take out collections that the registration announces.
class ASCRegistrationInterface : public Algorithm
{
public:
	~ASCRegistrationInterface() override;

	/// The data shown with the fixed collection.
	virtual DataList fixedData() = 0;
	/// The data shown with the moving collection.
	virtual DataList movingData() = 0;
	virtual AnatomicalStructureCollection* movingASC() = 0;
	virtual AnatomicalStructureCollection* fixedASC() = 0;
	/// A moving collection announced by `signalMovingASCChanged`; none by default.
	virtual std::unique_ptr<AnatomicalStructureCollection> takeMovingASC();
	/// A fixed collection announced by `signalFixedASCChanged`; none by default.
	virtual std::unique_ptr<AnatomicalStructureCollection> takeFixedASC();

	SignalImpl<0> signalMovingASCChanged;
	SignalImpl<0> signalFixedASCChanged;
};

/// Registers a moving collection onto a fixed one through a sequence of registration methods run
/// on a working copy of the moving collection, then turns the outcome into one `ASCDeformation`:
/// reduced to the parts "registrationType" allows, normalised, and applied as
/// "registrationMode" says. Optional image sets: the fixed one is offered to image-based
/// methods, the moving one is warped along in `MoveMoving` mode.
///
/// The collections and image sets are not owned and must outlive the registration.
class ASCRegistration : public ASCRegistrationInterface, public SignalReceiver
{
public:
	/// The method choice; every value but `Sequence` rebuilds the sequence when set.
	enum RegistrationMethod : int
	{
		Automatic = 0,           ///< translation alignment, then the automatic choice per structure
		PointsAndPlanes = 1,     ///< translation alignment, then points and planes per structure
		DeformableMesh = 2,      ///< translation alignment, then deformable meshes per structure
		RigidImages = 3,         ///< translation alignment, then rigid images per structure
		PointsRigidScaling = 4,  ///< as PointsAndPlanes, fitting keypoints only
		None = 5,                ///< no method at all
		Sequence = 6             ///< the sequence as edited method by method
	};

	/// What a run changes and hands out.
	enum RegistrationMode : int
	{
		MoveMoving = 0,      ///< moves the moving collection (and image set); no output
		CreateCopy = 1,      ///< outputs the moving collection moved by the reduced result
		RawResult = 2,       ///< outputs the working copy as the methods left it; no result kept
		DeformationOnly = 3  ///< keeps the reduced result only
	};

	ASCRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving, SharedImageSet* fixedImage,
					SharedImageSet* movingImage);
	~ASCRegistration() override;

	/// Accepts a list of at least two collections and at most two image sets and nothing else; the
	/// first two collections are fixed and moving, the image sets fixed and moving in their order.
	static bool createCompatible(DataList data, Algorithm** algorithm);
	/// What `createCompatible` accepts, for people.
	static std::string inputsDescription();
	/// A registration between two empty collections of its own: shows the parameters and the
	/// sequence without data.
	static std::unique_ptr<Algorithm> createSpecimen();
	/// Registration methods that a registration offers only under a condition, each with what it
	/// needs ("a fixed and a moving image set").
	static const std::vector<std::pair<std::string, std::string>>& conditionalMethods();

	/// `MoveMoving` changes the moving collection (and image set), `CreateCopy` and `RawResult`
	/// hand out the working copy, `DeformationOnly` keeps its result to itself.
	Outcome outcome() const override;
	/// An empty collection of the moving collection's type when a run hands out its copy.
	OwningDataList outputPrototypes() const override;
	/// The moving collection and image set in `MoveMoving` mode; nothing in the other modes.
	DataList changedInputs() const override;
	/// The two collections and the image sets; further collections are left aside.
	DataList usedInputs() const override;
	/// The settings of each method of the sequence, as "methods/" + its index.
	std::vector<SettingsPart> settingsParts() override;

	/// `reset`, then `refine`.
	void compute() override;
	/// `summaryLine` of every structure summary of the last run.
	std::vector<std::string> summary() const override;
	/// What the last successful run did to each structure of its output (of the moved moving
	/// collection in `MoveMoving` mode, of the result applied to a copy in `DeformationOnly`
	/// mode); empty before a run and after a failed one.
	const std::vector<StructureRegistrationSummary>& structureSummaries() const { return m_summaries; }
	/// One run on the current state (may follow an earlier run without `reset`).
	/// `compute`, `refine` and `reset` asked for while one of them runs fail with an error.
	void refine();
	/// The working copy, when the mode leaves one; empty otherwise and on a second call.
	OwningDataList takeOutput() override;
	/// Undoes what `MoveMoving` did (the moving collection, and the moving image set when one
	/// was given, go back to their undeformed copies), drops the result and the working copy.
	/// Returns 0, or 1 with an error when an object of the moving collection could not be put
	/// back (the status is not touched; the copy stays for another try), or when a receiver of
	/// what the reset moves deleted an input, or this registration with it: it ends there.
	int reset();

	/// Applies the blend between no deformation (t = 0) and the stored result (t = 1) to the
	/// target: by default the moving collection in `MoveMoving` mode, else the last working copy
	/// while it lives. In `MoveMoving` mode the blend starts from the undeformed moving
	/// collection, so that repeated blends never pile up. Nothing without a result or a target.
	void interpolate(double t, bool withLinearPart, AnatomicalStructureCollection* target = nullptr);
	/// `interpolate` onto the moving collection.
	void perturb(double t, bool withLinearPart);
	/// Warp an image set with the stored result, forwards or inverted; 1 without a result.
	int mapForward(SharedImageSet& images);
	int mapBackward(SharedImageSet& images);

	/// Inserts before `index` (the size appends). A null method is replaced by one that fails
	/// every run, and false is returned; an index out of range destroys the method and returns
	/// false with the sequence untouched.
	bool insertIntoRegistrationSequence(int index, std::unique_ptr<ASCRegistrationMethod> method, bool notify);
	/// The same with a method made by this registration's factory (an unknown identifier gives
	/// the failing method).
	bool insertIntoRegistrationSequence(int index, const std::string& identifier, bool notify);
	bool appendToRegistrationSequence(std::unique_ptr<ASCRegistrationMethod> method, bool notify);
	/// Destroys the method at `index`; an index that names no method is warned about and changes
	/// nothing (false).
	bool removeFromRegistrationSequence(int index, bool notify);
	/// Null methods are replaced by methods that fail every run.
	void replaceRegistrationSequence(std::vector<std::unique_ptr<ASCRegistrationMethod>> methods, bool notify);
	/// Methods made by this registration's factory; automatic per-structure methods among them
	/// take their registration type from this registration.
	void replaceRegistrationSequence(const std::vector<std::string>& identifiers, bool notify);
	/// Configures the last method of the sequence, when there is one.
	void configureRegistrationMethodProperties(const Properties& properties);

	DataList fixedData() override;
	DataList movingData() override;
	/// Null once the host deleted the collection.
	AnatomicalStructureCollection* movingASC() override { return m_movingGone ? nullptr : &m_movingCollection; }
	AnatomicalStructureCollection* fixedASC() override { return m_fixedGone ? nullptr : &m_fixedCollection; }
	/// Only while the collection exists (callers watch its `signalDeleted`).
	AnatomicalStructureCollection& fixed() { return m_fixedCollection; }
	AnatomicalStructureCollection& moving() { return m_movingCollection; }
	SharedImageSet* movingImage() { return m_movingImageSet; }
	/// The moving image set as given, kept from construction; null without a moving image set.
	SharedImageSet* undeformedImage() { return m_undeformedImageCopy.get(); }
	/// The moving collection as given, kept from construction; null without a moving image set.
	AnatomicalStructureCollection* movingOnUndeformedImage() { return m_movingOnUndeformedCopy.get(); }
	/// The moving collection as it was before `MoveMoving` moved it: the copy kept with a moving
	/// image set, or else the one a `MoveMoving` run takes before it moves the collection (until
	/// `reset` puts it back); null when neither exists.
	const AnatomicalStructureCollection* undeformedMoving() const;
	std::optional<ASCDeformation>& storedResult() { return m_result; }
	const std::optional<ASCDeformation>& storedResult() const { return m_result; }
	const std::vector<std::unique_ptr<ASCRegistrationMethod>>& registrationMethodSequence() const { return m_sequence; }
	ASCRegistrationMethod::Factory& registrationMethodFactory() { return m_methodFactory; }
	const ASCRegistrationMethod::Factory& registrationMethodFactory() const { return m_methodFactory; }
	/// The working copy of the last run, also after `takeOutput` handed it over; null once it is
	/// deleted, reset or replaced.
	AnatomicalStructureCollection* lastWorkingCopy() const { return m_lastWorkingCopy; }

	Parameter<AnatomicalStructureRegistration::RegistrationType> p_registrationType;
	Parameter<RegistrationMethod> p_registrationMethod;
	Parameter<RegistrationMode> p_registrationMode;
	Parameter<bool> p_createMissingObjects;
	Parameter<bool> p_createMissingAnatomicalStructures;
	/// Deprecated: only the listed structures contribute (through a behaviour change put first).
	Parameter<std::optional<std::vector<std::string>>> p_identifiers;
	Parameter<bool> p_globalUnitScaling;
	Parameter<bool> p_rigid;
	/// Grid spacing of the moving image set's displacement field, read at every run.
	Parameter<double> p_deformationFieldResolution;
	/// The "methodSequence" setting, which its registration checks as a whole before taking it.
	class MethodSequenceParameter : public Parameter<std::optional<std::vector<std::string>>>
	{
	public:
		explicit MethodSequenceParameter(ASCRegistration& registration);
		using Parameter::operator=;
		/// Takes the text only when the registration can make every method it names with its
		/// settings; otherwise logs why and keeps the value.
		bool readFrom(const Properties& properties, const std::string& key) override;
		/// As `readFrom`, so that a stored sequence is refused with its reason too.
		void configure(const Properties* properties) override;
		/// False for a sequence set by code that the registration cannot make.
		bool holdsAcceptedValue() const override;
		std::string rangeText() const override;

	private:
		ASCRegistration& m_registration;
	};

	/// Hidden: replaces the sequence by these methods, for callers without the editing
	/// operations (a command line). Each item is a method identifier, optionally followed by ':'
	/// and that method's settings as key=value pairs separated by ';'. A text that names no
	/// method, an unknown or unavailable method or setting, or a value a setting refuses is not
	/// taken; set by code, it puts one method in the sequence that fails with the reason.
	MethodSequenceParameter p_methodSequence;

	SignalImpl<0> signalRegistrationSequenceChanged;

private:
	/// What each parameter means, for people who set it without a form.
	void describeParameters();
	void onRegistrationMethodChanged();
	void onIdentifiersChanged();
	void onMethodSequenceChanged();
	/// The methods a method-sequence text names, each with its settings applied; empty, with the
	/// reason in `problem`, when the text names no method, an unknown or unavailable method, an
	/// unknown setting or a value its setting refuses.
	std::optional<std::vector<std::unique_ptr<ASCRegistrationMethod>>> methodsOf(const std::vector<std::string>& items,
																			   std::string& problem);
	/// A method of this registration's factory, or one that fails every run with the reason.
	std::unique_ptr<ASCRegistrationMethod> createOrFailing(const std::string& identifier) const;
	/// Why this registration's factory cannot make `identifier`.
	std::string unavailableMethod(const std::string& identifier) const;
	std::unique_ptr<AnatomicalStructureCollection> createWorkingCopy() const;
	/// Replaces the working copy; the last working copy follows it.
	void setWorkingCopy(std::unique_ptr<AnatomicalStructureCollection> copy);
	/// Forgets the last working copy (and stops watching it).
	void forgetLastWorkingCopy();
	/// Reduces the deformation to what "registrationType" allows.
	void reduceByRegistrationType(ASCDeformation& deformation) const;
	/// Summarises the run from `before` to `registered` and logs the lines at detail level.
	void summarize(const AnatomicalStructureCollection& before, const AnatomicalStructureCollection& registered,
				   const std::map<std::string, std::string>& methods);
	int mapImage(SharedImageSet& images, bool invert);
	/// True while every collection and image set given at construction exists; otherwise logs that
	/// `doing` failed and which of them was deleted.
	bool inputsExist(const char* doing) const;

	/// Whether `doing` must stop: this registration or one of its inputs is gone (the latter logged).
	/// Static, so that asking touches nothing of a registration that was deleted.
	static bool stopped(const DestructionWatch& watch, const ASCRegistration* registration, const char* doing);

	std::vector<std::unique_ptr<ASCRegistrationMethod>> m_sequence;
	ASCRegistrationMethod::Factory m_methodFactory;
	AnatomicalStructureCollection& m_fixedCollection;
	AnatomicalStructureCollection& m_movingCollection;
	std::optional<ASCDeformation> m_result;
	std::vector<StructureRegistrationSummary> m_summaries;
	std::unique_ptr<AnatomicalStructureCollection> m_workingCopy;
	AnatomicalStructureCollection* m_lastWorkingCopy = nullptr;
	/// Clears `m_lastWorkingCopy` when the host deletes the handed-over copy.
	std::shared_ptr<SignalConnection> m_lastWorkingCopyWatch;
	SharedImageSet* m_movingImageSet;
	SharedImageSet* m_fixedImageSet;
	std::unique_ptr<AnatomicalStructureCollection> m_movingOnUndeformedCopy;
	std::unique_ptr<SharedImageSet> m_undeformedImageCopy;
	/// Without a moving image set: the moving collection before a `MoveMoving` run moved it, so
	/// that blending and `reset` start from it.
	std::unique_ptr<AnatomicalStructureCollection> m_movingBeforeMoveCopy;
	bool m_identifiersApplied = false;
	/// Set when "registrationMethod" (other than its default or `Sequence`) and "methodSequence"
	/// both chose the sequence: each rebuilds what the other made, so a run refuses the pair
	/// rather than run whichever came last.
	bool m_methodChoiceConflict = false;
	/// Both image sets were given, but the copies the image-based refinement starts from could not be made.
	bool m_refineCopiesMissing = false;
	/// Set when the host deletes what it handed over: nothing reads it after that.
	bool m_fixedGone = false;
	bool m_movingGone = false;
	bool m_imageSetGone = false;
	/// Receivers of the signals an operation sends may delete an input, and the host closes the
	/// registration then.
	DestructionNotice m_destruction;
	/// A run's hold on the method it runs: a registration deleted meanwhile, or an edit that takes
	/// the method out of the sequence, hands that method over to the run (the deletion also the
	/// working copy it moves and the undeformed copies it may refine from), so that the method
	/// returns through live objects.
	struct RunningMethod
	{
		const ASCRegistrationMethod* method;
		std::unique_ptr<ASCRegistrationMethod> kept;
		std::unique_ptr<AnatomicalStructureCollection> keptWorkingCopy;
		std::unique_ptr<AnatomicalStructureCollection> keptMovingOnUndeformed;
		std::unique_ptr<SharedImageSet> keptUndeformedImage;
	};
	RunningMethod* m_running = nullptr;
	/// Hands the running method, when the sequence holds it, over to its run.
	void keepRunningMethod();
	/// Counts the edits of the sequence, so that a run notices one made while it walks the sequence.
	unsigned m_sequenceEdits = 0;
	/// Set while `compute`, `refine` or `reset` runs: a receiver of what they announce (a host
	/// handling a click) must not start another on the copies and collections they work on.
	bool m_runGoing = false;
	/// Logs that `doing` failed because a run is going, and says so.
	bool refuseNestedRun(const char* doing) const;
	void refineRun();
	int resetRun();
};
KESTRION_ENUM_VALUES(ASCRegistration::RegistrationMethod, ASCRegistration::Automatic, ASCRegistration::Sequence)
KESTRION_ENUM_VALUES(ASCRegistration::RegistrationMode, ASCRegistration::MoveMoving, ASCRegistration::DeformationOnly)
// The "values" attribute leaves DeformationOnly unnamed.
KESTRION_ENUM_NAMES(ASCRegistration::RegistrationMode, "MoveMoving", "CreateCopy", "RawResult", "DeformationOnly")
}
