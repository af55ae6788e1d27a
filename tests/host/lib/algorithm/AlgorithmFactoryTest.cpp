/*
 * Checks how a factory built from registered rows describes, tests and creates algorithms, and how
 * a controller factory picks a controller for an algorithm. A row ties a class to an identifier, a
 * semicolon-separated path and optional flags and default properties; the tests go from such rows
 * to descriptors, then through a descriptor's compatibility test and creator to a finished
 * algorithm. Log captures show what was reported on the way. The global IO settings outlive a
 * single factory, so the test that sets them also replaces them with empty ones.
 */
#include "TestRows.h"

#include "tests/support/LogCapture.h"
#include "host/lib/algorithm/AlgorithmControllerFactory.h"
#include "host/lib/algorithm/AlgorithmFactory.h"
#include "host/lib/gui/AlgorithmController.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using namespace Testing;

/// A factory with one row of each behaviour, in this order.
class RowFactory : public AlgorithmFactory
{
public:
	explicit RowFactory(const std::string& name)
		: AlgorithmFactory(name)
	{
		// The expected lists in the tests below follow this exact order, so adding or moving a row
		// changes them.
		registerAlgorithm<AcceptsAll>("AcceptsAll", "Rows;Accepts All");
		registerAlgorithm<PairOnly>("PairOnly", "Rows;Sub;Pair Only");
		registerAlgorithm<ThrowsOnCreate>("ThrowsOnCreate", "Rows;Throws");
		registerAlgorithm<StoresThenThrows>("StoresThenThrows", "Rows;Stores Then Throws");
		registerAlgorithm<Reader>("Reader", "IO;Rows;Reader");
		// A second identifier for AcceptsAll is allowed, unlike a second use of an identifier. The
		// 3 comes back as the descriptor's flags, and the default properties belong to this row
		// alone.
		registerAlgorithm<AcceptsAll>("WithDefaults", "NoSections", 3, defaults());
		// Taken identifier: refused, the first registration stays.
		registerAlgorithm<PairOnly>("AcceptsAll", "Rows;Duplicate");
	}

	static Properties defaults()
	{
		Properties p;
		p.setParam("level", 5);
		return p;
	}
};

TEST(AlgorithmFactory, RegistersRowsInOrderWithPrefixAndRefusesDuplicates)
{
	// Opened before the factory, because the duplicate is reported while the constructor runs.
	Log::ScopedCapture capture;
	RowFactory factory("Rows");
	std::vector<std::string> ids, paths;
	std::vector<bool> io;
	for (const auto* d : factory.algorithmDescriptors())
	{
		ids.push_back(d->id);
		paths.push_back(d->name);
		io.push_back(d->isIo);
	}
	EXPECT_EQ(ids, (std::vector<std::string>{"Rows.AcceptsAll", "Rows.PairOnly", "Rows.ThrowsOnCreate", "Rows.StoresThenThrows",
					   "Rows.Reader", "Rows.WithDefaults"}));
	EXPECT_EQ(paths[0], "Rows;Accepts All");  // not the duplicate's path
	EXPECT_EQ(io, (std::vector<bool>{false, false, false, false, true, false}));
	EXPECT_EQ(factory.algorithmDescriptor("Rows.WithDefaults")->flags, 3);
	ASSERT_EQ(factory.ioAlgorithmDescriptors().size(), 1u);
	EXPECT_EQ(factory.ioAlgorithmDescriptors()[0]->id, "Rows.Reader");

	// Seven registrations leave one record: the six accepted rows log nothing.
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].level, Log::Warning);
	EXPECT_EQ(records[0].category, "AlgorithmFactory");
	EXPECT_EQ(records[0].text, "Algorithm already registered: Rows.AcceptsAll");

	// The type map keeps the last registered identifier of a class; the refused row leaves it.
	EXPECT_EQ(factory.algorithmId(typeid(AcceptsAll)), "Rows.WithDefaults");
	EXPECT_EQ(factory.algorithmId(typeid(PairOnly)), "Rows.PairOnly");
	// A class without a row gives an empty identifier.
	EXPECT_EQ(factory.algorithmId(typeid(ThrowsInt)), "");

	// An unnamed factory adds no prefix; identifiers are compared exactly.
	RowFactory unnamed("");
	EXPECT_NE(unnamed.algorithmDescriptor("AcceptsAll"), nullptr);
	EXPECT_EQ(unnamed.algorithmDescriptor("acceptsall"), nullptr);
}

TEST(AlgorithmFactory, CreatorsAndCompatibilityTests)
{
	// The 7 has to be in place before a Reader is created; it is looked for in the reader's
	// compression further down.
	Properties ioSettings;
	ioSettings.setParam("compression", 7);
	IoAlgorithm::setGlobalSettings(ioSettings);
	RowFactory factory("Rows");
	Item a, b, c;

	struct Case
	{
		const char* id;
		DataList data;
		// Two separate answers: ThrowsOnCreate accepts {&a}, yet its creator yields null.
		bool compatible;
		bool created;
		// The last section of the row's path: "Rows;Sub;Pair Only" gives "Pair Only", and a path
		// without a semicolon is its own title.
		std::string title;  // when created
		std::string error;  // the one logged line, when any
	};
	const std::vector<Case> cases = {
		{"Rows.AcceptsAll", {}, true, true, "Accepts All", ""},
		{"Rows.AcceptsAll", {&a, &b, &c}, true, true, "Accepts All", ""},
		{"Rows.PairOnly", {&a}, false, false, "", ""},
		{"Rows.PairOnly", {&a, &b}, true, true, "Pair Only", ""},
		{"Rows.ThrowsOnCreate", {&a}, true, false, "", "Cannot create algorithm Rows;Throws: bad selection"},
		{"Rows.StoresThenThrows", {}, true, false, "", "Cannot create algorithm Rows;Stores Then Throws: half made"},
		{"Rows.Reader", {}, true, true, "Reader", ""},
		{"Rows.Reader", {&a}, false, false, "", ""},
		{"Rows.WithDefaults", {&b}, true, true, "NoSections", ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.id) + " on " + std::to_string(c.data.size()) + " items");
		const AlgorithmFactory::Descriptor* descriptor = factory.algorithmDescriptor(c.id);
		ASSERT_NE(descriptor, nullptr);
		EXPECT_EQ(descriptor->compatible(c.data), c.compatible);

		// A fresh capture for each case, opened after the compatibility test, so the records come
		// from this one creator call.
		Log::ScopedCapture capture;
		const std::size_t sizeBefore = c.data.size();
		std::unique_ptr<Algorithm> algorithm = descriptor->creator(c.data);
		// The creator must neither shorten nor extend the caller's selection, also when it fails.
		EXPECT_EQ(c.data.size(), sizeBefore);
		EXPECT_EQ(algorithm != nullptr, c.created);
		const auto records = capture.records();
		if (c.error.empty())
			EXPECT_TRUE(records.empty());
		else
		{
			ASSERT_EQ(records.size(), 1u);
			EXPECT_EQ(records[0].level, Log::Error);
			EXPECT_EQ(records[0].category, "");
			EXPECT_EQ(records[0].text, c.error);
		}
		if (!algorithm)
			continue;
		EXPECT_EQ(algorithm->factoryInfo().id, c.id);
		EXPECT_EQ(algorithm->factoryInfo().title, c.title);
		EXPECT_EQ(algorithm->factoryInfo().data.getAll(), c.data.getAll());
		EXPECT_EQ(algorithm->status(), Algorithm::NotComputed);
	}
	// Its case above ended in an exception after something was stored; a count of 0 shows that
	// nothing of it was left behind.
	EXPECT_EQ(StoresThenThrows::alive, 0);

	// Global IO settings reach IO algorithms; default properties reach their row's algorithm.
	auto reader = factory.instantiateIoAlgorithm("Rows.Reader", {});
	ASSERT_NE(reader, nullptr);
	// The unchecked cast relies on the table of rows: Rows.Reader is registered for the class
	// Reader.
	EXPECT_EQ(static_cast<Reader&>(*reader).compression.value(), 7);
	auto withDefaults = factory.instantiateAlgorithm("Rows.WithDefaults", {});
	EXPECT_EQ(static_cast<AcceptsAll&>(*withDefaults).level.value(), 5);
	// The specimen a listing shows the settings of takes the same defaults.
	const AlgorithmFactory::Descriptor* withDefaultsRow = factory.algorithmDescriptor("Rows.WithDefaults");
	ASSERT_TRUE(withDefaultsRow->specimen);
	const std::unique_ptr<Algorithm> specimen = withDefaultsRow->specimen();
	ASSERT_NE(specimen, nullptr);
	EXPECT_EQ(static_cast<AcceptsAll&>(*specimen).level.value(), 5);
	// Same class, other row: level stays 0 here, so the 5 comes from the row and not from
	// AcceptsAll.
	EXPECT_EQ(static_cast<AcceptsAll&>(*factory.instantiateAlgorithm("Rows.AcceptsAll", {})).level.value(), 0);
	// An unknown identifier gives null, and so does asking the IO call for a row that is not IO.
	EXPECT_EQ(factory.instantiateAlgorithm("Rows.Missing", {}), nullptr);
	EXPECT_EQ(factory.instantiateIoAlgorithm("Rows.AcceptsAll", {}), nullptr);
	IoAlgorithm::setGlobalSettings(Properties());

	// Selection-wide queries keep registration order and split IO from the rest.
	std::vector<std::string> compatible;
	// The two rows that throw on creation are still listed: being compatible does not promise that
	// creation succeeds.
	for (const auto* d : factory.compatibleDescriptors({&a, &b}))
		compatible.push_back(d->id);
	EXPECT_EQ(compatible, (std::vector<std::string>{"Rows.AcceptsAll", "Rows.PairOnly", "Rows.ThrowsOnCreate", "Rows.StoresThenThrows",
							  "Rows.WithDefaults"}));
	// Reader refuses {&a} and accepts an empty selection, hence 0 and then 1.
	EXPECT_EQ(factory.compatibleIoDescriptors({&a}).size(), 0u);
	EXPECT_EQ(factory.compatibleIoDescriptors({}).size(), 1u);
}

TEST(AlgorithmFactory, CreatorLetsOtherExceptionsPass)
{
	class F : public AlgorithmFactory
	{
	public:
		F()
			: AlgorithmFactory("F")
		{
			registerAlgorithm<ThrowsInt>("ThrowsInt", "F;Throws Int");
		}
	} factory;
	Log::ScopedCapture capture;
	// An int is no std::exception. It travels through the creator to the caller without a log
	// line, whereas the throwing rows of the table above end in an error line and null.
	EXPECT_THROW(factory.instantiateAlgorithm("F.ThrowsInt", {}), int);
	EXPECT_TRUE(capture.records().empty());
	// What it stored before throwing is not leaked on the way out.
	EXPECT_EQ(ThrowsInt::alive, 0);
}

// Carries a mark of the row that built it, so a test can tell which row was chosen although the
// controllers share one type.
class TaggedController : public AlgorithmController
{
public:
	TaggedController(Algorithm* algorithm, std::string tag)
		: AlgorithmController(algorithm)
		, tag(std::move(tag))
	{
	}
	std::string tag;
};

class RowControllerFactory : public AlgorithmControllerFactory
{
public:
	RowControllerFactory()
		: AlgorithmControllerFactory("Rows")
	{
		addController<PairOnly>([](PairOnly* a) { return new TaggedController(a, "pair"); });
		addController<AcceptsAll>([](AcceptsAll* a) { return new TaggedController(a, "accepts-all"); });
		// Never reached for a DerivedFromAcceptsAll: the row above matches first.
		addController<DerivedFromAcceptsAll>([](DerivedFromAcceptsAll* a) { return new TaggedController(a, "derived"); });
		// A matching row that builds nothing still decides.
		addController<ThrowsOnCreate>([](ThrowsOnCreate*) { return nullptr; });
		// Fits every algorithm, so it has to stay last; further up it would take the algorithms of
		// the rows after it.
		addController<Algorithm>([](Algorithm* a) { return new TaggedController(a, "fallback"); });
	}
};

TEST(AlgorithmControllerFactory, FirstMatchingRowDecides)
{
	RowControllerFactory factory;
	PairOnly pair;
	AcceptsAll all;
	DerivedFromAcceptsAll derived;
	ThrowsOnCreate throws;
	Reader reader;
	struct Case
	{
		Algorithm* algorithm;
		const char* tag;  // null: no controller
	};
	// Null gets no controller in spite of the fallback row. ThrowsOnCreate gets none because its
	// own row answers null and the search does not go on to the fallback.
	const std::vector<Case> cases = {{nullptr, nullptr}, {&pair, "pair"}, {&all, "accepts-all"}, {&derived, "accepts-all"},
		{&throws, nullptr}, {&reader, "fallback"}};
	for (const Case& c : cases)
	{
		// create returns a raw pointer that the caller owns. The controller is deleted at the end
		// of each round, while the algorithms on the stack live on.
		std::unique_ptr<AlgorithmController> controller(factory.create(c.algorithm));
		if (!c.tag)
		{
			EXPECT_EQ(controller, nullptr);
			continue;
		}
		ASSERT_NE(controller, nullptr) << c.tag;
		EXPECT_EQ(static_cast<TaggedController&>(*controller).tag, c.tag);
		EXPECT_EQ(controller->algorithm(), c.algorithm);
	}
	// A factory without rows serves nothing.
	EXPECT_EQ(AlgorithmControllerFactory("Empty").create(&all), nullptr);
}
}
}
