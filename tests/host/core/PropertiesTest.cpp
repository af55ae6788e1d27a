/*
 * Checks a tree of named blocks that keeps parameters as text and converts them to the type asked
 * for on reading. The tests write through one block and read back through typed getters, slash
 * paths or child pointers, comparing both the returned flag and the output variable. Other tests
 * cover the metadata beside a value, the order of parameters and child blocks, and how copying,
 * assigning and merging treat a tree, including a source that lies inside its own target. Each
 * test builds its own trees, and those that expect warnings capture the log first.
 */
#include "host/core/Properties.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Kestrion;

namespace
{
enum class Method : std::uint32_t
{
	// The numbers matter because a parameter holds the enumerator's number as text: Deformable is
	// stored as "2".
	Rigid = 0,
	Affine = 1,
	Deformable = 2
};
KESTRION_ENUM_VALUES(Method, Method::Rigid, Method::Deformable)

std::vector<std::string> names(const std::vector<const Properties*>& blocks)
{
	// Keeps the order of the blocks given, so comparing the result checks their order as well as
	// their names.
	std::vector<std::string> out;
	for (const Properties* b : blocks)
		out.push_back(b->name());
	return out;
}
}

TEST(PropertiesTest, TypedParametersReadBackAsWritten)
{
	Properties p;
	Eigen::Matrix3d m3;
	m3 << 1, 2, 3, 4, 5, 6, 7, 8, 9;
	const std::vector<Eigen::Vector3d> points{{1, 2, 3}, {-4, 5.5, 6}};
	p.setParam("b", true);
	p.setParam("i", -3);
	// This is 2^64 - 1, which fits neither a signed 64-bit integer nor exactly in a double, so a
	// detour through either would change it.
	p.setParam("u", 18446744073709551615ull);
	// Neither 0.1 nor 0.3f is exact in binary, and both are compared with EXPECT_EQ below, so the
	// stored text must carry enough digits to give back the same bits.
	p.setParam("d", 0.1);
	p.setParam("f", 0.3f);
	p.setParam("s", std::string("a b"));
	// A literal is a char pointer, which C++ would readily convert to bool; it has to be stored as
	// its text.
	p.setParam("literal", "text");
	p.setParam("m3", m3);
	p.setParam("points", points);
	// The second name holds a comma and a blank, so the list text must mark where an element ends
	// or "y, z" would come back as two.
	p.setParam("names", std::vector<std::string>{"x", "y, z"});
	p.setParam("method", Method::Deformable);

	// The outputs start with values other than the stored ones, so a getter that returns true
	// without writing is noticed.
	bool b = false;
	int i = 0;
	unsigned long long u = 0;
	double d = 0;
	float f = 0;
	std::string s, literal;
	Eigen::Matrix3d m3Out;
	std::vector<Eigen::Vector3d> pointsOut;
	std::vector<std::string> namesOut;
	Method method = Method::Rigid;
	ASSERT_TRUE(p.param("b", b) && p.param("i", i) && p.param("u", u) && p.param("d", d) && p.param("f", f) &&
				p.param("s", s) && p.param("literal", literal) && p.param("m3", m3Out) && p.param("points", pointsOut) &&
				p.param("names", namesOut) && p.param("method", method));
	EXPECT_TRUE(b);
	EXPECT_EQ(i, -3);
	EXPECT_EQ(u, 18446744073709551615ull);
	EXPECT_EQ(d, 0.1);
	EXPECT_EQ(f, 0.3f);
	EXPECT_EQ(s, "a b");
	EXPECT_EQ(literal, "text");
	EXPECT_EQ(m3Out, m3);
	EXPECT_EQ(pointsOut, points);
	EXPECT_EQ(namesOut, (std::vector<std::string>{"x", "y, z"}));
	EXPECT_EQ(method, Method::Deformable);
	EXPECT_EQ(p.paramText("method"), "2");
	EXPECT_EQ(p.optionalParam<bool>("b"), true);
	EXPECT_EQ(p.optionalParam<bool>("absent"), std::nullopt);
	// The key is there, but "a b" does not read as a bool, and that gives the same nullopt as an
	// absent key.
	EXPECT_EQ(p.optionalParam<bool>("s"), std::nullopt);

	// One text, several readings.
	p.setParamText("axis", "1 0 0");
	// The text "1 0 0" carries no type of its own: it is read as a fixed vector, then as a list of
	// doubles.
	Eigen::Vector3d axis;
	std::vector<double> numbers;
	EXPECT_TRUE(p.param("axis", axis));
	EXPECT_TRUE(p.param("axis", numbers));
	EXPECT_TRUE(p.paramNumbers("axis", numbers));
	EXPECT_EQ(numbers, (std::vector<double>{1, 0, 0}));
}

TEST(PropertiesTest, AbsentOrUnreadableLeavesTheOutputUntouched)
{
	Properties p;
	p.setParam("word", std::string("hello"));
	p.setParam("pair", Eigen::Vector2d(1, 2));
	p.setParam("big", 5000000000ll);

	// The same variable goes through three failures, an absent key, a text that is no number and
	// 5000000000, which exceeds the 2147483647 a 32-bit int can hold; it must still be 7 after
	// them.
	int i = 7;
	EXPECT_FALSE(p.param("absent", i));
	EXPECT_FALSE(p.param("word", i));
	EXPECT_FALSE(p.param("big", i));  // beyond int
	EXPECT_EQ(i, 7);
	// Two stored numbers do not fill three components, and the vector must not be left half
	// written as (1, 2, 9).
	Eigen::Vector3d v(9, 9, 9);
	EXPECT_FALSE(p.param("pair", v));
	EXPECT_EQ(v, Eigen::Vector3d(9, 9, 9));
	bool b = true;
	EXPECT_FALSE(p.param("word", b));
	EXPECT_TRUE(b);
	// An unreadable text is a failure and not a missing value, so the optional is not reset
	// either.
	std::optional<double> od = 4.0;
	EXPECT_FALSE(p.param("word", od));
	EXPECT_EQ(od, 4.0);
}

TEST(PropertiesTest, DisengagedOptionalIsAKeyWithoutValueDistinctFromAnEmptyList)
{
	Properties p;
	// The outer optional is empty here, while on the next line it holds a list without elements.
	// The first stores a key with no text, the second a key with the text "".
	p.setParam("none", std::optional<std::vector<std::string>>{});
	p.setParam("empty", std::optional<std::vector<std::string>>{std::vector<std::string>{}});
	p.setParam("cutoff", std::optional<double>{2.5});

	EXPECT_TRUE(p.hasParam("none"));
	EXPECT_FALSE(p.hasParamValue("none"));
	EXPECT_EQ(p.paramText("none"), std::nullopt);
	EXPECT_EQ(p.paramText("empty"), "");

	// Filled beforehand, so that the reset can be seen: reading a key without a value into an
	// optional succeeds and disengages it.
	std::optional<std::vector<std::string>> out{std::vector<std::string>{"x"}};
	ASSERT_TRUE(p.param("none", out));
	EXPECT_FALSE(out.has_value());
	ASSERT_TRUE(p.param("empty", out));
	ASSERT_TRUE(out.has_value());
	EXPECT_TRUE(out->empty());

	std::vector<std::string> plain{"kept"};
	EXPECT_FALSE(p.param("none", plain));  // a plain list needs a value
	EXPECT_EQ(plain, std::vector<std::string>{"kept"});
	std::optional<double> cutoff;
	ASSERT_TRUE(p.param("cutoff", cutoff));
	EXPECT_EQ(cutoff, 2.5);
	// An absent key differs from a key without a value: the read fails and the optional keeps its
	// 1.0.
	std::optional<double> absent = 1.0;
	EXPECT_FALSE(p.param("absent", absent));
	EXPECT_EQ(absent, 1.0);
}

TEST(PropertiesTest, DefaultsTypesAndAttributesStayWhenTheValueChanges)
{
	Log::ScopedCapture capture(3);
	Properties p;
	// The third argument is the default, kept apart from the current value.
	p.setParam("mode", Method::Affine, Method::Rigid);
	p.setParamType("mode", PropertiesDetail::Enumeration);
	p.setParamAttributes("mode", std::map<std::string, std::string>{{"values", "Rigid,Affine,Deformable"}, {"label", "Mode"}});
	// Setting the value alone must leave the default, type and attributes from the lines above in
	// place.
	p.setParam("mode", Method::Deformable);

	// Starts as Deformable, which is also the current value, so Rigid can only have come from the
	// stored default.
	Method def = Method::Deformable;
	ASSERT_TRUE(p.paramDefault("mode", def));
	EXPECT_EQ(def, Method::Rigid);
	EXPECT_EQ(p.paramType("mode"), 8u);
	EXPECT_EQ(p.paramAttributes("mode").at("label"), "Mode");
	EXPECT_EQ(p.paramText("mode"), "2");

	p.setParamText("location", "/tmp");
	p.setParamType("location", 10);
	// The text form is parsed into the same kind of map that the call for "mode" passes directly.
	p.setParamAttributes("location", std::string("type:'OpenDirectory'"));
	EXPECT_EQ(p.paramAttributes("location"), (std::map<std::string, std::string>{{"type", "OpenDirectory"}}));
	EXPECT_TRUE(capture.texts().empty());

	// Malformed attribute text and absent keys are refused with a warning; nothing changes.
	p.setParamAttributes("location", std::string("type:'Open"));
	EXPECT_EQ(p.paramAttributes("location").at("type"), "OpenDirectory");
	p.setParamType("ghost", 4);
	p.setParamAttributes("ghost", std::string("a:'b'"));
	// A refused setter must not create the key as a side effect, and asking for the type of an
	// absent one gives 0.
	EXPECT_FALSE(p.hasParam("ghost"));
	EXPECT_EQ(p.paramType("ghost"), 0u);
	EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Could not parse attributes 'type:'Open' of parameter 'location'",
														  "Cannot set the type of absent parameter 'ghost'",
														  "Cannot set the attributes of absent parameter 'ghost'"}));
}

TEST(PropertiesTest, AttributeTextForms)
{
	using Map = std::map<std::string, std::string>;
	// A nullopt marks a text that must be refused. An empty text is valid and gives an empty map.
	// Unquoted values lose the blanks around them, and a comma inside quotes does not end the
	// value.
	const std::pair<std::string, std::optional<Map>> cases[] = {
		{"", Map{}},
		{"type:'OpenDirectory'", Map{{"type", "OpenDirectory"}}},
		{"min:'0.0', max:'1.0',step:'0.0001'", Map{{"min", "0.0"}, {"max", "1.0"}, {"step", "0.0001"}}},
		{"values:'a,b,c', label:''", Map{{"values", "a,b,c"}, {"label", ""}}},
		{"label:'it\\'s'", Map{{"label", "it's"}}},
		{"hidden: true , max:5", Map{{"hidden", "true"}, {"max", "5"}}},
		{"noColon", std::nullopt},
		{"a:'x", std::nullopt},
		{"a:'x' b:'y'", std::nullopt},
		{"a:'x',", std::nullopt},
		{":'x'", std::nullopt},
		{"a:x'y", std::nullopt},
	};
	for (const auto& [text, expected] : cases)
	{
		// The old entry shows both outcomes: a valid text replaces the whole map, so "" leaves it
		// empty, while a refused one such as "a:'x'," leaves the old entry alone, even though its
		// first pair was sound.
		Map out{{"old", "1"}};
		EXPECT_EQ(Properties::parseAttributes(text, out), expected.has_value()) << text;
		EXPECT_EQ(out, expected.value_or(Map{{"old", "1"}})) << text;
	}
}

TEST(PropertiesTest, SlashPathsResolveThroughNestedBlocks)
{
	Properties root;
	// Adding twice makes two blocks named "Meshes". The flag true creates the missing "key" block
	// inside each.
	root.addSubProperties("Meshes")->subProperties("key", true)->setParam("name", std::string("femur"));
	root.addSubProperties("Meshes")->subProperties("key", true)->setParam("name", std::string("second"));
	root.setParam("a/b", 1);  // a parameter whose own name holds a slash is found first
	root.addSubProperties("a")->setParam("b", 2);

	std::string name;
	ASSERT_TRUE(root.param("Meshes/key/name", name));
	EXPECT_EQ(name, "femur");  // the first block of each name
	int ab = 0;
	ASSERT_TRUE(root.param("a/b", ab));
	EXPECT_EQ(ab, 1);
	EXPECT_TRUE(root.hasParam("Meshes/key/name"));
	EXPECT_FALSE(root.hasParam("Meshes/other/name"));
	// The path leads to a block, not to a parameter, so it does not count. The next one starts
	// with an empty block name, which matches nothing here.
	EXPECT_FALSE(root.hasParam("Meshes/key"));
	EXPECT_FALSE(root.hasParam("/name"));
	EXPECT_FALSE(root.removeParam("Meshes/key/name"));  // writes never resolve paths

	// A block name may hold a slash itself.
	root.subProperties("Meshes")->addSubProperties("left/femur")->setParam("name", std::string("lf"));
	// No block is called "left", so the lookup cannot stop at the first slash: it has to try
	// "left/femur" as one name before it reaches "name".
	ASSERT_TRUE(root.param("Meshes/left/femur/name", name));
	EXPECT_EQ(name, "lf");
}

TEST(PropertiesTest, ParametersIterateInNameOrderAndCanBeRemoved)
{
	Properties p("block");
	for (const char* key : {"b", "a", "C", "aa"})
		p.setParam(key, 1);
	p.setParam("a", 2);
	p.addSubProperties("sub")->setParam("x", 1);
	// Names are ordered by character code, which puts "C" before "a". Setting "a" again replaced
	// its value and added no second entry.
	EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"C", "a", "aa", "b"}));
	EXPECT_TRUE(p.removeParam("aa"));
	EXPECT_FALSE(p.removeParam("aa"));
	EXPECT_EQ(p.numParams(), 3u);
	// Only the parameters go; the child block and the block's own name stay, as the next checks
	// show.
	p.clearParamsOnly();
	EXPECT_EQ(p.numParams(), 0u);
	EXPECT_EQ(p.numSubProperties(), 1u);
	EXPECT_EQ(p.name(), "block");
}

// Large blocks find parameters through an index that must follow every edit.
TEST(PropertiesTest, ManyParametersKeepOrderAndLookupsThroughEdits)
{
	Properties p;
	std::vector<std::string> order;
	for (int i = 0; i < 100; ++i)
	{
		// 37 and 100 share no factor, so i * 37 % 100 takes each value from 0 to 99 once, in mixed
		// order: 0, 37, 74, 11 and so on. Hence "k37" is the second key and holds 1.
		order.push_back("k" + std::to_string(i * 37 % 100));
		p.setParam(order.back(), i);
	}
	// Takes its list by value, because the removals below rely on the insertion order that stays
	// in the original. Sorting is by text, so "k10" comes before "k2".
	const auto sorted = [](std::vector<std::string> names) {
		std::sort(names.begin(), names.end());
		return names;
	};
	EXPECT_EQ(p.paramNames(), sorted(order));
	int value = -1;
	ASSERT_TRUE(p.param("k37", value));
	EXPECT_EQ(value, 1);

	for (int i = 0; i < 95; ++i)  // down through the size where the index goes
		ASSERT_TRUE(p.removeParam(order[i])) << order[i];
	// Drops the same 95 keys that were removed from the block, leaving five. "k37" was among them,
	// so it must not be found any more.
	order.erase(order.begin(), order.begin() + 95);
	EXPECT_EQ(p.paramNames(), sorted(order));
	EXPECT_FALSE(p.hasParam("k37"));
	for (const std::string& key : order)
		EXPECT_TRUE(p.hasParam(key)) << key;
	// Adding after the shrink checks that an insert still lands in its sorted place.
	p.setParam("k37", 5);
	order.push_back("k37");
	EXPECT_EQ(p.paramNames(), sorted(order));

	// Copies index their own parameters; equality does not depend on the order.
	Properties big;
	for (int i = 0; i < 30; ++i)
		big.setParam("p" + std::to_string(i), i);
	Properties copy = big;
	// The original changes after the copy was made; the copy must still answer 3, not 30.
	big.setParam("p3", 30);
	EXPECT_TRUE(copy.param("p3", value));
	EXPECT_EQ(value, 3);
	Properties reversed;
	for (int i = 29; i >= 0; --i)
		reversed.setParam("p" + std::to_string(i), i);
	EXPECT_EQ(reversed, copy);
	reversed.setParam("p0", 1);
	EXPECT_NE(reversed, copy);
}

TEST(PropertiesTest, SubBlocksKeepOrderAndGroupByName)
{
	Properties p;
	Properties* first = p.addSubProperties("styleRules");
	p.addSubProperties("b");
	Properties* second = p.addSubProperties("styleRules");
	// The pointer gives up its block in the call below, so the test goes on with the returned one.
	auto owned = std::make_unique<Properties>("a");
	owned->setParam("x", 1);
	Properties* adopted = p.addSubProperties(std::move(owned));

	EXPECT_EQ(adopted->name(), "a");
	// The create flag matters only when the name is missing: here it returns the first of the two
	// existing blocks and adds none.
	EXPECT_EQ(p.subProperties("styleRules", true), first);
	EXPECT_EQ(p.subProperties("styleRules"), first);
	EXPECT_EQ(std::as_const(p).subProperties("missing"), nullptr);
	EXPECT_EQ(p.subPropertiesAll("styleRules"), (std::vector<Properties*>{first, second}));
	Properties* created = p.subProperties("c", true);
	// Two "styleRules", "b", "a" and the new "c"; the repeated request for "c" on the next line
	// returns the same block.
	EXPECT_EQ(p.numSubProperties(), 5u);
	EXPECT_EQ(p.subProperties("c", true), created);

	// The map sorts the names, but blocks that share a name keep their order of insertion within
	// their group.
	const auto groups = std::as_const(p).propertyMap();
	std::vector<std::string> keys;
	for (const auto& [name, blocks] : groups)
		keys.push_back(name);
	EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "styleRules"}));
	EXPECT_EQ(groups.at("styleRules").size(), 2u);
	EXPECT_EQ(groups.at("styleRules")[1], second);

	// Returns how many blocks were removed. After this, first and second must not be used again.
	EXPECT_EQ(p.removeSubProperties("styleRules"), 2);
	EXPECT_EQ(p.removeSubProperties("styleRules"), 0);
	EXPECT_EQ(names(std::as_const(p).subPropertiesAll()), (std::vector<std::string>{"b", "a", "c"}));
	EXPECT_TRUE(p.removeSubProperties(created));
	// The block is no longer a child, so the same pointer now matches nothing and the call returns
	// false.
	EXPECT_FALSE(p.removeSubProperties(created));

	Log::ScopedCapture capture(3);
	// A null block is refused with one message and a null result, and the count stays at the two
	// left, "b" and "a".
	EXPECT_EQ(p.addSubProperties(std::unique_ptr<Properties>()), nullptr);
	EXPECT_EQ(capture.texts().size(), 1u);
	EXPECT_EQ(p.numSubProperties(), 2u);
}

TEST(PropertiesTest, CopiesAreDeepAndAssignmentReplacesEverything)
{
	Properties source("src");
	source.setAttributes(std::map<std::string, std::string>{{"label", ""}});
	source.setParam("v", 1.5, 0.0);
	source.setParamType("v", 4);
	source.addSubProperties("child")->setParam("x", 1);

	Properties copy(source);
	EXPECT_EQ(copy, source);
	// Changing the child of the copy must not reach the source, which would happen if the two
	// shared child blocks.
	copy.subProperties("child")->setParam("x", 2);
	int x = 0;
	source.subProperties("child")->param("x", x);
	EXPECT_EQ(x, 1);
	EXPECT_NE(copy, source);

	Properties target("tgt");
	target.setParam("other", 3);
	target.addSubProperties("gone");
	target = source;
	EXPECT_EQ(target, source);
	EXPECT_FALSE(target.hasParam("other"));

	// Assigning a block from inside itself.
	Properties outer("outer");
	outer.addSubProperties("inner")->addSubProperties("leaf")->setParam("k", 7);
	// The right side is owned by the left, so the assignment must secure its content before it
	// drops the old children. The block also takes over the name "inner".
	outer = *outer.subProperties("inner");
	EXPECT_EQ(outer.name(), "inner");
	ASSERT_NE(outer.subProperties("leaf"), nullptr);
	Properties moved("m");
	moved.addSubProperties("inner")->setParam("k", 1);
	// Moving from an own child has the same hazard. The result has no children, since "inner" held
	// only a parameter.
	moved = std::move(*moved.subProperties("inner"));
	EXPECT_EQ(moved.name(), "inner");
	EXPECT_TRUE(moved.hasParam("k"));
	EXPECT_EQ(moved.numSubProperties(), 0u);
}

TEST(PropertiesTest, CopyFromOverwritesAndKeepsTheRest)
{
	Properties target("attributes");
	target.setParam("keep", 1);
	target.setParam("shared", 1);
	target.setParamAttributes("shared", std::map<std::string, std::string>{{"label", "old"}});
	Properties* rule0 = target.addSubProperties("rule");
	rule0->setParam("keep", true);
	rule0->setParam("x", 1);

	Properties source("other");
	source.setParam("shared", 2);
	source.setParam("new", 3);
	source.addSubProperties("rule")->setParam("x", 2);
	source.addSubProperties("rule")->setParam("x", 3);

	// Each variant starts from a fresh copy of the target, so no merge sees the result of an
	// earlier one.
	Properties merged = target;
	merged.copyFrom(source);
	EXPECT_EQ(merged.name(), "attributes");
	EXPECT_EQ(merged.paramNames(), (std::vector<std::string>{"keep", "new", "shared"}));
	EXPECT_EQ(merged.paramText("shared"), "2");
	EXPECT_TRUE(merged.paramAttributes("shared").empty());  // the source's (empty) attributes came along
	const auto rules = merged.subPropertiesAll("rule");
	// The first source rule merges into the target's only rule, keeping "keep" and changing x from
	// 1 to 2; the second has no partner and is added, which makes two.
	ASSERT_EQ(rules.size(), 2u);
	EXPECT_TRUE(rules[0]->hasParam("keep"));  // merged position-wise
	EXPECT_EQ(rules[0]->paramText("x"), "2");
	EXPECT_EQ(rules[1]->paramText("x"), "3");

	Properties valuesOnly = target;
	// The flags combine: ValuesOnly leaves the label "old" on "shared", and NoSubProperties keeps
	// the single rule from gaining a second.
	valuesOnly.copyFrom(source, Properties::ValuesOnly | Properties::NoSubProperties);
	EXPECT_EQ(valuesOnly.paramAttributes("shared").at("label"), "old");
	EXPECT_EQ(valuesOnly.subPropertiesAll("rule").size(), 1u);

	Properties filtered = target;
	// The filter sees each parameter name, and false skips it: "shared" keeps the target's 1 while
	// "new" arrives.
	filtered.copyFrom(source, Properties::CopyAll, [](const std::string& name) { return name != "shared"; });
	EXPECT_EQ(filtered.paramText("shared"), "1");
	EXPECT_EQ(filtered.paramText("new"), "3");

	Properties nested;
	nested.addSubProperties("inner")->setParam("k", 5);
	// The source is a child of the target, so it has to stay readable while the target is being
	// changed.
	nested.copyFrom(*nested.subProperties("inner"));
	EXPECT_EQ(nested.paramText("k"), "5");
}
