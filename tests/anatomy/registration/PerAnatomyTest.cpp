/*
 * Tests the PerAnatomy wrapper, which runs a registration of single structures over two
 * collections, using a stub that translates by a known amount. Most tests build collections with
 * spineOf(), run the method and then look at three things: the stub's list of structures it was
 * asked about, the captured log, and the moving keypoints compared with a copy taken beforehand.
 * That comparison is how they show that a failed, cancelled or interrupted run applies nothing,
 * even where some pairs had succeeded. Progress objects play the user who cancels and the host
 * that alters collections during a run.
 */
#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/registration/PerAnatomy.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestProgress.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;

/// Moves every structure it is asked about by (1, 0, 0), except those it is told to fail; keeps
/// the moving identifiers it saw. Its one setting is "shift" (the x of the translation).
class Shift : public AnatomicalStructureRegistration
{
public:
	explicit Shift(std::set<std::string> failing = {})
		: m_failing(std::move(failing))
	{
	}
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const override
	{
		const auto& [fixed, moving, rigid, initial] = structures;
		// Recorded before the failure check, so the list also holds the structures that fail.
		seen.push_back(moving.identifier());
		// States what the wrapper has to hand over: an initial deformation that exists, is linear
		// and has no centre. The null check comes first because the later terms dereference it.
		EXPECT_TRUE(initial && initial->isLinear() && !initial->linearPart().center());
		if (m_failing.count(moving.identifier()))
			return std::nullopt;
		ScaledIso3 t = ScaledIso3::identity();
		t.translation() = Eigen::Vector3d(shift.value(), 0, 0);
		return AnatomicalStructureDeformation(t);
	}
	bool canRegister(const StructurePair&) const override { return true; }
	RegistrationType registrationType() const override { return LocalLinear; }

	// Registered with this object under its name, which lets the wrapper's configure() and
	// configuration() reach it.
	Parameter<double> shift{"shift", 1.0, this};
	// Mutable because computeRegistration() is const yet has to log its calls.
	mutable std::vector<std::string> seen;

private:
	std::set<std::string> m_failing;
};

using ShiftMethod = ASCRegistrationMethods::PerAnatomy<Shift>;

// Gives the structure at position i three keypoints that are not on one line, at x = 10·(i + 1).
// Braced initialisers are evaluated left to right, so x is raised once and the next two points use
// the raised value: the first structure gets (10, 0, 0), (10, 5, 0) and (10, 0, 5), the second
// starts at x = 20.
std::unique_ptr<GenericASC> spineOf(const std::vector<std::string>& identifiers)
{
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> structures;
	double x = 0;
	for (const std::string& identifier : identifiers)
		structures.push_back(structureWith(identifier, {{x += 10, 0, 0}, {x, 5, 0}, {x, 0, 5}}));
	return collectionOf(std::move(structures));
}

TEST(PerAnatomy, NamesAndSettingsComeFromTheWrappedRegistration)
{
	ShiftMethod method("Shift", "Shifting", std::set<std::string>{});
	EXPECT_EQ(method.identifier(), "PerAnatomyShift");
	EXPECT_EQ(method.name(), "Per-Anatomy Shifting");
	Properties settings;
	settings.setParam("shift", 2.5);
	method.configure(&settings);
	EXPECT_EQ(method.reg().shift.value(), 2.5);
	Properties stored;
	method.configuration(&stored);
	EXPECT_EQ(stored.optionalParam<double>("shift"), 2.5);
}

TEST(PerAnatomy, OneFailingPairFailsTheMethodAfterEveryPairIsTried)
{
	auto fixed = spineOf({"a", "b", "c"});
	// The reverse order of the fixed side makes visible that pairs are found by identifier and
	// tried in the order of the moving collection.
	auto moving = spineOf({"c", "b", "a"});
	const Points before = allKeypoints(*moving);
	ShiftMethod method("Shift", "Shifting", std::set<std::string>{"a", "c"});
	Log::ScopedCapture capture;
	EXPECT_FALSE(method.computeRegistration(*fixed, *moving));
	EXPECT_EQ(method.reg().seen, (std::vector<std::string>{"c", "b", "a"}));
	// Has to be an ASSERT, since the loop below indexes records 0 and 1.
	ASSERT_EQ(capture.records().size(), 2u);
	for (const auto& [record, identifier] : {std::pair{capture.records()[0], "c"}, std::pair{capture.records()[1], "a"}})
	{
		EXPECT_EQ(record.text, std::string("Registering ") + identifier + " with method Per-Anatomy Shifting failed.");
		EXPECT_EQ(record.level, Log::Info);
		EXPECT_EQ(record.category, "");
	}
	// "b" alone would give every structure its motion: nothing is applied.
	EXPECT_EQ(allKeypoints(*moving), before);
}

TEST(PerAnatomy, SkipsStructuresThatAreNotOneToOneOrDoNotContribute)
{
	auto fixed = spineOf({"a", "a", "b", "c", "lonely"});
	auto moving = spineOf({"a", "a", "b", "c", "extra"});
	// Index 3 is "c", which has a partner on the fixed side and is left out for this flag alone.
	moving->anatomicalStructure(3).attributes().setParam(ASCDeformation::contributesToRegistrationString, false);
	ShiftMethod method("Shift", "Shifting", std::set<std::string>{});
	TestProgress progress;
	method.setProgress(&progress);
	Log::ScopedCapture capture;
	ASSERT_TRUE(method.computeRegistration(*fixed, *moving));
	EXPECT_EQ(method.reg().seen, std::vector<std::string>{"b"});
	EXPECT_TRUE(capture.texts().empty());
	// Records of the repeated identifier count as steps; "extra" has none.
	ASSERT_FALSE(progress.events().empty());
	EXPECT_EQ(progress.events().front().description, "Registering individual structures");
	// Five moving structures less "extra" give 4 steps: both "a", "b" and "c". The steps thus
	// outnumber the single registration that really runs.
	EXPECT_EQ(progress.events().front().steps, 4);
	EXPECT_EQ(progress.openTasks(), 0);
}

TEST(PerAnatomy, FailsWithoutAnyRegisteredPairAndLeavesTheCollection)
{
	struct Case
	{
		const char* name;
		std::vector<std::string> fixed;
		std::vector<std::string> moving;
		std::set<std::string> failing;
		double shift = 1.0;
		bool noneTakesPart = false;
	};
	// Rows that stop early take the member defaults, a shift of 1.0 and noneTakesPart false. The
	// last row lets both registrations return a result, but with NaN in the translation, which
	// must count as failure too.
	const Case cases[] = {
		{"no common identifier", {"a", "b"}, {"c", "d"}, {}, 1.0, true},
		{"every pair fails", {"a", "b"}, {"a", "b"}, {"a", "b"}},
		{"one pair fails", {"a", "b"}, {"a", "b"}, {"b"}},
		{"empty collections", {}, {}, {}, 1.0, true},
		{"identifiers repeated", {"a", "a"}, {"a", "a"}, {}, 1.0, true},
		{"results that are not finite", {"a", "b"}, {"a", "b"}, {}, std::nan("")},
	};
	const std::string noneTakesPart = "Failed to register with method Per-Anatomy Shifting: no structure takes part (none whose "
									  "identifier occurs once in each collection and that contributes to the registration)";
	for (const Case& c : cases)
	{
		auto fixed = spineOf(c.fixed);
		auto moving = spineOf(c.moving);
		const Points before = allKeypoints(*moving);
		ShiftMethod method("Shift", "Shifting", c.failing);
		method.reg().shift = c.shift;
		Log::ScopedCapture capture;
		EXPECT_FALSE(method.computeRegistration(*fixed, *moving)) << c.name;
		EXPECT_EQ(allKeypoints(*moving), before) << c.name;
		// Without a pair to try, the reason is said once; failing pairs are named one by one.
		EXPECT_EQ(capture.texts(Log::Error), c.noneTakesPart ? std::vector<std::string>{noneTakesPart} : std::vector<std::string>{})
			<< c.name;
	}
}

TEST(PerAnatomy, CancellingDiscardsWhatWasRegistered)
{
	auto fixed = spineOf({"a", "b", "c"});
	auto moving = spineOf({"a", "b", "c"});
	const Points before = allKeypoints(*moving);
	ShiftMethod method("Shift", "Shifting", std::set<std::string>{});
	// The cancel comes while "c" is still waiting: "a" and "b" have been registered, and their
	// results must be dropped.
	TestProgress progress(2, "Registering individual structures");
	method.setProgress(&progress);
	EXPECT_FALSE(method.computeRegistration(*fixed, *moving));
	EXPECT_EQ(method.reg().seen, (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(allKeypoints(*moving), before);
}

/// Stops without a result, as a long registration does, when the user cancels while it runs on
/// the structure `at`.
class CancelledWhileRegistering : public Shift
{
public:
	// Keeps a reference to the progress object, which therefore has to outlive the method; the
	// test declares it first for that reason.
	CancelledWhileRegistering(TestProgress& progress, std::string at)
		: m_progress(progress)
		, m_at(std::move(at))
	{
	}
	std::optional<AnatomicalStructureDeformation> computeRegistration(const StructurePair& structures) const override
	{
		if (structures.moving.identifier() != m_at)
			return Shift::computeRegistration(structures);
		// The base class is not called on this path, so the structure has to be recorded here.
		seen.push_back(m_at);
		m_progress.cancel();
		return std::nullopt;
	}

private:
	TestProgress& m_progress;
	std::string m_at;
};

TEST(PerAnatomy, ACancelWhileAStructureIsRegisteredIsNoFailureOfThatStructure)
{
	// "b" has a structure after it and "c" is the last one. With "c" there is no further round of
	// the loop in which a cancel could be noticed, so the wrapper must look at it after the
	// registration returns.
	for (const std::string at : {"b", "c"})
	{
		auto fixed = spineOf({"a", "b", "c"});
		auto moving = spineOf({"a", "b", "c"});
		const Points before = allKeypoints(*moving);
		TestProgress progress;
		// The arguments after the two names go to the constructor of the wrapped registration.
		ASCRegistrationMethods::PerAnatomy<CancelledWhileRegistering> method("Shift", "Shifting", progress, at);
		method.setProgress(&progress);
		Log::ScopedCapture capture;
		EXPECT_FALSE(method.computeRegistration(*fixed, *moving)) << at;
		EXPECT_EQ(method.reg().seen.back(), at);
		// An empty log is the point of the test: an empty result normally yields a "Registering …
		// failed." message, as the test of failing pairs shows, but not when the user cancelled.
		EXPECT_TRUE(capture.texts().empty()) << at << ": " << ::testing::PrintToString(capture.texts());
		EXPECT_EQ(allKeypoints(*moving), before) << at;
	}
}

TEST(PerAnatomy, StopsWhereTheHostDeletesACollectionOrChangesItsStructures)
{
	const char* const why =
		"Failed to register with method Per-Anatomy Shifting: a collection was deleted, or gained or lost a structure, while the method ran";
	for (const std::string what : {"fixed deleted", "moving deleted", "fixed structure deleted", "moving structure added"})
	{
		std::unique_ptr<GenericASC> fixed = spineOf({"a", "b", "c"});
		std::unique_ptr<GenericASC> moving = spineOf({"a", "b", "c"});
		// Bound while both owners are still set, because the callback may reset them during the
		// run. Once an owner is gone its reference must not be used again, which is why the code
		// below tests the pointer instead.
		GenericASC& fixedSide = *fixed;
		GenericASC& movingSide = *moving;
		const Points before = allKeypoints(*moving);
		// Runs in the middle of the loop, after "a" was registered and before "b". It captures the
		// owning pointers by reference, so a reset here really destroys the collection the method
		// is working on.
		HostAtStep host("Registering individual structures", 1, [&] {
			if (what == "fixed deleted")
				fixed.reset();
			else if (what == "moving deleted")
				moving.reset();
			else if (what == "fixed structure deleted")
				fixed->takeAnatomicalStructure(&fixed->anatomicalStructure(0)).reset();
			else
				moving->addAnatomicalStructure(structureWith("d", {{0, 0, 0}}));
		});
		ShiftMethod method("Shift", "Shifting", std::set<std::string>{});
		method.setProgress(&host);
		Log::ScopedCapture capture;
		EXPECT_FALSE(method.computeRegistration(fixedSide, movingSide)) << what;
		EXPECT_EQ(method.reg().seen, std::vector<std::string>{"a"}) << what;
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{why}) << what;
		if (moving)
		{
			// The added "d" brings a keypoint that the earlier copy lacks, so it has to leave
			// before the two lists are compared.
			moving->takeAnatomicalStructure(moving->anatomicalStructureByIdentifier("d"));
			EXPECT_EQ(allKeypoints(*moving), before) << what;
		}
	}
}
}
}
