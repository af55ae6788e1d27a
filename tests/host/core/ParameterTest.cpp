/*
 * Exercises Parameter<T> on its way from text in a Properties store to a typed value and back.
 * configure() and readFrom() take stored text in, the first logging a refusal and the second
 * returning false, while configuration() writes value, default, type and attributes out. Setting a
 * value compares it with the held one and emits signalValueChanged on a difference, which an
 * owning Configurable passes on as signalParametersChanged. The templates at the top hold checks
 * repeated over many value types, and Log::ScopedCapture gathers the log lines that tests compare.
 */
#include "tests/support/LogCapture.h"
#include "host/core/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
enum class Mode : int
{
	First = 0,
	Second = 1,
	Third = 2
};
// The first and last value bound the numbers that read as a Mode: the text "2" gives Third, while
// "3" is refused.
KESTRION_ENUM_VALUES(Mode, Mode::First, Mode::Third)
KESTRION_ENUM_NAMES(Mode, "First", "Second", "Third")

enum class Shade : int
{
	Light = 0,
	Dark = 1
};
// Shade gets bounds but no declared names, so its declaredName entries are empty and a name in
// text can match through the "values" attribute alone.
KESTRION_ENUM_VALUES(Shade, Shade::Light, Shade::Dark)

const double notANumber = std::numeric_limits<double>::quiet_NaN();

// Counts emissions of one parameter's change signal.
template <typename T>
struct Watched
{
	explicit Watched(const T& defaultValue)
		: parameter("key", defaultValue)
	{
		// The listener is connected after construction, so the default value is not counted. It
		// holds this object's address, so a Watched must stay where it was built.
		parameter.signalValueChanged.connect([this] { ++emissions; });
	}
	Parameter<T> parameter;
	int emissions = 0;
};

// Writes `value` (default `defaultValue`) and reads it into a parameter that starts elsewhere.
template <typename T>
void expectRoundTrip(const T& defaultValue, const T& value, const T& elsewhere)
{
	// No type is set on this parameter, which is why the store must report type 0 for the key
	// below.
	Parameter<T> written("key", defaultValue);
	written.setValue(value);
	Properties properties;
	written.configuration(&properties);
	EXPECT_EQ(properties.paramType("key"), 0u);
	// The expected default text comes from writing the same value and default straight to a store,
	// so the check does not depend on how a type is spelled as text.
	Properties expected;
	expected.setParam("key", value, defaultValue);
	ASSERT_TRUE(properties.hasParamDefault("key"));
	EXPECT_EQ(properties.paramDefaultText("key"), expected.paramDefaultText("key"));

	// Callers must pass an `elsewhere` that differs from `value`; otherwise a configure() that did
	// nothing would pass the final comparison.
	Parameter<T> read("key", elsewhere);
	read.configure(&properties);
	EXPECT_TRUE(read.value() == value);
}

// Setting `same` again emits nothing; setting `other` emits once.
template <typename T>
void expectEmitsOnlyOnChange(const T& start, const T& other)
{
	// Building the parameter with `start` makes the first setValue() a repeat of the held value,
	// so a setter that emits without comparing is caught at once.
	Watched<T> w(start);
	w.parameter.setValue(start);
	EXPECT_EQ(w.emissions, 0);
	w.parameter.setValue(other);
	EXPECT_EQ(w.emissions, 1);
	EXPECT_TRUE(w.parameter.value() == other);
	// Assigning a plain value follows the same rule as setValue(): the parameter already holds
	// `other`, so the count stays at 1. Assigning another Parameter differs, as it emits even
	// without a change.
	w.parameter = other;
	EXPECT_EQ(w.emissions, 1);
}
}

TEST(Parameter, RoundTripThroughPropertiesForEveryValueType)
{
	Log::ScopedCapture capture;
	expectRoundTrip<bool>(false, true, false);
	expectRoundTrip<int>(3, -17, 0);
	// This is the largest 64-bit unsigned value, which a detour through a signed integer or a
	// double would not preserve.
	expectRoundTrip<unsigned long long>(0, 18446744073709551615ull, 5);
	// One third has no finite decimal form and the result is compared with ==, so the text must
	// carry enough digits to restore the identical double.
	expectRoundTrip<double>(0.1, 1.0 / 3.0, 7.0);
	expectRoundTrip<std::string>("", "a b, 'c'", "x");
	expectRoundTrip<Eigen::Vector4d>(Eigen::Vector4d::Zero(), Eigen::Vector4d(1, -2.5, 1e-300, 4), Eigen::Vector4d::Ones());
	// The empty element and the one with a comma inside show that element borders survive the text
	// form; a plain split at commas would give five elements instead of four.
	expectRoundTrip<std::vector<std::string>>({}, {"a", "b c", "", "d,e"}, {"z"});
	expectRoundTrip<std::vector<double>>({1.0}, {0.5, -2.0, 1e10}, {});
	expectRoundTrip<std::optional<double>>(std::nullopt, 2.5, 1.0);
	expectRoundTrip<std::optional<double>>(2.5, std::nullopt, 1.0);
	// An optional holding an empty list must come back engaged. It is a different value from no
	// list at all, and both have to be told apart in the store.
	expectRoundTrip<std::optional<std::vector<std::string>>>(std::nullopt, std::vector<std::string>{}, std::vector<std::string>{"x"});
	expectRoundTrip<std::optional<std::vector<std::string>>>(std::vector<std::string>{"a"}, std::nullopt, std::vector<std::string>{"x"});
	expectRoundTrip<Mode>(Mode::Third, Mode::Second, Mode::First);
	EXPECT_TRUE(capture.records().empty());
}

TEST(Parameter, EmitsOnlyOnRealChange)
{
	expectEmitsOnlyOnChange<bool>(false, true);
	expectEmitsOnlyOnChange<int>(1, 2);
	expectEmitsOnlyOnChange<unsigned long long>(1, 2);
	expectEmitsOnlyOnChange<double>(0.0, 0.5);
	expectEmitsOnlyOnChange<std::string>("a", "b");
	expectEmitsOnlyOnChange<Eigen::Vector4d>(Eigen::Vector4d(1, 2, 3, 4), Eigen::Vector4d(1, 2, 3, 5));
	expectEmitsOnlyOnChange<std::vector<std::string>>({"a", "b"}, {"a", "c"});
	// The two lists differ by a trailing empty text, so the lengths must be compared and not just
	// the shared elements. The next case does the same with a trailing 0.
	expectEmitsOnlyOnChange<std::vector<std::string>>({"a"}, {"a", ""});
	expectEmitsOnlyOnChange<std::vector<double>>({1, 2}, {1, 2, 0});
	// No value and 0.0 are different states, so going from one to the other has to emit.
	expectEmitsOnlyOnChange<std::optional<double>>(std::nullopt, 0.0);
	expectEmitsOnlyOnChange<std::optional<double>>(1.0, 2.0);
	expectEmitsOnlyOnChange<std::optional<std::vector<std::string>>>(std::nullopt, std::vector<std::string>{});
	expectEmitsOnlyOnChange<Mode>(Mode::First, Mode::Third);
}

// NaN compares unequal to itself, so a comparison of old and new value reports a change even when
// both are NaN. The same holds when the NaN sits inside a list or an optional.
TEST(Parameter, NaNAlwaysCountsAsAChange)
{
	Watched<double> scalar(notANumber);
	scalar.parameter.setValue(notANumber);
	scalar.parameter.setValue(notANumber);
	EXPECT_EQ(scalar.emissions, 2);

	Watched<std::vector<double>> list({1.0, notANumber});
	list.parameter.setValue({1.0, notANumber});
	EXPECT_EQ(list.emissions, 1);
	// Replacing the NaN by 2.0 is the second emission. Setting the same list again is then an
	// ordinary repeat and emits nothing, so the total is 2.
	list.parameter.setValue({1.0, 2.0});
	list.parameter.setValue({1.0, 2.0});
	EXPECT_EQ(list.emissions, 2);

	Watched<std::optional<double>> optional(notANumber);
	optional.parameter.setValue(notANumber);
	EXPECT_EQ(optional.emissions, 1);
}

TEST(Parameter, FormerKeys)
{
	struct Case
	{
		const char* name;
		// The pairs are stored in the order given. One case stores "oldest" before "older" to show
		// that the order of setFormerNames() decides, not the order in the store.
		std::vector<std::pair<std::string, int>> stored;
		int expected;
		std::vector<std::string> logged;
	};
	const std::vector<Case> cases = {
		{"only a former key", {{"older", 5}}, 5,
			{"Using deprecated parameter name 'older'. Please use: 'current' instead."}},
		{"the key wins over former keys", {{"current", 1}, {"older", 5}, {"oldest", 6}}, 1, {}},
		{"former keys are tried in order", {{"oldest", 6}, {"older", 5}}, 5,
			{"Using deprecated parameter name 'older'. Please use: 'current' instead."}},
		{"neither", {{"unrelated", 9}}, 0, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Log::ScopedCapture capture;
		Parameter<int> parameter("current", 0);
		parameter.setFormerNames({"older", "oldest"});
		int emissions = 0;
		parameter.signalValueChanged.connect([&] { ++emissions; });
		Properties properties;
		for (const auto& [key, value] : c.stored)
			properties.setParam(key, value);
		parameter.configure(&properties);
		EXPECT_EQ(parameter.value(), c.expected);
		// An expected 0 equals the default, as in the case without a matching key, so nothing
		// changes and nothing is emitted. The other cases move away from 0 exactly once.
		EXPECT_EQ(emissions, c.expected == 0 ? 0 : 1);
		EXPECT_EQ(capture.texts(), c.logged);
		for (const auto& record : capture.records())
		{
			EXPECT_EQ(record.level, Log::Warning);
			EXPECT_EQ(record.category, "Core.Parameter");
		}
	}

	// Not composed when the log does not admit warnings of that category.
	Log::ScopedCapture capture;
	// Level 4 for this category shuts out warnings while the capture itself still listens, so the
	// former key is read without leaving a record.
	Log::setCategoryLevel("Core.Parameter", 4);
	Parameter<int> parameter("current", 0);
	parameter.addFormerName("older");
	Properties properties;
	properties.setParam("older", 3);
	parameter.configure(&properties);
	Log::clearCategoryLevels();
	EXPECT_EQ(parameter.value(), 3);
	EXPECT_TRUE(capture.records().empty());
}

TEST(Parameter, UnreadableTextIsReportedAndTheValueKept)
{
	Log::ScopedCapture capture;
	Watched<int> number(7);
	Watched<Eigen::Vector4d> vector(Eigen::Vector4d::Ones());
	Properties properties;
	// The leading digits are not enough: the text must read as a whole, so the number is not set
	// to 12.
	properties.setParamText("key", "12abc");
	number.parameter.configure(&properties);
	vector.parameter.configure(&properties);
	// The key is now present but carries no value, which an int cannot take. This makes the third
	// refusal, after the int and the vector each refused "12abc".
	properties.setParamWithoutValue("key");
	number.parameter.configure(&properties);
	EXPECT_EQ(number.parameter.value(), 7);
	EXPECT_EQ(vector.parameter.value(), Eigen::Vector4d::Ones());
	EXPECT_EQ(number.emissions + vector.emissions, 0);
	const std::string text = "Skipping parameter 'key': its text does not read as the parameter's type.";
	EXPECT_EQ(capture.texts(Log::Warning), (std::vector<std::string>{text, text, text}));

	// A present key without value is a disengaged optional, not an error.
	Watched<std::optional<double>> optional(1.0);
	optional.parameter.configure(&properties);
	EXPECT_EQ(optional.parameter.value(), std::nullopt);
	EXPECT_EQ(capture.texts(Log::Warning).size(), 3u);
}

TEST(Parameter, ConfigurationWritesTypeAndAttributes)
{
	Parameter<Mode> mode("mode", Mode::Third);
	mode.setType(8);
	// The attribute is stored exactly as written, with its uneven blanks; the trimming happens
	// when valueNames() splits it.
	mode.setAttribute("values", "First, Second,Third");
	mode.setLabel("Mode");
	// What it means is for people reading a listing; no configuration carries it.
	mode.setDescription("How it goes");
	Parameter<double> plain("plain", 1.0);

	Properties properties;
	mode.configuration(&properties);
	plain.configuration(&properties);
	// A null store is accepted and nothing is written, so callers need no check of their own.
	mode.configuration(nullptr);
	EXPECT_EQ(properties.paramType("mode"), 8u);
	EXPECT_EQ(properties.paramType("plain"), 0u);
	EXPECT_EQ(properties.paramAttributes("mode"),
		(std::map<std::string, std::string>{{"label", "Mode"}, {"values", "First, Second,Third"}}));
	EXPECT_TRUE(properties.paramAttributes("plain").empty());
	// Starting at -1 shows that the 2 comes from the store. An enumeration is stored as its
	// number, here that of Mode::Third, so it can be read back as an int.
	int stored = -1;
	EXPECT_TRUE(properties.param("mode", stored));
	EXPECT_EQ(stored, 2);
	EXPECT_EQ(mode.valueNames(), (std::vector<std::string>{"First", "Second", "Third"}));
	EXPECT_EQ(mode.label(), "Mode");
}

TEST(Parameter, ValueNamesSplitAtCommasWithTrimming)
{
	EXPECT_EQ(splitValueNames(""), std::vector<std::string>{});
	EXPECT_EQ(splitValueNames("a"), std::vector<std::string>{"a"});
	EXPECT_EQ(splitValueNames(" a ,\tb,c "), (std::vector<std::string>{"a", "b", "c"}));
	// Empty parts between commas and after the last one are kept, so a name's position still
	// matches its enumeration number. Only a wholly empty text yields no names.
	EXPECT_EQ(splitValueNames("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(Parameter, CopyAndAssignment)
{
	Configurable owner;
	Parameter<int> source("source", 2, &owner);
	source.setValue(5);
	source.setType(8);
	source.setAttribute("values", "a,b");
	source.addFormerName("old");
	source.setDescription("What the source means");

	// The listener joins after the source has been set up, so it counts only what the copies below
	// would cause, which must be nothing.
	int ownerEmissions = 0;
	owner.signalParametersChanged.connect([&] { ++ownerEmissions; });

	// A copy never joins the source's owner; the owning class adopts it.
	Parameter<int> copy(source);
	EXPECT_EQ(copy.parent(), nullptr);
	EXPECT_EQ(copy.name(), "source");
	EXPECT_EQ(copy.value(), 5);
	EXPECT_EQ(copy.defaultValue(), 2);
	EXPECT_EQ(copy.type(), 8u);
	EXPECT_EQ(copy.attribute("values"), "a,b");
	EXPECT_EQ(copy.formerNames(), std::vector<std::string>{"old"});
	EXPECT_EQ(copy.description(), "What the source means");
	EXPECT_EQ(owner.parameters().size(), 1u);

	Configurable adopter;
	int adopterEmissions = 0;
	adopter.signalParametersChanged.connect([&] { ++adopterEmissions; });
	// Naming an owner in the copy constructor registers the copy there, and the adopter hears of
	// that once. The source's own owner stays silent.
	Parameter<int> adopted(source, &adopter);
	EXPECT_EQ(adopted.parent(), &adopter);
	EXPECT_EQ(adopterEmissions, 1);
	EXPECT_EQ(ownerEmissions, 0);

	// Assignment copies every field but key, description and owner, and emits even without a
	// change: the description belongs to the key.
	Parameter<int> target("target", 0);
	target.setDescription("What the target means");
	int targetEmissions = 0;
	target.signalValueChanged.connect([&] { ++targetEmissions; });
	// The first assignment changes the value from 0 to 5 and the second changes nothing, yet both
	// emit.
	target = source;
	target = source;
	EXPECT_EQ(targetEmissions, 2);
	EXPECT_EQ(target.name(), "target");
	EXPECT_EQ(target.value(), 5);
	EXPECT_EQ(target.type(), 8u);
	EXPECT_EQ(target.formerNames(), std::vector<std::string>{"old"});
	EXPECT_EQ(target.description(), "What the target means");

	// The move forms exchange the attribute sets.
	Parameter<int> other("other", 0);
	other.setAttribute("label", "Other");
	// Before this line the target holds "values" from the source and `other` holds "label";
	// afterwards each holds the other's set. The value 0 also comes across, which `moved` shows at
	// the end.
	target = std::move(other);
	EXPECT_EQ(target.attributes(), (std::map<std::string, std::string>{{"label", "Other"}}));
	EXPECT_EQ(other.attributes(), (std::map<std::string, std::string>{{"values", "a,b"}}));
	// Move construction starts from an empty attribute set, so the exchange leaves the target with
	// none. The description is copied instead, and the target keeps its own.
	Parameter<int> moved(std::move(target));
	EXPECT_EQ(moved.attribute("label"), "Other");
	EXPECT_EQ(moved.description(), "What the target means");
	EXPECT_EQ(target.description(), "What the target means");
	EXPECT_TRUE(target.attributes().empty());
	EXPECT_EQ(moved.value(), 0);
}

TEST(Parameter, AValueAListenerSetsAgainIsAnnouncedToEveryListener)
{
	// A listener that holds the value within bounds sets it while the others hear of the change.
	Configurable owner;
	Parameter<int> level("level", 0, &owner);
	std::vector<int> heardByOwner, heardFirst;
	owner.signalParametersChanged.connect([&] { heardByOwner.push_back(level); });
	level.signalValueChanged.connect([&] { heardFirst.push_back(level); });
	// This listener is connected last, so the owner and the first listener have recorded 20 by the
	// time it writes 10. Both then hear the 10 as well, where the condition no longer holds and
	// the chain ends.
	level.signalValueChanged.connect([&] {
		if (level > 10)
			level = 10;
	});
	level = 20;
	EXPECT_EQ(level.value(), 10);
	EXPECT_EQ(heardByOwner, (std::vector<int>{20, 10}));
	EXPECT_EQ(heardFirst, (std::vector<int>{20, 10}));
	heardByOwner.clear();
	Parameter<int> source("source", 30);
	// Assigning a whole Parameter goes through the same announcement: 30 is heard, held down to
	// 10, and heard again.
	level = source;
	EXPECT_EQ(heardByOwner, (std::vector<int>{30, 10}));

	// One that sets it again and then deletes it ends the announcement there.
	auto doomed = std::make_unique<Parameter<int>>("doomed", 0, &owner);
	int heard = 0;
	doomed->signalValueChanged.connect([&] { ++heard; });
	doomed->signalValueChanged.connect([&] {
		*doomed = 10;
		// The 10 set just before is still waiting to be announced when the parameter is destroyed,
		// so `heard` stays at 1. After its listeners return, the announcing code must not touch
		// the parameter without knowing that it still exists.
		doomed.reset();
	});
	doomed->setValue(20);
	EXPECT_EQ(doomed, nullptr);
	EXPECT_EQ(heard, 1);
	// Destroying the parameter also took it off its owner's list, which leaves `level` alone
	// there.
	EXPECT_TRUE(owner.parameters() == std::vector<ParameterBase*>{&level});
}

TEST(Parameter, ListenersThatNeverSettleEndTheAnnouncementWithAWarning)
{
	// Each listener sets a value again every time it hears of a change, so the announcements would
	// never end; the bound only keeps a failing run finite.
	const int bound = 10000;
	struct Case
	{
		const char* what;
		std::function<int(Parameter<double>&, Parameter<double>&)> run;
	};
	const std::vector<Case> cases = {
		{"counting up", [&](Parameter<double>& a, Parameter<double>&) {
			 int heard = 0;
			 a.signalValueChanged.connect([&] {
				 if (++heard < bound)
					 a = a + 1;
			 });
			 a = 1;
			 return heard;
		 }},
		{"setting NaN", [&](Parameter<double>& a, Parameter<double>&) {
			 int heard = 0;
			 a.signalValueChanged.connect([&] {
				 if (++heard < bound)
					 a = notANumber;
			 });
			 a = notANumber;
			 return heard;
		 }},
		{"mirroring NaN", [&](Parameter<double>& a, Parameter<double>& b) {
			 int heard = 0;
			 a.signalValueChanged.connect([&] {
				 if (++heard < bound)
					 b = a.value();
			 });
			 b.signalValueChanged.connect([&] { a = b.value(); });
			 a = notANumber;
			 return heard;
		 }},
	};
	for (const Case& c : cases)
	{
		Log::ScopedCapture capture;
		// The listeners refer to counters local to a run that has already returned, so the
		// parameters are made anew for each case and must not be set after run().
		Parameter<double> a("a", 0), b("b", 0);
		// The warning names a limit of 16 changes; 100 leaves room for it and still lies far below
		// the 10000 at which the listeners would stop by themselves.
		EXPECT_LT(c.run(a, b), 100) << c.what;
		EXPECT_EQ(capture.texts(Log::Warning),
			std::vector<std::string>{"Parameter 'a' keeps changing while its listeners hear of its changes; announcing stopped after 16 changes."})
			<< c.what;
	}
}

TEST(Parameter, SetToDefault)
{
	Watched<std::string> w("start");
	w.parameter.setValue("changed");
	w.parameter.setToDefault();
	EXPECT_EQ(w.parameter.value(), "start");
	// Changing the default neither alters the current value nor emits. The three emissions are
	// "changed", back to "start", and then "new default".
	w.parameter.setDefaultValue("new default");
	w.parameter.setToDefault();
	EXPECT_EQ(w.parameter.value(), "new default");
	EXPECT_EQ(w.emissions, 3);
}

TEST(Parameter, ReadFromReportsARefusalToTheCallerAndLogsNothing)
{
	Log::ScopedCapture capture;
	Watched<int> number(7);
	Properties properties;
	properties.setParamText("key", "12abc");
	EXPECT_FALSE(number.parameter.readFrom(properties, "key"));
	EXPECT_FALSE(number.parameter.readFrom(properties, "absent"));
	// Blanks around the number are allowed, so " 12 " reads as 12, whereas the trailing letters of
	// "12abc" made the whole text unreadable.
	properties.setParamText("key", " 12 ");
	EXPECT_TRUE(number.parameter.readFrom(properties, "key"));
	EXPECT_EQ(number.parameter.value(), 12);
	EXPECT_EQ(number.emissions, 1);
	EXPECT_TRUE(capture.texts().empty());
}

TEST(Parameter, EnumerationsReadTheirNamesInAnyLetterCase)
{
	// "values" names the first two; the enumeration declares all three.
	Parameter<Mode> mode("mode", Mode::First);
	mode.setAttribute("values", "One, Second Choice");
	Parameter<Shade> shade("shade", Shade::Light);
	shade.setAttribute("values", "Light,Dark");
	struct Case
	{
		const char* text;
		bool taken;
		Mode expected;
	};
	// The rows share one parameter, so their order matters: a refused text must leave the
	// Mode::Second set by the row "Second". "THIRD" matches a declared name although "values"
	// stops at two, and "Second" matches although "values" calls that entry "Second Choice".
	for (const Case& c : {Case{"2", true, Mode::Third}, Case{"one", true, Mode::First}, Case{" second choice ", true, Mode::Second},
			 Case{"THIRD", true, Mode::Third}, Case{"Second", true, Mode::Second}, Case{"Fourth", false, Mode::Second},
			 Case{"3", false, Mode::Second}, Case{"", false, Mode::Second}})
	{
		Properties properties;
		properties.setParamText("mode", c.text);
		EXPECT_EQ(mode.readFrom(properties, "mode"), c.taken) << c.text;
		EXPECT_EQ(mode.value(), c.expected) << c.text;
	}
	Properties properties;
	properties.setParamText("shade", "dark");
	EXPECT_TRUE(shade.readFrom(properties, "shade"));
	EXPECT_EQ(shade.value(), Shade::Dark);

	const std::vector<ParameterBase::NamedValue> values = mode.namedValues();
	ASSERT_EQ(values.size(), 3u);
	EXPECT_EQ(values[1].number, 1);
	EXPECT_EQ(values[1].name, "Second Choice");
	EXPECT_EQ(values[1].declaredName, "Second");
	// "values" has no third entry, so the name is empty while the declared one remains. Shade
	// below shows the reverse.
	EXPECT_EQ(values[2].name, "");
	EXPECT_EQ(values[2].declaredName, "Third");
	EXPECT_EQ(shade.namedValues()[1].declaredName, "");
	EXPECT_TRUE(Parameter<int>("n", 0).namedValues().empty());
}

TEST(Parameter, TypeNamesSayWhatTextIsTaken)
{
	EXPECT_EQ(Parameter<bool>("k", false).typeName(), "boolean (true or false)");
	EXPECT_EQ(Parameter<int>("k", 0).typeName(), "integer");
	EXPECT_EQ(Parameter<unsigned long long>("k", 0).typeName(), "whole number (0 or more)");
	EXPECT_EQ(Parameter<std::optional<double>>("k", std::nullopt).typeName(), "number, or no value");
	EXPECT_EQ(Parameter<std::vector<std::string>>("k", {}).typeName(), "list of texts (\"a\", \"b\")");
	EXPECT_EQ(Parameter<std::vector<double>>("k", {}).typeName(), "list of numbers (separated by blanks)");
	EXPECT_EQ(Parameter<Eigen::Vector4d>("k", Eigen::Vector4d::Zero()).typeName(), "vector of 4 numbers");
	EXPECT_EQ(Parameter<Eigen::Matrix4d>("k", Eigen::Matrix4d::Identity()).typeName(), "4x4 matrix (numbers row by row)");
	EXPECT_EQ(Parameter<Mode>("k", Mode::First).typeName(), "enumeration");
}

TEST(Parameter, ARangeRefusesValuesOutsideItWhenReadAndNamesThoseSetByCode)
{
	struct Case
	{
		const char* text;
		bool accepted;
	};
	// A divisor: greater than 0 and finite.
	const std::vector<Case> cases = {{"2.5", true}, {"1e-300", true}, {"0", false}, {"-1", false}, {"nan", false},
		{"inf", false}, {"-inf", false}, {"1e308", true}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.text);
		Log::ScopedCapture capture;
		Watched<double> divisor(1.0);
		divisor.parameter.setRange(ParameterRange<double>::greaterThan(0.0));
		Properties properties;
		properties.setParamText("key", c.text);
		EXPECT_EQ(divisor.parameter.readFrom(properties, "key"), c.accepted);
		// The start value of 1.0 survives exactly when the text is refused; the last condition
		// allows for a row whose accepted text is itself 1.
		EXPECT_EQ(divisor.parameter.value() == 1.0, !c.accepted || std::string(c.text) == "1");
		// readFrom() above logged nothing, so a captured line comes from configure(). Text outside
		// the range is logged as an error, unlike unreadable text, which is a warning.
		divisor.parameter.configure(&properties);
		if (c.accepted)
			EXPECT_TRUE(capture.texts(Log::Error).empty());
		else
			EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Skipping parameter 'key': '" + std::string(c.text) +
												 "' is outside its range (greater than 0)."});
	}

	// Lists are checked element by element; an empty list holds nothing to refuse.
	Watched<std::vector<double>> list(std::vector<double>{});
	list.parameter.setRange(ParameterRange<double>::closed(-3.0, 3.0));
	Properties properties;
	// One element past the bound, 3.5 against 3, refuses the whole list. The bounds themselves are
	// allowed, as "1 -3 3" shows.
	properties.setParamText("key", "1 2 3.5");
	EXPECT_FALSE(list.parameter.readFrom(properties, "key"));
	properties.setParamText("key", "1 -3 3");
	EXPECT_TRUE(list.parameter.readFrom(properties, "key"));

	// A value set by code is stored, and the owner names it before a run.
	Configurable owner;
	Parameter<int> iterations("iterations", 10, &owner);
	iterations.setRange(ParameterRange<int>::atLeast(1));
	EXPECT_EQ(iterations.rangeText(), "at least 1");
	EXPECT_TRUE(owner.parametersOutOfRange().empty());
	// Code may store a value outside the range: the range is enforced when text is read, and here
	// it serves to report -5 through parametersOutOfRange().
	iterations = -5;
	EXPECT_EQ(owner.parametersOutOfRange(), std::vector<std::string>{"iterations = -5 (at least 1)"});
	// Copies keep the range.
	Parameter<int> copy(iterations);
	EXPECT_FALSE(copy.holdsAcceptedValue());
}

TEST(Parameter, RangeTexts)
{
	EXPECT_EQ(ParameterRange<double>::closed(0.0, 1.0).text(), "from 0 to 1");
	EXPECT_EQ(ParameterRange<double>::greaterThan(0.5).text(), "greater than 0.5");
	EXPECT_EQ(ParameterRange<double>::finite().text(), "any finite number");
	// The two flags say whether the lower and the upper bound are excluded: false keeps 1 in the
	// range and true leaves 8 out.
	EXPECT_EQ((ParameterRange<int>{1, 8, false, true}.text()), "at least 1 and less than 8");
}
