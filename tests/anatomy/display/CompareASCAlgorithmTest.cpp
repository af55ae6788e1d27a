/*
 * Tests an algorithm that shows two structure collections side by side by writing a style sheet
 * with one "*" rule, holding a colour and an alpha, into the display options of each. Changing a
 * parameter or calling configure rewrites the sheets, which announces the change through
 * signalValueChanged; destroying the algorithm takes them out again. The helpers read the sheets
 * back as text and colours. Many tests use the announcement to delete a collection, its options or
 * the algorithm itself in the middle of a write, so the order of connecting, writing and deleting
 * matters throughout.
 */
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/CompareASCAlgorithm.h"
#include "tests/anatomy/processing/ModuleLog.h"
#include "tests/support/LogCapture.h"
#include "host/lib/data/DataComponentList.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/GermanLocale.h"
#include "tests/anatomy/gui/HostWindow.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Kestrion;
using namespace Kestrion::StructureFixtures;

namespace
{
/// The comparison sheets of a collection: (selector, declarations) of each rule, sheet by sheet.
std::vector<std::vector<std::pair<std::string, const Properties*>>> comparisonSheets(AnatomicalStructureCollection& collection)
{
	// The result holds pointers to declarations inside the collection, so it must be used before
	// the sheets change or the collection goes.
	std::vector<std::vector<std::pair<std::string, const Properties*>>> out;
	// getOrCreate adds display options to a collection that has none, so a call to this helper can
	// itself change the collection.
	for (const AnatomyPlugin::StyleSheet& sheet : collection.components().getOrCreate<ASCDisplayOptions>()->styleSheets())
		if (sheet.name.value() == "CompareASCAlgorithm")
		{
			out.emplace_back();
			for (const auto& rule : sheet.styleRules())
				out.back().emplace_back(rule.selector().str(), &rule.declaration());
		}
	return out;
}

/// The one "*" declarations of the collection's comparison sheet.
const Properties& comparison(AnatomicalStructureCollection& collection)
{
	// Static, so that the reference returned after a mismatch stays valid. The caller then reads
	// empty declarations and its own expectations fail too, instead of the test crashing.
	static const Properties none;
	const auto sheets = comparisonSheets(collection);
	EXPECT_EQ(sheets.size(), 1u);
	if (sheets.size() != 1 || sheets[0].size() != 1)
		return none;
	EXPECT_EQ(sheets[0][0].first, "*");
	return *sheets[0][0].second;
}

std::string text(const Properties& declarations, const std::string& key)
{
	// The fallback differs from every expected text, so a missing declaration shows up as a plain
	// mismatch.
	return declarations.paramText(key).value_or("<none>");
}

Eigen::Vector4d color(const Properties& declarations)
{
	// Starts at -1 in every component, which no test expects, so a colour that could not be read
	// is not mistaken for a real one.
	Eigen::Vector4d c = Eigen::Vector4d::Constant(-1);
	declarations.param("color", c);
	return c;
}
}

TEST(CompareASCAlgorithm, DefaultsGiveEachCollectionItsColourAtHalfAlpha)
{
	// Declared outside the inner block so that both collections outlive the algorithm and can be
	// inspected after its destructor has run.
	GenericASC first, second;
	{
		// Construction alone writes both sheets: the expectations on them come before compute() is
		// called.
		CompareASCAlgorithm compare(&first, &second);
		EXPECT_EQ(compare.blending.attribute("withSlider"), "true");
		EXPECT_EQ(compare.blending.attribute("step"), "0.01");
		EXPECT_EQ(compare.blending.attribute("max"), "1.0");
		EXPECT_EQ(compare.firstColor.attribute("type"), "reduced");
		EXPECT_EQ(compare.secondColor.type(), 7u);
		EXPECT_EQ(text(comparison(first), "allow_object_attributes_override"), "false");
		// A negative percentage takes that share off the alpha, so "-50%" leaves half. The first
		// collection loses the blending and the second the rest, which is equal at the default.
		EXPECT_EQ(text(comparison(first), "alpha"), "-50.000000%");
		EXPECT_EQ(text(comparison(second), "alpha"), "-50.000000%");
		EXPECT_EQ(color(comparison(first)), Eigen::Vector4d(1, 0, 0, 1));
		EXPECT_EQ(color(comparison(second)), Eigen::Vector4d(0, 0, 1, 1));
		// The effect lies entirely in the sheets, so running the algorithm yields no output data.
		compare.compute();
		EXPECT_TRUE(compare.takeOutput().empty());
	}
	// Gone with the algorithm.
	EXPECT_TRUE(comparisonSheets(first).empty());
	EXPECT_TRUE(comparisonSheets(second).empty());
}

TEST(CompareASCAlgorithm, BlendingTextsInEveryLocaleClampedAndNaNRefused)
{
	struct BlendCase
	{
		double blending;
		const char* first;
		const char* second;
	};
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// The rows run in order on one algorithm, and the NaN row depends on the row before it: 1.5 is
	// clamped to 1.0, and those texts must still stand after the refusal. Within the range, 0.25
	// takes 25 % off the first collection and 75 % off the second.
	const BlendCase cases[] = {
		{0.0, "-0.000000%", "-100.000000%"},
		{0.25, "-25.000000%", "-75.000000%"},
		{1.0, "-100.000000%", "-0.000000%"},
		{-0.25, "-0.000000%", "-100.000000%"},
		{1.5, "-100.000000%", "-0.000000%"},
		{nan, "-100.000000%", "-0.000000%"},  // refused: the previous value stays
	};
	GenericASC first, second;
	CompareASCAlgorithm compare(&first, &second);
	const auto check = [&](const char* where) {
		for (const BlendCase& c : cases)
		{
			// A fresh capture for each row, so that a warning counts for the row that caused it.
			Log::ScopedCapture capture;
			Properties settings;
			settings.setParam("blending", c.blending);
			compare.configure(&settings);
			EXPECT_EQ(text(comparison(first), "alpha"), c.first) << c.blending << where;
			EXPECT_EQ(text(comparison(second), "alpha"), c.second) << c.blending << where;
			const std::vector<ModuleLog::Logged> refusal = {
				{Log::Warning, "AnatomyPlugin.CompareASCAlgorithm", "Ignoring a blending that is not a number"}};
			// Clamping is silent: -0.25 and 1.5 must log nothing, and only the NaN row gives the
			// warning, exactly once.
			EXPECT_EQ(ModuleLog::moduleRecords(capture), std::isnan(c.blending) ? refusal : std::vector<ModuleLog::Logged>{})
				<< c.blending << where;
		}
	};
	check("");
	// Stays in force until the test ends, so the second pass formats its numbers under a decimal
	// comma. The expected texts keep their decimal point.
	const Kestrion::Test::GermanLocale comma;
	// Skipping leaves the test here, but the pass in the default locale has already been checked.
	if (!comma.active())
		GTEST_SKIP() << "no decimal-comma locale installed";
	check(" under a decimal comma");
}

TEST(CompareASCAlgorithm, ColourChangesRewriteBothSheetsAndKeepTheUsersOwnDeclarations)
{
	GenericASC first, second;
	CompareASCAlgorithm compare(&first, &second);
	// A user's extra declaration on the comparison rule.
	first.components().getOrCreate<ASCDisplayOptions>()->getOrAppendStyleSheet("CompareASCAlgorithm")->appendOrModify(
		AnatomyPlugin::Selector::parse("*").value(), [](Properties& d) { d.setParam("line_width", std::string("3")); });
	int secondChanges = 0;
	// Connected after construction, so the count covers just the rewrite caused by the colour
	// change below.
	second.components().getOrCreate<ASCDisplayOptions>()->styleSheets().signalValueChanged.connect([&] { ++secondChanges; });

	compare.firstColor.setValue(Eigen::Vector4d(0, 1, 0, 0.5));
	EXPECT_EQ(color(comparison(first)), Eigen::Vector4d(0, 1, 0, 0.5));
	// The rewrite modifies its own declarations within the existing rule; replacing the whole rule
	// would lose the user's line_width.
	EXPECT_EQ(text(comparison(first), "line_width"), "3");
	EXPECT_GT(secondChanges, 0);
	EXPECT_EQ(color(comparison(second)), Eigen::Vector4d(0, 0, 1, 1));
	EXPECT_EQ(text(comparison(second), "alpha"), "-50.000000%");
}

TEST(CompareASCAlgorithm, AColourThatIsNotANumberIsRefusedAndTheSheetKeepsThePrevious)
{
	GenericASC first, second;
	CompareASCAlgorithm compare(&first, &second);
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	const std::vector<ModuleLog::Logged> refusal = {
		{Log::Warning, "AnatomyPlugin.CompareASCAlgorithm", "Ignoring a colour that is not four numbers"}};
	// One colour has a NaN in its first component and the other an infinity in its third, so a
	// check of a single component or for NaN alone would not pass.
	for (const Eigen::Vector4d& bad : {Eigen::Vector4d(nan, 0, 0, 1), Eigen::Vector4d(0, 1, inf, 1)})
	{
		// From settings: the parameter keeps its value.
		{
			Log::ScopedCapture capture;
			Properties settings;
			settings.setParam("firstColor", bad);
			compare.configure(&settings);
			EXPECT_EQ(compare.firstColor.value(), Eigen::Vector4d(1, 0, 0, 1));
			EXPECT_EQ(color(comparison(first)), Eigen::Vector4d(1, 0, 0, 1));
			EXPECT_EQ(ModuleLog::moduleRecords(capture), refusal);
		}
		// Set directly: the sheet keeps the colour it had.
		{
			Log::ScopedCapture capture;
			compare.secondColor.setValue(bad);
			EXPECT_EQ(color(comparison(second)), Eigen::Vector4d(0, 0, 1, 1));
			EXPECT_EQ(ModuleLog::moduleRecords(capture), refusal);
			// Restores a valid second colour for the next round, whose configure() is expected to
			// log exactly one warning, the one for the first colour. Whatever is logged here is no
			// longer compared.
			compare.secondColor.setValue(Eigen::Vector4d(0, 0, 1, 1));
		}
	}
}

TEST(CompareASCAlgorithm, ACollectionDeletedFirstIsLetGo)
{
	// Held by pointers so that the test can choose the order of destruction: second, then first,
	// and the algorithm last.
	auto first = std::make_unique<GenericASC>();
	auto second = std::make_unique<GenericASC>();
	auto compare = std::make_unique<CompareASCAlgorithm>(first.get(), second.get());
	second.reset();
	compare->blending.setValue(0.25);
	EXPECT_EQ(text(comparison(*first), "alpha"), "-25.000000%");
	first.reset();
	// The destructor normally removes the sheets; here it runs with both collections already gone.
	compare.reset();
}

TEST(CompareASCAlgorithm, TakesExactlyTwoCollections)
{
	GenericASC a, b, c;
	auto images = makeImageSet({2, 2, 2}, {1, 1, 1});
	// Two collections are not enough if anything else is in the list. With a null second argument
	// the call just answers whether the data fit.
	EXPECT_FALSE(CompareASCAlgorithm::createCompatible(DataList{&a, &b, images.get()}, nullptr));
	EXPECT_FALSE(CompareASCAlgorithm::createCompatible(DataList{&a, &b, &c}, nullptr));
	EXPECT_FALSE(CompareASCAlgorithm::createCompatible(DataList{&a}, nullptr));
	Algorithm* created = nullptr;
	ASSERT_TRUE(CompareASCAlgorithm::createCompatible(DataList{&b, &a}, &created));
	// Takes ownership of the raw pointer. Being declared after the collections, it is destroyed
	// before them.
	std::unique_ptr<Algorithm> compare(created);
	// The order of the list decides the roles: b comes first and so gets the first colour, red.
	EXPECT_EQ(color(comparison(b)), Eigen::Vector4d(1, 0, 0, 1));
}

TEST(CompareASCAlgorithm, ACollectionDeletedWhileTheOtherSheetIsWrittenIsLetGo)
{
	// A listener to the first collection's sheets that deletes the second one: the write that
	// follows must not reach it.
	auto first = std::make_unique<GenericASC>();
	auto second = std::make_unique<GenericASC>();
	CompareASCAlgorithm compare(first.get(), second.get());
	// Makes the listener act a single time; the later change of blending must run through without
	// another deletion.
	bool armed = true;
	first->components().getOrCreate<ASCDisplayOptions>()->styleSheets().signalValueChanged.connect([&] {
		if (armed)
			second.reset();
		armed = false;
	});
	compare.blending.setValue(0.25);
	EXPECT_FALSE(second);
	EXPECT_EQ(text(comparison(*first), "alpha"), "-25.000000%");
	// A further change after the loss still has to update the remaining collection.
	compare.blending.setValue(0.75);
	EXPECT_EQ(text(comparison(*first), "alpha"), "-75.000000%");
}

TEST(CompareASCAlgorithm, ACollectionDeletedAsItsSheetArrivesIsLetGo)
{
	// A listener to the first collection's sheets that deletes it once the comparison sheet is
	// there: it sees the sheet complete, and nothing is written into the collection afterwards.
	auto first = std::make_unique<GenericASC>();
	auto second = std::make_unique<GenericASC>();
	const auto& sheets = first->components().getOrCreate<ASCDisplayOptions>()->styleSheets();
	std::size_t rulesSeen = 0;
	sheets.signalValueChanged.connect([&] {
		// The reference "sheets" points into the collection, so it must not be touched once first
		// is empty; testing first before the name keeps that order. Announcements made before the
		// comparison sheet is the last one are ignored.
		if (!first || sheets[sheets.size() - 1].name.value() != "CompareASCAlgorithm")
			return;
		// Counted before the deletion, because the sheets go with the collection. The expected 1
		// shows that the sheet is announced with its rule already in it.
		rulesSeen = sheets[sheets.size() - 1].styleRules().size();
		first.reset();
	});
	// The listener is connected before this line because the deletion is meant to happen inside
	// the constructor.
	CompareASCAlgorithm compare(first.get(), second.get());
	EXPECT_FALSE(first);
	EXPECT_EQ(rulesSeen, 1u);
	EXPECT_EQ(text(comparison(*second), "alpha"), "-50.000000%");
	compare.blending.setValue(0.25);
	EXPECT_EQ(text(comparison(*second), "alpha"), "-75.000000%");
}

TEST(CompareASCAlgorithm, ACollectionDeletedAsItsOptionsAreMadeIsLetGo)
{
	// The first collection carries no options: the comparison makes them, and a receiver of
	// their arrival deletes the collection.
	auto first = std::make_unique<GenericASC>();
	auto second = std::make_unique<GenericASC>();
	ASSERT_TRUE(first->components().remove<ASCDisplayOptions>());
	// Connected after the removal above, so that the first change it hears is the arrival of the
	// new options.
	first->components().signalChanged.connect([&] { first.reset(); });
	CompareASCAlgorithm compare(first.get(), second.get());
	EXPECT_FALSE(first);
	EXPECT_EQ(text(comparison(*second), "alpha"), "-50.000000%");
}

TEST(CompareASCAlgorithm, OptionsTakenOutAsTheyAreMadeAreNotWritten)
{
	// Made once by the comparison and once by its end: a receiver takes them out each time.
	GenericASC first;
	GenericASC second;
	auto compare = std::make_unique<CompareASCAlgorithm>(&first, &second);
	ASSERT_TRUE(first.components().remove<ASCDisplayOptions>());
	const auto connection = first.components().signalChanged.connect([&] { first.components().remove<ASCDisplayOptions>(); });
	compare->blending.setValue(0.25);
	// The destructor looks for the sheet it has to remove and meets the same receiver.
	compare.reset();
	connection->disconnect();
	// Uses get, not the helper above, because getOrCreate would put new options in and hide the
	// result.
	EXPECT_EQ(first.components().get<ASCDisplayOptions>(), nullptr);
	EXPECT_TRUE(comparisonSheets(second).empty());
}

/// A comparison of two collections opened in a host window, which closes it when either goes.
struct HostedComparison : ::testing::Test
{
	// The members are initialised in this order: the window first, then the data it owns, then
	// open(), which uses all of them. Moving compare up would pass unset pointers.
	MainWindowBase window;
	Data* first = window.addData(std::make_unique<GenericASC>());
	Data* second = window.addData(std::make_unique<GenericASC>());
	CompareASCAlgorithm* compare = open();

	CompareASCAlgorithm* open()
	{
		if (!TestSupport::openInHost(window, "Anatomy;Visually Compare Anatomical Structures", DataList{first, second}))
			return nullptr;
		// Gives null if the opened algorithm is of another type, so the tests assert on compare
		// before using it.
		return dynamic_cast<CompareASCAlgorithm*>(window.openAlgorithms().front());
	}
};

TEST_F(HostedComparison, ASheetListenerThatDeletesACollectionEndsTheRewriteWithTheComparisonTheHostClosed)
{
	// The host closes the comparison when either collection goes: a listener to the first sheet
	// that deletes a collection must be the last thing the rewrite reaches.
	ASSERT_NE(compare, nullptr);
	bool armed = true;
	static_cast<GenericASC*>(first)->components().getOrCreate<ASCDisplayOptions>()->styleSheets().signalValueChanged.connect([&] {
		// The flag is cleared before the removal, since closing the comparison takes its sheet out
		// of the first collection and can call this listener again.
		if (std::exchange(armed, false))
			window.dataModel().remove(second);
	});
	compare->blending.setValue(0.25);
	// Shows that the listener really ran. The comparison is gone by now, so compare must not be
	// used below.
	EXPECT_FALSE(armed);
	EXPECT_TRUE(window.openAlgorithms().empty());
	EXPECT_EQ(comparisonSheets(*static_cast<GenericASC*>(first)).size(), 0u);
}

TEST_F(HostedComparison, SettingsAreAllReadBeforeTheSheetsAreRewrittenOnce)
{
	// As the panel applies an edit: every setting through configure. A listener to the first
	// sheet that deletes a collection has the host close the comparison, which must not be in
	// the middle of reading its settings then.
	ASSERT_NE(compare, nullptr);
	int announcements = 0;
	bool armed = false;
	static_cast<GenericASC*>(first)->components().getOrCreate<ASCDisplayOptions>()->styleSheets().signalValueChanged.connect([&] {
		++announcements;
		if (std::exchange(armed, false))
			window.dataModel().remove(second);
	});
	Properties edit;
	// Reads the current settings into edit, so applying them unchanged must not announce anything.
	compare->configuration(&edit);
	compare->configure(&edit);
	EXPECT_EQ(announcements, 0);
	edit.setParam("blending", 0.25);
	edit.setParam("firstColor", Eigen::Vector4d(0, 1, 0, 1));
	compare->configure(&edit);
	// Two settings changed, yet the first sheet is announced once: configure reads everything and
	// then writes.
	EXPECT_EQ(announcements, 1);
	EXPECT_EQ(text(comparison(*static_cast<GenericASC*>(first)), "alpha"), "-25.000000%");
	EXPECT_EQ(color(comparison(*static_cast<GenericASC*>(first))), Eigen::Vector4d(0, 1, 0, 1));

	armed = true;
	edit.setParam("blending", 0.75);
	// The host destroys the comparison during this call, so configure must not touch its members
	// after the listener returns, and compare is dangling afterwards.
	compare->configure(&edit);
	EXPECT_FALSE(armed);
	EXPECT_TRUE(window.openAlgorithms().empty());
}
