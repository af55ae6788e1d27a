/*
 * Exercises the list of methods an ASCRegistration holds: how its parameters build and rebuild
 * that list, how a textual sequence is read or refused, how edits by index behave, and which data
 * createCompatible accepts. Most tests share a fixture whose registration has two
 * default-constructed collections and no image sets; tests that need images build further
 * registrations. The list is checked through the identifiers of its methods, their settings
 * through casts to the concrete types, and the messages through a ScopedCapture opened before the
 * call under test. Messages are compared whole or by their beginning, so a change of wording in
 * the registration has to be followed here.
 */
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/ReturnError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ParameterNames.h"
#include "host/core/ByteBuffer.h"
#include "host/core/PropertiesIO.h"
#include "host/lib/io/PropertiesBinary.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;
using StructureFixtures::makeImageSet;
using StructureFixtures::makeMesh;
using AutomaticMethod = ASCRegistrationMethods::PerAnatomy<AutomaticRegistration>;
using PointsAndPlanesMethod = ASCRegistrationMethods::PerAnatomy<PointsAndPlanes>;

/// Registers the methods before any member is built: the registration copies the factory.
struct MethodsRegistered
{
	MethodsRegistered() { registerMethods(); }
};

// MethodsRegistered is a base rather than a call in a constructor body, because C++ builds bases
// before members. A call in the body would come after the registration member had already been
// constructed.
class ASCRegistrationSequence : public ::testing::Test, private MethodsRegistered
{
protected:
	// Returns the identifiers in sequence order. Tests compare the whole vector, so a wrong order
	// fails just as a missing or extra method does.
	std::vector<std::string> identifiers() const
	{
		std::vector<std::string> out;
		for (const auto& method : registration.registrationMethodSequence())
			out.push_back(method->identifier());
		return out;
	}

	// The two collections are declared before the registration that is constructed from them, so
	// they exist when it is built and are destroyed after it.
	GenericASC fixed;
	GenericASC moving;
	// The two null arguments stand for the fixed and moving image sets. Tests on this member
	// therefore see the refinement PerAnatomyImageBasedRefine refused.
	ASCRegistration registration{fixed, moving, nullptr, nullptr};
};

TEST_F(ASCRegistrationSequence, StartsWithTranslationAndTheAutomaticChoiceItOwns)
{
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"AlignStructuresByTranslation", "PerAnatomyAutomatic"}));
	const auto* automatic = dynamic_cast<const AutomaticMethod*>(registration.registrationMethodSequence()[1].get());
	ASSERT_NE(automatic, nullptr);
	// The automatic method that the registration puts in itself points back to its owner. One
	// inserted by identifier has a null pointer here instead, as the test of the edits shows.
	EXPECT_EQ(automatic->reg().reg(), &registration);
	// The type is changed after the sequence was built. The method must report 3 without a
	// rebuild, which shows that it asks its owner each time and keeps no copy from construction.
	registration.p_registrationType = AnatomicalStructureRegistration::RegistrationType(3);
	EXPECT_EQ(automatic->reg().registrationType(), 3);

	// The order of the names is part of the expectation, so a parameter that is added, renamed or
	// moved in the registration has to be mirrored in this list.
	EXPECT_EQ(Testing::parameterNames(registration), (std::vector<std::string>{"registrationType", "registrationMethod", "registrationMode", "createMissingObjects",
											  "createMissingAnatomicalStructures", "identifiers", "globalUnitScaling", "rigid",
											  "deformationFieldResolution", "methodSequence"}));
	Properties stored;
	registration.configuration(&stored);
	EXPECT_EQ(stored.paramType("registrationMode"), 8u);
	EXPECT_EQ(stored.paramAttributes("registrationMethod").at("values"),
			  "Automatic, Points + Planes, Deformable Mesh, Rigid Images, Points Rigid Scaling, None, Sequence");
	// The resolution is hidden because this registration has no image sets; with both of them the
	// attribute is absent, as the creation test checks.
	EXPECT_EQ(stored.paramAttributes("deformationFieldResolution").at("hidden"), "true");
	EXPECT_EQ(stored.paramAttributes("identifiers").at("hidden"), "true");
	// While unset, identifiers is stored with its attributes but without a value. That lets a
	// reload tell "unset" from an empty list.
	EXPECT_FALSE(stored.hasParamValue("identifiers"));
}

TEST_F(ASCRegistrationSequence, AListOfMethodsWithSettingsReplacesTheSequence)
{
	Properties settings;
	// A ',' separates methods and a ':' starts the settings of one. The space after the comma is
	// not part of the second identifier, and mode=0 selects OnlyTranslation by its number.
	settings.setParamText("methodSequence", "ICP, PerAnatomyPointsAndPlanes:mode=0");
	registration.configure(&settings);
	// Neither of the two default methods is left: the text replaces the list and does not add to
	// it.
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"ICP", "PerAnatomyPointsAndPlanes"}));
	const auto* planes = dynamic_cast<const ASCRegistrationMethods::PerAnatomy<PointsAndPlanes>*>(registration.registrationMethodSequence()[1].get());
	ASSERT_NE(planes, nullptr);
	EXPECT_EQ(planes->reg().p_mode.value(), PointsAndPlanes::OnlyTranslation);
}

TEST_F(ASCRegistrationSequence, ASequenceSetsTheGroupedSettingsOfAMethodByTheirPath)
{
	Properties settings;
	// A '/' leads into a group, ';' separates settings and ',' ends the method. This text sets
	// selected in the group frozen to the list {L2} and default in the group contribute to false,
	// then names a second method without settings.
	settings.setParamText("methodSequence", "ModifyBehavior:frozen/selected=L2;contribute/default=false,PerAnatomyPointsAndPlanes");
	Log::ScopedCapture capture;
	registration.configure(&settings);
	EXPECT_TRUE(capture.records().empty());
	ASSERT_EQ(identifiers(), (std::vector<std::string>{"ModifyBehavior", "PerAnatomyPointsAndPlanes"}));
	const auto* behavior = dynamic_cast<const ASCRegistrationMethods::ModifyBehavior*>(registration.registrationMethodSequence()[0].get());
	ASSERT_NE(behavior, nullptr);
	EXPECT_EQ(behavior->p_frozen.value().p_selected.value(), (std::vector<std::string>{"L2"}));
	EXPECT_FALSE(behavior->p_contribute.value().p_default.value());

	// A group is no setting itself: its refusal lists the paths that are.
	settings.setParamText("methodSequence", "ModifyBehavior:frozen=L2");
	// The same capture is still open. Since the first configure logged nothing, exactly one record
	// is expected now, and it sits at index 0.
	registration.configure(&settings);
	ASSERT_EQ(capture.records().size(), 1u);
	EXPECT_EQ(capture.records()[0].text,
		"Unknown setting 'frozen' of registration method ModifyBehavior in methodSequence. Did you mean 'frozen/default'? Its "
		"settings: contribute/default, contribute/selected, contribute/not_selected, frozen/default, frozen/selected, frozen/not_selected.");
}

TEST_F(ASCRegistrationSequence, AMethodSequenceIsRefusedWholeWithTheReasonAndNothingChanges)
{
	auto fixedImage = makeImageSet({2, 2, 2}, {1, 1, 1});
	auto movingImage = makeImageSet({2, 2, 2}, {1, 1, 1});
	// A second registration on the same collections, this time with both image sets. Only here
	// does the refinement get as far as having its settings checked.
	ASCRegistration withImages(fixed, moving, fixedImage.get(), movingImage.get());
	const std::string refused = "Refused setting '";
	const std::string notKeyValue = " in methodSequence is not key=value (settings are separated by ';', with none after the last)";
	struct Case
	{
		// A reference, so the cases run one after another on the same two registrations. This
		// works only because each refusal leaves its registration as it was.
		ASCRegistration& registration;
		std::string sequence;
		/// The error, whole or (ending in "…") its beginning.
		std::string error;
	};
	// Some cases put a valid part before the bad one, such as AlignStructuresByTranslation before
	// initMode=7, or cropMargin=8 before weightDecay=0. They show that the valid part is not
	// applied on its own.
	const Case cases[] = {
		{registration, "AlignStructuresByTranslation,PerAnatomyDeformableMesh:initMode=7",
			refused + "initMode=7' of registration method PerAnatomyDeformableMesh in methodSequence: initMode takes one of 0 …"},
		{registration, "PerAnatomyPointsAndPlanes:mode=banana",
			refused + "mode=banana' of registration method PerAnatomyPointsAndPlanes in methodSequence: mode takes one of 0 "
					  "OnlyTranslation, 1 RotationWithoutPlanes, 2 RotationWithPlanes (by number or name)"},
		{registration, "ICP:maxIterations=-5",
			refused + "maxIterations=-5' of registration method ICP in methodSequence: maxIterations takes a value of type integer, at least 1"},
		{withImages, "PerAnatomyImageBasedRefine:similarityMeasure=99",
			refused + "similarityMeasure=99' of registration method PerAnatomyImageBasedRefine in methodSequence: similarityMeasure "
					  "takes one of 0 DISA, 1 LNCC, 2 NONE, 3 LC2, 4 NCC (by number or name)"},
		{withImages, "PerAnatomyImageBasedRefine:useDistanceVolumesAsTargetChannel=maybe",
			refused + "useDistanceVolumesAsTargetChannel=maybe' of registration method PerAnatomyImageBasedRefine in methodSequence: "
					  "useDistanceVolumesAsTargetChannel takes a value of type boolean (true or false)"},
		{withImages, "PerAnatomyImageBasedRefine:cropMargin=8;weightDecay=0",
			refused + "weightDecay=0' of registration method PerAnatomyImageBasedRefine in methodSequence: weightDecay takes a value "
					  "of type number, at least 0.001"},
		{withImages, "PerAnatomyImageBasedRefine:weightMargin=nan",
			refused + "weightMargin=nan' of registration method PerAnatomyImageBasedRefine in methodSequence: weightMargin takes a value "
					  "of type number, at least 0"},
		{registration, "AlignStructuresByTranslation,PerAnatomyImageBasedRefine",
			"Registration method PerAnatomyImageBasedRefine needs a fixed and a moving image set, which this registration was not given"},
		{registration, "PerAnatomyAutomatc",
			"Unknown registration method 'PerAnatomyAutomatc' in methodSequence. Did you mean 'PerAnatomyAutomatic'? Known: "
			"AlignStructuresByTranslation, ICP, …"},
		{registration, "PerAnatomyPointsAndPlanes:Mode=0",
			"Unknown setting 'Mode' of registration method PerAnatomyPointsAndPlanes in methodSequence. Did you mean 'mode'? Its "
			"settings: mode."},
		{registration, "AlignStructuresByTranslation:x=1",
			"Unknown setting 'x' of registration method AlignStructuresByTranslation in methodSequence. It has no settings."},
		{registration, "PerAnatomyPointsAndPlanes:mode=1;", "Setting '' of registration method PerAnatomyPointsAndPlanes" + notKeyValue},
		{registration, "ICP:", "Setting '' of registration method ICP" + notKeyValue},
		{registration, "AlignStructuresByTranslation,ICP;",
			"methodSequence ends with ';' after registration method ICP: a method's settings follow ':' and are separated by ';', "
			"with none after the last"},
		{registration, "ICP:maxIterations", "Setting 'maxIterations' of registration method ICP" + notKeyValue},
		{registration, "", "methodSequence names no registration method"},
	};
	for (const Case& c : cases)
	{
		// Addresses are collected, not identifiers. The refusal must keep the very same method
		// objects, and a comparison by name would also accept a list rebuilt from the same
		// methods.
		std::vector<const ASCRegistrationMethod*> before;
		for (const auto& method : c.registration.registrationMethodSequence())
			before.push_back(method.get());
		Properties settings;
		settings.setParamText("methodSequence", c.sequence);
		Log::ScopedCapture capture;
		c.registration.configure(&settings);
		// Exactly one record is allowed per case, so a refusal must not log follow-up errors for
		// the rest of the sequence.
		const std::vector<Log::Record> records = capture.records();
		ASSERT_EQ(records.size(), 1u) << c.sequence;
		EXPECT_EQ(records[0].level, Log::Error) << c.sequence;
		EXPECT_EQ(records[0].category, "AnatomyPlugin.ASCRegistration") << c.sequence;
		// rfind gives the byte offset where the mark starts, and both texts are cut there. For the
		// initMode case the comparison ends after "takes one of 0 ", which leaves the remaining
		// choices unchecked. A shorter logged text still fails, as substr then returns all of it.
		const std::size_t ellipsis = c.error.rfind("…");
		if (ellipsis == std::string::npos)
			EXPECT_EQ(records[0].text, c.error) << c.sequence;
		else
			EXPECT_EQ(records[0].text.substr(0, ellipsis), c.error.substr(0, ellipsis)) << c.sequence;
		// The parameter has to stay unset too. If it kept the refused text, setting and sequence
		// would disagree.
		EXPECT_FALSE(c.registration.p_methodSequence.value()) << c.sequence;
		std::vector<const ASCRegistrationMethod*> after;
		for (const auto& method : c.registration.registrationMethodSequence())
			after.push_back(method.get());
		EXPECT_EQ(after, before) << c.sequence;
	}

	// A text that is no list at all (a ',' at the end) is refused as any such text is.
	{
		Properties unreadable;
		// Unlike "ICP;" among the cases above, which reads as a list and is refused with a reason
		// about methods, "ICP," fails while the text is being read, so the general message for
		// unreadable parameters appears.
		unreadable.setParamText("methodSequence", "ICP,");
		Log::ScopedCapture capture;
		registration.configure(&unreadable);
		EXPECT_EQ(capture.texts(), std::vector<std::string>{"Skipping parameter 'methodSequence': its text does not read as the parameter's type."});
		EXPECT_FALSE(registration.p_methodSequence.value());
	}

	// The refinement's own settings, where it is offered, are taken.
	Properties settings;
	// NCC is given by name and comes back as 4, the number listed for it in the refusal text
	// above. The weightDecay of 3 lies above the lower limit of 0.001.
	settings.setParamText("methodSequence", "PerAnatomyImageBasedRefine:similarityMeasure=NCC;weightDecay=3");
	withImages.configure(&settings);
	ASSERT_EQ(withImages.registrationMethodSequence().size(), 1u);
	Properties taken;
	withImages.registrationMethodSequence()[0]->configuration(&taken);
	EXPECT_EQ(taken.optionalParam<int>("similarityMeasure"), 4);
	EXPECT_EQ(taken.optionalParam<double>("weightDecay"), 3.0);
}

TEST_F(ASCRegistrationSequence, ASequenceSetByCodeThatCannotBeMadeFailsTheRunBeforeAnyWork)
{
	Log::ScopedCapture capture;
	// Assigning in code is not refused the way configure refuses text: the value stays in the
	// parameter, and a single ReturnError takes the place of the sequence.
	registration.p_methodSequence = std::vector<std::string>{"Nonsense"};
	const std::vector<std::string> errors = capture.texts(Log::Error);
	ASSERT_EQ(errors.size(), 1u);
	// rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
	// with". The list of known methods after it is left open. No "Did you mean" appears for this
	// name.
	EXPECT_EQ(errors[0].rfind("Unknown registration method 'Nonsense' in methodSequence. Known: ", 0), 0u) << errors[0];
	EXPECT_EQ(identifiers(), std::vector<std::string>{"ReturnError"});
	// The kept value is reported as out of range. This text is used again below, as the run has to
	// fail with the same words.
	const std::vector<std::string> outside = registration.settingsOutOfRange();
	ASSERT_EQ(outside.size(), 1u);
	EXPECT_EQ(outside[0].rfind("methodSequence = \"Nonsense\" (each a registration method", 0), 0u) << outside[0];
	// Drops the error logged by the assignment, so that the last check sees only what compute
	// logs.
	capture.clear();
	// The expected failure is the one about settings outside their range, not the message of the
	// ReturnError in the sequence. The settings are thus checked before the methods get to run.
	registration.compute();
	EXPECT_EQ(registration.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Failed to register: settings outside their range: " + outside[0]});
}

TEST_F(ASCRegistrationSequence, TheMethodChoiceRebuildsTheSequence)
{
	int changes = 0;
	registration.signalRegistrationSequenceChanged.connect([&] { ++changes; });
	registration.p_registrationMethod = ASCRegistration::None;
	EXPECT_TRUE(identifiers().empty());
	registration.p_registrationMethod = ASCRegistration::Sequence;
	EXPECT_TRUE(identifiers().empty());
	// None empties the list and announces it. Going on to Sequence makes no second announcement,
	// so the count stays at 1.
	EXPECT_EQ(changes, 1);

	// PointsRigidScaling and PointsAndPlanes build the same two methods and differ only in the
	// mode, RotationWithoutPlanes against RotationWithPlanes. The identifiers alone could not tell
	// them apart.
	registration.p_registrationMethod = ASCRegistration::PointsRigidScaling;
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"AlignStructuresByTranslation", "PerAnatomyPointsAndPlanes"}));
	const auto* points = dynamic_cast<const PointsAndPlanesMethod*>(registration.registrationMethodSequence()[1].get());
	ASSERT_NE(points, nullptr);
	EXPECT_EQ(points->reg().p_mode.value(), PointsAndPlanes::RotationWithoutPlanes);

	registration.p_registrationMethod = ASCRegistration::PointsAndPlanes;
	// The method is fetched again because the new choice has rebuilt the sequence, and the pointer
	// from before belongs to the old one.
	points = dynamic_cast<const PointsAndPlanesMethod*>(registration.registrationMethodSequence()[1].get());
	ASSERT_NE(points, nullptr);
	EXPECT_EQ(points->reg().p_mode.value(), PointsAndPlanes::RotationWithPlanes);

	registration.p_registrationMethod = ASCRegistration::DeformableMesh;
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"AlignStructuresByTranslation", "PerAnatomyDeformableMesh"}));
	registration.p_registrationMethod = ASCRegistration::RigidImages;
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"AlignStructuresByTranslation", "PerAnatomyRigidImages"}));
}

TEST_F(ASCRegistrationSequence, DeprecatedIdentifiersPutOneBehaviourChangeFirst)
{
	Log::ScopedCapture capture;
	registration.p_identifiers = std::vector<std::string>{"a", "b"};
	const std::string deprecation = "Using the p_identifiers member of the ASCRegistration class is deprecated. Use a "
									"ModifyBehavior registration operation directly.";
	EXPECT_EQ(capture.texts(), std::vector<std::string>{deprecation});
	// The identifiers still take effect: a warning, not an error that a successful run would contradict.
	EXPECT_EQ(capture.records()[0].level, Log::Warning);
	ASSERT_EQ(identifiers(), (std::vector<std::string>{"ModifyBehavior", "AlignStructuresByTranslation", "PerAnatomyAutomatic"}));
	// Cast to a non-const type, since the test later changes a setting through this pointer.
	auto* behavior = dynamic_cast<ASCRegistrationMethods::ModifyBehavior*>(registration.registrationMethodSequence()[0].get());
	ASSERT_NE(behavior, nullptr);
	// With default false and selected {a, b}, only the listed structures contribute.
	EXPECT_FALSE(behavior->p_contribute->p_default.value());
	EXPECT_EQ(behavior->p_contribute->p_selected.value(), (std::vector<std::string>{"a", "b"}));

	// A second assignment updates the behaviour change already at the front. The size stays 3
	// instead of growing to 4, and the pointer fetched earlier shows the new list {c}, so the
	// object was not replaced.
	registration.p_identifiers = std::vector<std::string>{"c"};
	EXPECT_EQ(identifiers().size(), 3u);
	EXPECT_EQ(behavior->p_contribute->p_selected.value(), std::vector<std::string>{"c"});

	// A change of method rebuilds the sequence behind a fresh behaviour change (this mark is not
	// carried over).
	behavior->p_frozen->p_default = true;
	registration.p_registrationMethod = ASCRegistration::PointsAndPlanes;
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"ModifyBehavior", "AlignStructuresByTranslation", "PerAnatomyPointsAndPlanes"}));
	// The rebuild has put a new object at the front, so the old pointer must not be used any more.
	behavior = dynamic_cast<ASCRegistrationMethods::ModifyBehavior*>(registration.registrationMethodSequence()[0].get());
	ASSERT_NE(behavior, nullptr);
	EXPECT_FALSE(behavior->p_frozen->p_default.value());
	EXPECT_EQ(behavior->p_contribute->p_selected.value(), std::vector<std::string>{"c"});

	// Without identifiers every structure takes part again: the behaviour change goes, and a
	// later change of method does not bring it back.
	capture.clear();
	registration.p_identifiers = std::nullopt;
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"AlignStructuresByTranslation", "PerAnatomyPointsAndPlanes"}));
	registration.p_registrationMethod = ASCRegistration::DeformableMesh;
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"AlignStructuresByTranslation", "PerAnatomyDeformableMesh"}));
	EXPECT_TRUE(capture.texts().empty());

	// A sequence set by methodSequence is restricted to the identifiers as well, whichever is set first.
	for (const bool identifiersFirst : {true, false})
	{
		// A new registration for each order, so the second round does not start with the sequence
		// or identifiers of the first.
		GenericASC f, m;
		ASCRegistration other(f, m, nullptr, nullptr);
		Properties settings;
		settings.setParamText("methodSequence", "ICP");
		if (identifiersFirst)
			other.p_identifiers = std::vector<std::string>{"a"};
		other.configure(&settings);
		if (!identifiersFirst)
			other.p_identifiers = std::vector<std::string>{"a"};
		// Two methods are expected in either order: the ModifyBehavior for the identifiers, then
		// ICP from the text.
		ASSERT_EQ(other.registrationMethodSequence().size(), 2u) << identifiersFirst;
		EXPECT_EQ(other.registrationMethodSequence()[0]->identifier(), "ModifyBehavior") << identifiersFirst;
	}

	// A behaviour change of a sequence put in place afterwards is not theirs to remove.
	registration.p_identifiers = std::vector<std::string>{"a"};
	// The new list brings its own ModifyBehavior, with the same identifier as the one the
	// identifiers had put in. Clearing them must leave it alone, so a match by identifier is not
	// enough to decide what to remove.
	registration.replaceRegistrationSequence(std::vector<std::string>{"ModifyBehavior", "ICP"}, false);
	registration.p_identifiers = std::nullopt;
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"ModifyBehavior", "ICP"}));
}

// A receiver of the sequence's announcement may delete an input, whereupon the host closes the
// registration: a setting that rebuilds the sequence ends there.
TEST(ASCRegistrationClosing, ASettingThatRebuildsTheSequenceEndsWhereTheHostClosesTheRegistration)
{
	registerMethods();
	using Change = std::function<void(ASCRegistration&)>;
	// Each entry holds a name, an optional preparation and the change under test. An empty {}
	// makes a std::function that tests as false, and the loop then skips the preparation.
	const std::vector<std::tuple<const char*, Change, Change>> cases = {
		{"identifiers set", {}, [](ASCRegistration& r) { r.p_identifiers = std::vector<std::string>{"a"}; }},
		{"identifiers cleared", [](ASCRegistration& r) { r.p_identifiers = std::vector<std::string>{"a"}; },
		 [](ASCRegistration& r) { r.p_identifiers = std::nullopt; }},
		{"method chosen", {}, [](ASCRegistration& r) { r.p_registrationMethod = ASCRegistration::PointsAndPlanes; }},
		{"sequence set", {}, [](ASCRegistration& r) { r.p_methodSequence = std::vector<std::string>{"ICP"}; }},
	};
	for (const auto& [name, before, change] : cases)
	{
		SCOPED_TRACE(name);
		// Held by pointer, unlike moving, so that the collection can be deleted in the middle of
		// the change.
		auto fixed = std::make_unique<GenericASC>();
		GenericASC moving;
		auto registration = std::make_unique<ASCRegistration>(*fixed, moving, nullptr, nullptr);
		Log::ScopedCapture capture;
		// Runs before the signals are connected. Otherwise the announcement made by the
		// preparation would already close the registration, and there would be nothing left to
		// change.
		if (before)
			before(*registration);
		SignalReceiver host;
		// The two connections form a chain: the change announces the new sequence, that deletes
		// fixed, and its signalDeleted deletes the registration. All of this happens while the
		// setter is still running, so code after the announcement must not touch the registration
		// any more.
		fixed->Data::signalDeleted.connect(&host, [&](const Data*) { registration.reset(); });
		registration->signalRegistrationSequenceChanged.connect(&host, [&] { fixed.reset(); });
		change(*registration);
		// The pointer is null only if the whole chain ran, so this also proves that the change
		// announced the sequence.
		EXPECT_FALSE(registration);
	}
}

TEST_F(ASCRegistrationSequence, EditsCheckTheirIndexAndStandInForMissingMethods)
{
	int changes = 0;
	registration.signalRegistrationSequenceChanged.connect([&] { ++changes; });
	// The null pointer is typed to pick the overload that takes a method object. The call returns
	// false, yet the list grows: a ReturnError carrying the reason takes the place of the missing
	// method.
	EXPECT_FALSE(registration.insertIntoRegistrationSequence(1, std::unique_ptr<ASCRegistrationMethod>(), true));
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"AlignStructuresByTranslation", "ReturnError", "PerAnatomyAutomatic"}));
	EXPECT_EQ(static_cast<const ASCRegistrationMethods::ReturnError&>(*registration.registrationMethodSequence()[1]).message(),
			  "nullptr passed as registration method");
	EXPECT_FALSE(registration.insertIntoRegistrationSequence(4, "ModifyBehavior", true));
	EXPECT_FALSE(registration.insertIntoRegistrationSequence(-1, "ModifyBehavior", true));
	EXPECT_EQ(identifiers().size(), 3u);
	EXPECT_EQ(changes, 1);

	// Without both image sets there is no image-based refinement, and its stand-in says why.
	EXPECT_FALSE(registration.insertIntoRegistrationSequence(3, "PerAnatomyImageBasedRefine", false));
	EXPECT_EQ(identifiers().back(), "ReturnError");
	EXPECT_EQ(static_cast<const ASCRegistrationMethods::ReturnError&>(*registration.registrationMethodSequence().back()).message(),
			  "Registration method PerAnatomyImageBasedRefine needs a fixed and a moving image set, which this registration was not given");

	// One inserted by identifier chooses with its fallback type.
	EXPECT_TRUE(registration.insertIntoRegistrationSequence(0, "PerAnatomyAutomatic", false));
	EXPECT_EQ(dynamic_cast<const AutomaticMethod&>(*registration.registrationMethodSequence()[0]).reg().reg(), nullptr);

	Log::ScopedCapture capture;
	// Removal needs an existing entry, so 0 to 4 are valid for five methods. The size itself, 5,
	// is refused here although an insertion would accept it.
	EXPECT_FALSE(registration.removeFromRegistrationSequence(5, true));
	EXPECT_FALSE(registration.removeFromRegistrationSequence(-1, true));
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Skipping removal of registration method 5: the sequence has 5 methods",
														 "Skipping removal of registration method -1: the sequence has 5 methods"}));
	EXPECT_EQ(identifiers().size(), 5u);
	EXPECT_TRUE(registration.removeFromRegistrationSequence(4, true));
	EXPECT_TRUE(registration.appendToRegistrationSequence(std::make_unique<ASCRegistrationMethods::ModifyBehavior>(), false));
	EXPECT_EQ(identifiers(), (std::vector<std::string>{"PerAnatomyAutomatic", "AlignStructuresByTranslation", "ReturnError",
													   "PerAnatomyAutomatic", "ModifyBehavior"}));

	Properties settings;
	// The nested form of the setting that a methodSequence text would write as
	// frozen/default=true.
	settings.addSubProperties("frozen")->setParam("default", true);
	// The settings name no method. The ModifyBehavior at the end of the list takes them up because
	// they fit its parameters.
	registration.configureRegistrationMethodProperties(settings);
	EXPECT_TRUE(dynamic_cast<const ASCRegistrationMethods::ModifyBehavior&>(*registration.registrationMethodSequence().back())
					.p_frozen->p_default.value());
}

TEST_F(ASCRegistrationSequence, TheEmptyIdentifierListSurvivesAStoredConfiguration)
{
	// Stored while identifiers is unset. Both formats have to bring it back as unset and not as an
	// empty list or a list with one empty name.
	Properties stored;
	registration.configuration(&stored);
	// As a settings file and as the properties of a native data file.
	const auto text = PropertiesIO::saveToString(stored);
	ASSERT_TRUE(text);
	ByteBuffer bytes;
	std::string error;
	ASSERT_TRUE(PropertiesBinary::write(stored, bytes, error)) << error;
	// Both forms are loaded from the same stored properties, so the loop applies identical checks
	// to the text and the binary round trip.
	const std::unique_ptr<Properties> forms[] = {PropertiesIO::loadFromString(*text), PropertiesBinary::read(bytes, error)};
	for (const std::unique_ptr<Properties>& loaded : forms)
	{
		ASSERT_TRUE(loaded);
		GenericASC otherFixed;
		GenericASC otherMoving;
		ASCRegistration reloaded(otherFixed, otherMoving, nullptr, nullptr);
		Log::ScopedCapture capture;
		reloaded.configure(loaded.get());
		EXPECT_FALSE(reloaded.p_identifiers.value());
		// Two methods means the default sequence without a ModifyBehavior in front, which a list
		// of identifiers would have added.
		EXPECT_EQ(reloaded.registrationMethodSequence().size(), 2u);
		// Assigning identifiers logs the deprecation warning, so the absence of warnings shows
		// that the reload did not assign any.
		EXPECT_TRUE(capture.texts(Log::Warning).empty()) << ::testing::PrintToString(capture.texts(Log::Warning));
	}
}

TEST(ASCRegistrationCreation, AcceptsTwoCollectionsAndUpToTwoImageSets)
{
	registerMethods();
	GenericASC a;
	GenericASC b;
	GenericASC c;
	auto fixedImage = makeImageSet({2, 2, 2}, {1, 1, 1});
	auto movingImage = makeImageSet({2, 2, 2}, {1, 1, 1});
	auto third = makeImageSet({2, 2, 2}, {1, 1, 1});
	auto mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});

	struct Case
	{
		DataList data;
		bool accepted;
	};
	// Kinds may be mixed in any order and a third collection does no harm. A single collection, a
	// mesh or a third image set makes the data unsuitable.
	const Case cases[] = {
		{{&a, &b}, true},
		{{&a, &b, &c}, true},
		{{&a, fixedImage.get(), &b}, true},
		{{&a, &b, fixedImage.get(), movingImage.get()}, true},
		{{&a}, false},
		{{&a, &b, mesh.get()}, false},
		{{&a, &b, fixedImage.get(), movingImage.get(), third.get()}, false},
	};
	for (std::size_t i = 0; i < std::size(cases); ++i)
		EXPECT_EQ(ASCRegistration::createCompatible(cases[i].data, nullptr), cases[i].accepted) << i;

	Algorithm* created = nullptr;
	// The roles follow the order of the list within each kind: c is the first collection and
	// becomes fixed, a is the second and becomes moving, and b is left out. The single image set
	// goes to the fixed side.
	ASSERT_TRUE(ASCRegistration::createCompatible(DataList{&c, fixedImage.get(), &a, &b}, &created));
	// The caller owns what createCompatible made. This pointer is declared after the collections
	// and images, so the registration is destroyed before its inputs.
	std::unique_ptr<ASCRegistration> registration(dynamic_cast<ASCRegistration*>(created));
	ASSERT_TRUE(registration);
	EXPECT_EQ(registration->fixedASC(), &c);
	EXPECT_EQ(registration->movingASC(), &a);
	EXPECT_EQ(registration->fixedData().getAll(), std::vector<Data*>{fixedImage.get()});
	EXPECT_TRUE(registration->movingData().empty());
	EXPECT_EQ(registration->undeformedImage(), nullptr);
	// One image set is not enough: the resolution stays hidden and there is no undeformed image
	// until both sides have one.
	EXPECT_EQ(registration->p_deformationFieldResolution.attribute("hidden"), "true");

	ASSERT_TRUE(ASCRegistration::createCompatible(DataList{&a, &b, fixedImage.get(), movingImage.get()}, &created));
	// Deletes the registration of the first creation and takes over the second, which has both
	// image sets and so offers the undeformed images and shows the resolution setting.
	registration.reset(dynamic_cast<ASCRegistration*>(created));
	EXPECT_EQ(registration->movingImage(), movingImage.get());
	EXPECT_NE(registration->undeformedImage(), nullptr);
	EXPECT_NE(registration->movingOnUndeformedImage(), nullptr);
	EXPECT_FALSE(registration->p_deformationFieldResolution.hasAttribute("hidden"));
}
}
}
