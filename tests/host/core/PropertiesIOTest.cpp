#include "host/core/PropertiesIO.h"

#include "tests/support/LogCapture.h"

#include "tests/support/GermanLocale.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <limits>
#include <sstream>
#include <unistd.h>

using namespace Kestrion;
namespace fs = std::filesystem;

namespace
{
/// A tree with every kind of value and repeated, nested and empty blocks.
Properties sampleTree()
{
	Properties root;
	root.setParam("version", std::string("1.0"));
	root.setParam("count", 3);
	root.setParam("huge", std::numeric_limits<unsigned long long>::max());
	root.setParam("ratio", 0.1);
	root.setParam("tiny", std::numeric_limits<double>::denorm_min());
	root.setParam("flag", false);
	root.setParam("nan", std::numeric_limits<double>::quiet_NaN());
	root.setParam("negZero", -0.0);
	root.setParam("matrix", Eigen::Matrix4d::Identity().eval());
	root.setParam("names", std::vector<std::string>{"a b", "c,\"d\""});
	root.setParam("emptyList", std::vector<std::string>{});
	root.setParam("none", std::optional<double>{});
	for (const char* text : {"007", "1.50", "1e5", " 5", "-", "+1", "1E+20", "true "})
		root.setParamText(std::string("text") + text, text);
	root.setParamText("unicode", "Wirbelkörper \xe2\x9c\x93");
	Properties* meshes = root.addSubProperties("Meshes");
	meshes->addSubProperties("femur")->setParam("name", std::string("femur.stl"));
	root.addSubProperties("rule")->setParam("selector", std::string("*"));
	root.addSubProperties("rule")->setParam("selector", std::string("mesh"));
	root.addSubProperties("empty");
	return root;
}

std::string errorsOf(const Log::ScopedCapture& capture)
{
	std::string all;
	for (const auto& record : capture.records())
		if (record.level == Log::Error)
			all += record.category + ": " + record.text + "\n";
	return all;
}

class TempFolder
{
public:
	TempFolder()
	{
		m_path = fs::temp_directory_path() / ("props-io-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++));
		fs::create_directories(m_path);
	}
	~TempFolder()
	{
		std::error_code ignored;
		fs::remove_all(m_path, ignored);
	}
	std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
	static inline int s_counter = 0;
	fs::path m_path;
};

std::string readFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}
}

TEST(PropertiesIOTest, WritesOneObjectPerBlock)
{
	Properties root;
	root.setParam("a", 1.5);
	root.setParam("b", true);
	root.setParam("c", std::string("x y"));
	root.setParam("d", std::optional<int>{});
	root.setParamText("e", "007");
	root.addSubProperties("sub")->setParam("n", -2);
	root.addSubProperties("rep")->setParam("i", 0);
	root.addSubProperties("rep");
	EXPECT_EQ(PropertiesIO::saveToString(root, PropertiesIO::FormatJSON, "compact"),
			  R"({"a":1.5,"b":true,"c":"x y","d":null,"e":"007","sub":{"n":-2},"rep":[{"i":0},{}]})");
	// Indented as a document is dumped, blocks in a list and their own blocks included.
	root.subPropertiesAll("rep").front()->addSubProperties("inner")->addSubProperties("deeper")->setParam("k", 1);
	root.subPropertiesAll("rep").front()->addSubProperties("list");
	root.subPropertiesAll("rep").front()->addSubProperties("list")->setParam("j", 2);
	const std::optional<std::string> indented = PropertiesIO::saveToString(root);
	ASSERT_TRUE(indented);
	EXPECT_EQ(*indented, nlohmann::ordered_json::parse(*indented).dump(4));
}

TEST(PropertiesIOTest, RoundTripKeepsTextsNamesAndNesting)
{
	const Properties tree = sampleTree();
	Log::ScopedCapture capture(3);
	const auto text = PropertiesIO::saveToString(tree);
	ASSERT_TRUE(text);
	const auto back = PropertiesIO::loadFromString(*text, PropertiesIO::FormatJSON);
	ASSERT_TRUE(back) << *text;
	EXPECT_EQ(*back, tree) << *text;
	EXPECT_TRUE(capture.texts().empty());

	std::string fileName;
	EXPECT_TRUE(back->param("Meshes/femur/name", fileName));
	EXPECT_EQ(fileName, "femur.stl");
	EXPECT_FALSE(back->hasParamValue("none"));
}

TEST(PropertiesIOTest, ABlockNamedLikeAPathToAParameterIsNoClash)
{
	// "a/b" names a parameter of block "a" when read as a path; as a member of the root it is a
	// block of its own, beside nothing of its name.
	Properties tree;
	tree.addSubProperties("a")->setParam("b", 1);
	tree.addSubProperties("a/b")->setParam("c", 2);
	Log::ScopedCapture capture(3);
	const auto text = PropertiesIO::saveToString(tree);
	ASSERT_TRUE(text) << errorsOf(capture);
	const auto back = PropertiesIO::loadFromString(*text);
	ASSERT_TRUE(back) << *text;
	EXPECT_EQ(*back, tree) << *text;
}

TEST(PropertiesIOTest, MetadataAndRootNameDoNotSurvive)
{
	Properties tree("root");
	tree.setParam("v", 2, 1);
	tree.setParamType("v", 8);
	tree.setParamAttributes("v", std::string("values:'a,b,c'"));
	tree.addSubProperties("Declarations")->setAttributes(std::map<std::string, std::string>{{"label", ""}});
	const auto back = PropertiesIO::loadFromString(*PropertiesIO::saveToString(tree));
	ASSERT_TRUE(back);
	EXPECT_EQ(back->name(), "");
	EXPECT_EQ(back->paramText("v"), "2");
	EXPECT_FALSE(back->hasParamDefault("v"));
	EXPECT_EQ(back->paramType("v"), 0u);
	EXPECT_TRUE(back->paramAttributes("v").empty());
	EXPECT_TRUE(back->subProperties("Declarations")->attributes().empty());
}

TEST(PropertiesIOTest, SavesToFilesAndReplacesOnlyOnSuccess)
{
	TempFolder folder;
	const std::string path = folder.file("metadata.json");
	ASSERT_TRUE(PropertiesIO::saveToJSON(sampleTree(), path, 2, ""));
	const auto back = PropertiesIO::loadFromJSON(path);
	ASSERT_TRUE(back);
	EXPECT_EQ(*back, sampleTree());

	// A tree that cannot be written leaves the former file as it was.
	Properties clash;
	clash.setParam("x", 1);
	clash.addSubProperties("x");
	const std::string before = readFile(path);
	Log::ScopedCapture capture(3);
	EXPECT_FALSE(PropertiesIO::saveToJSON(clash, path, 2, ""));
	EXPECT_EQ(readFile(path), before);
	EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1) << "nothing left aside";
	EXPECT_NE(errorsOf(capture).find("'x' is both a parameter and a sub-block"), std::string::npos) << errorsOf(capture);

	// What lies beside the target is never written through: a link named as a former aside file was.
	const std::string victim = folder.file("victim.txt");
	std::ofstream(victim) << "kept";
	fs::create_symlink(victim, path + ".part");
	ASSERT_TRUE(PropertiesIO::saveToJSON(sampleTree(), path, 2, ""));
	EXPECT_EQ(readFile(victim), "kept");
	EXPECT_FALSE(fs::is_symlink(path));

	capture.clear();
	EXPECT_FALSE(PropertiesIO::saveToJSON(sampleTree(), folder.file("missing/dir/file.json"), 2, ""));
	EXPECT_FALSE(PropertiesIO::loadFromJSON(folder.file("absent.json")));
	EXPECT_FALSE(PropertiesIO::loadFromJSON(folder.file("")));
	EXPECT_EQ(capture.texts(Log::Error).size(), 3u) << errorsOf(capture);
}

TEST(PropertiesIOTest, TextsTheReaderWouldRefuseAreNotWritten)
{
	// Counted as written: a quote takes two bytes.
	const std::size_t most = PropertiesIO::maxTextBytes;
	struct Case
	{
		const char* label;
		Properties tree;
		bool written;
	};
	std::vector<Case> cases;
	cases.push_back({"longest text", Properties(), true});
	cases.back().tree.setParam("t", std::string(most, 'a'));
	cases.push_back({"longer text", Properties(), false});
	cases.back().tree.setParam("t", std::string(most + 1, 'a'));
	cases.push_back({"text of quotes", Properties(), false});
	cases.back().tree.setParam("t", std::string(most / 2 + 1, '"'));
	cases.push_back({"long parameter name", Properties(), false});
	cases.back().tree.setParam(std::string(most + 1, 'n'), 1);
	cases.push_back({"long block name", Properties(), false});
	cases.back().tree.addSubProperties("a")->addSubProperties(std::string(most + 1, 'b'));
	TempFolder folder;
	const std::string path = folder.file("record.json");
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.label);
		std::ofstream(path) << "former";
		Log::ScopedCapture capture(3);
		EXPECT_EQ(PropertiesIO::saveToJSON(c.tree, path), c.written) << errorsOf(capture);
		if (c.written)
		{
			const std::unique_ptr<Properties> back = PropertiesIO::loadFromJSON(path);
			ASSERT_TRUE(back) << errorsOf(capture);
			EXPECT_EQ(*back, c.tree);
			continue;
		}
		EXPECT_EQ(readFile(path), "former");
		EXPECT_NE(errorsOf(capture).find(fmt::format("longer than the {} bytes a text may have", most)), std::string::npos) << errorsOf(capture);
	}
}

TEST(PropertiesIOTest, MalformedInputGivesNullAndAClearError)
{
	const std::pair<std::string, std::string> cases[] = {
		{"", "parse error"},
		{"{", "parse error"},
		{"{\"a\":1} trailing", "parse error"},
		{"{\"a\":1,}", "parse error"},
		{"{\"a\":\"\xff\"}", "parse error"},
		{"{\"big\":1e400}", "number overflow"},
		{"[]", "the JSON root is not an object"},
		{"42", "the JSON root is not an object"},
		{"{\"a\":{\"b\":[1,\"x\"]}}", "member 'a/b' is an array of mixed or unsupported elements"},
		{"{\"a\":[[1,2],[3]]}", "member 'a' is an array of mixed or unsupported elements"},
		{"{\"a\":[true,false]}", "member 'a' is an array of mixed or unsupported elements"},
		{"{\"a\":[{}, 1]}", "member 'a' is an array of mixed or unsupported elements"},
		// Whatever follows a NUL byte used to be ignored.
		{std::string("{\"s\":1}\0garbage", 15), "a NUL byte at offset 7"},
		{std::string("{\"s\":\"a\0b\"}", 12), "a NUL byte at offset 7"},
		// Numbers that used to change value silently.
		{"{\"a\":-9223372036854775809}", "member 'a' holds the integer -9223372036854775809, which does not fit in 64 bits"},
		{"{\"a\":{\"b\":[1,18446744073709551616]}}", "member 'a/b' holds the integer 18446744073709551616, which does not fit"},
		{"{\"a\":1e-400}", "member 'a' holds the number 1e-400, which is out of range"},
		{"{\"a\":-2.5e-999}", "member 'a' holds the number -2.5e-999, which is out of range"},
		// A syntax error later in the text takes precedence.
		{"{\"a\":1e-400,}", "parse error"},
	};
	for (const auto& [text, message] : cases)
	{
		Log::ScopedCapture capture(3);
		EXPECT_EQ(PropertiesIO::loadFromString(text, 2), nullptr) << text;
		const std::string errors = errorsOf(capture);
		EXPECT_NE(errors.find("Core.PropertiesIO: Could not read properties from JSON text: "), std::string::npos) << text;
		EXPECT_NE(errors.find(message), std::string::npos) << text << " -> " << errors;
	}
	Log::ScopedCapture capture(3);
	EXPECT_EQ(PropertiesIO::loadFromString("{}", 1), nullptr);
	EXPECT_EQ(errorsOf(capture), "Core.PropertiesIO: Unsupported properties format 1; only 2 (JSON) is known\n");
}

TEST(PropertiesIOTest, NestingIsCappedOnBothSides)
{
	const auto chain = [](int depth) {
		Properties root;
		Properties* block = &root;
		for (int i = 1; i < depth; ++i)
			block = block->addSubProperties("n");
		block->setParam("leaf", depth);
		return root;
	};
	const auto deepest = PropertiesIO::saveToString(chain(PropertiesIO::maxDepth));
	ASSERT_TRUE(deepest);
	const auto back = PropertiesIO::loadFromString(*deepest);
	ASSERT_TRUE(back);
	EXPECT_EQ(*back, chain(PropertiesIO::maxDepth));

	Log::ScopedCapture capture(3);
	EXPECT_FALSE(PropertiesIO::saveToString(chain(PropertiesIO::maxDepth + 1)));
	EXPECT_NE(errorsOf(capture).find("nested deeper than 64 levels"), std::string::npos) << errorsOf(capture);

	// Too deep for a block tree, though shallow enough to be parsed.
	std::string objects;
	for (int i = 0; i < PropertiesIO::maxDepth + 1; ++i)
		objects += "{\"n\":";
	objects += "1" + std::string(PropertiesIO::maxDepth, '}') + "}";
	capture.clear();
	EXPECT_FALSE(PropertiesIO::loadFromString(objects));
	EXPECT_NE(errorsOf(capture).find("nested deeper than 64 levels"), std::string::npos) << errorsOf(capture);

	// Hostile depth is refused before parsing, also inside strings that hide brackets.
	const std::string hostile = "{\"s\":\"}}}\\\"]]\"," + std::string(1000000, '[');
	capture.clear();
	EXPECT_FALSE(PropertiesIO::loadFromString(hostile));
	EXPECT_NE(errorsOf(capture).find("nesting deeper than 64 levels"), std::string::npos) << errorsOf(capture);
}

namespace
{
std::string repeated(const std::string& text, std::size_t times)
{
	std::string out;
	out.reserve(text.size() * times);
	for (std::size_t i = 0; i < times; ++i)
		out += text;
	return out;
}

/// The text in pieces of at most `piece` bytes, as a reader of a stream gets it.
PropertiesIO::TextSource piecesOf(const std::string& text, std::size_t piece)
{
	return [&text, piece, at = std::size_t(0)](char* buffer, std::size_t size) mutable -> std::optional<std::size_t> {
		const std::size_t count = std::min({piece, size, text.size() - at});
		std::copy(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(at + count), buffer);
		at += count;
		return count;
	};
}
}

TEST(PropertiesIOTest, TextsInPiecesAndFilesReadAsTextsInMemory)
{
	// A text longer than a piece of the file reader, with escapes around the piece boundaries.
	Properties tree = sampleTree();
	std::string escaped;
	while (escaped.size() < (std::size_t(3) << 19))
		escaped += "quote \" and backslash \\ ";
	tree.setParam("long", escaped);
	const std::optional<std::string> text = PropertiesIO::saveToString(tree);
	ASSERT_TRUE(text);
	TempFolder folder;
	std::ofstream(folder.file("tree.json"), std::ios::binary) << *text;

	Log::ScopedCapture capture(3);
	const auto fromFile = PropertiesIO::loadFromJSON(folder.file("tree.json"));
	ASSERT_TRUE(fromFile) << errorsOf(capture);
	EXPECT_EQ(*fromFile, tree);
	for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1) << 20})
	{
		const auto fromPieces = PropertiesIO::loadFromPieces(piecesOf(*text, piece), "pieces");
		ASSERT_TRUE(fromPieces) << piece << ": " << errorsOf(capture);
		EXPECT_EQ(*fromPieces, tree) << piece;
	}
	EXPECT_EQ(errorsOf(capture), "");
}

TEST(PropertiesIOTest, TextsThatWouldCostFarMoreThanTheyHoldAreRefusedBeforeTheParserHoldsThem)
{
	// The parser keeps a text, and every byte since the last text or number, about three times
	// over: a long run costs more than it could be worth, on every road in. So does a text whose
	// tree would take far more than its size.
	const std::size_t most = PropertiesIO::maxTextBytes;
	struct Case
	{
		std::string label;
		std::string text;
		std::string reason;  ///< empty: read
		/// Where reading piece by piece stops first for another reason: it builds while it checks.
		std::string piecesReason = {};
	};
	const std::vector<Case> cases = {
		{"the longest text", "{\"s\":\"" + std::string(most, 'a') + "\"}", ""},
		{"a longer text", "{\"s\":\"" + std::string(most + 1, 'a') + "\"}",
			"the text at offset 5 is longer than the 16777216 bytes allowed"},
		{"a longer name", "{\"" + std::string(most + 1, 'k') + "\":1}", "the text at offset 1 is longer than the 16777216 bytes allowed"},
		{"a run of blanks", "{\"a\":1," + std::string(most, ' ') + "\"b\":2}", "16777217 bytes from offset 6 hold no text or number"},
		{"a run of literals", "{\"a\":[" + [&] {
			std::string run;
			while (run.size() <= most)
				run += "true,";
			return run;
		}() + "true]}", "hold no text or number", "more than a text of its size may"},
		// A sound tree takes a few times its text; these would take fifty times and more.
		{"bare numbers", "{\"a\":[" + repeated("0,", std::size_t(2) << 20) + "0]}", "more than a text of its size may"},
		{"empty objects", "{\"a\":[" + repeated("{},", std::size_t(1) << 20) + "{}]}", "more than a text of its size may"},
		// Each element of an array waits in a slot of its own until the array closes, whatever
		// its text: short ones cost far more than they hold.
		{"short strings", "{\"a\":[" + repeated("\"ab\",", std::size_t(4) << 20) + "\"ab\"]}", "more than a text of its size may"},
		{"nested arrays of strings", "{\"a\":[" + repeated("[\"ab\"],", std::size_t(3) << 20) + "[\"ab\"]]}", "more than a text of its size may"},
		{"small objects", "{\"a\":[" + repeated("{\"k\":1},", std::size_t(3) << 20) + "{\"k\":1}]}", "more than a text of its size may"},
		{"a NUL byte", std::string("{\"s\":1}\0", 8), "a NUL byte at offset 7"},
		{"deep nesting", "{\"a\":" + std::string(1000, '['), "nesting deeper than 64 levels"},
	};
	TempFolder folder;
	for (const Case& c : cases)
	{
		std::ofstream(folder.file("text.json"), std::ios::binary) << c.text;
		Log::ScopedCapture capture(3);
		const std::unique_ptr<Properties> read[] = {PropertiesIO::loadFromString(c.text),
			PropertiesIO::loadFromPieces(piecesOf(c.text, 1 << 16), "pieces"), PropertiesIO::loadFromJSON(folder.file("text.json"))};
		const std::vector<std::string> errors = capture.texts(Log::Error);
		for (const auto& tree : read)
			EXPECT_EQ(tree != nullptr, c.reason.empty()) << c.label;
		EXPECT_EQ(errors.size(), c.reason.empty() ? 0u : 3u) << c.label;
		for (std::size_t road = 0; road < errors.size(); ++road)
		{
			const std::string& reason = road == 1 && !c.piecesReason.empty() ? c.piecesReason : c.reason;
			EXPECT_NE(errors[road].find(reason), std::string::npos) << c.label << ": " << errors[road];
		}
	}

	// A source that fails gives its own reason, not the parser's view of a cut text.
	Log::ScopedCapture capture(3);
	const std::string text = "{\"a\":\"" + std::string(100, 'x');
	PropertiesIO::TextSource failing = [&, first = true](char* buffer, std::size_t) mutable -> std::optional<std::size_t> {
		if (!first)
			return std::nullopt;
		first = false;
		std::copy(text.begin(), text.end(), buffer);
		return text.size();
	};
	EXPECT_FALSE(PropertiesIO::loadFromPieces(failing, "the entry"));
	EXPECT_EQ(errorsOf(capture), "Core.PropertiesIO: Could not read properties from the entry: the text cannot be read\n");
}

TEST(PropertiesIOTest, AMillionShortNamesAreRead)
{
	// A genuine list of short texts takes a few times its size while it is read, well within
	// what a text of its size may.
	std::vector<std::string> names;
	std::string text = "{\"names\":[";
	for (int i = 0; i < 1000000; ++i)
	{
		names.push_back(fmt::format("L{}.K{}", i % 5, i));
		text += (i > 0 ? ",\"" : "\"") + names.back() + "\"";
	}
	text += "]}";
	TempFolder folder;
	std::ofstream(folder.file("names.json"), std::ios::binary) << text;
	Log::ScopedCapture capture(3);
	const std::unique_ptr<Properties> read[] = {PropertiesIO::loadFromString(text), PropertiesIO::loadFromPieces(piecesOf(text, 1 << 20), "pieces"),
		PropertiesIO::loadFromJSON(folder.file("names.json"))};
	EXPECT_EQ(errorsOf(capture), "");
	for (const auto& tree : read)
	{
		std::vector<std::string> got;
		ASSERT_TRUE(tree && tree->param("names", got));
		EXPECT_EQ(got, names);
	}
}

TEST(PropertiesIOTest, ReadsArraysWrittenByOtherTools)
{
	const auto tree = PropertiesIO::loadFromString(
		R"({"numbers":[1,2.5,-3],"points":[[1,2,3],[4,5,6]],"names":["a b","c"],"nothing":[],)"
		R"("float":1.0,"rules":[{"x":1},{"x":2}],"single":[{"x":3}]})");
	ASSERT_TRUE(tree);
	EXPECT_EQ(tree->paramText("numbers"), "1 2.5 -3");
	std::vector<Eigen::Vector3d> points;
	ASSERT_TRUE(tree->param("points", points));
	EXPECT_EQ(points.size(), 2u);
	std::vector<std::string> names;
	ASSERT_TRUE(tree->param("names", names));
	EXPECT_EQ(names, (std::vector<std::string>{"a b", "c"}));
	EXPECT_EQ(tree->paramText("nothing"), "");
	int one = 0;
	EXPECT_TRUE(tree->param("float", one));
	EXPECT_EQ(one, 1);
	EXPECT_EQ(tree->subPropertiesAll("rules").size(), 2u);
	EXPECT_EQ(tree->subPropertiesAll("single").size(), 1u);
}

TEST(PropertiesIOTest, NumbersAtTheLimitsKeepTheirValue)
{
	const auto tree = PropertiesIO::loadFromString(
		R"({"min":-9223372036854775808,"max":18446744073709551615,"tiny":5e-324,"big":1.7976931348623157e308})");
	ASSERT_TRUE(tree);
	EXPECT_EQ(tree->paramText("min"), "-9223372036854775808");
	EXPECT_EQ(tree->paramText("max"), "18446744073709551615");
	EXPECT_EQ(tree->paramText("tiny"), "5e-324");
	EXPECT_EQ(tree->paramText("big"), "1.7976931348623157e+308");
}

TEST(PropertiesIOTest, MembersKeepTheirOrderAndARepeatedNameKeepsTheLastValue)
{
	const auto tree = PropertiesIO::loadFromString(R"({"z":{},"a":{"x":1},"m":[{},{}],"p":1,"q":{"n":1},"p":2,"q":3})");
	ASSERT_TRUE(tree);
	std::vector<std::string> names;
	for (const Properties* sub : tree->subPropertiesAll())
		names.push_back(sub->name());
	EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m", "m"}));
	EXPECT_EQ(tree->paramText("p"), "2");
	EXPECT_EQ(tree->paramText("q"), "3");
	EXPECT_EQ(tree->subProperties("q"), nullptr);

	// Parameters are written in name order, whatever order they were read in.
	const auto params = PropertiesIO::loadFromString(R"({"b":1,"a":"x","c":null,"a0":true})");
	ASSERT_TRUE(params);
	EXPECT_EQ(PropertiesIO::saveToString(*params, PropertiesIO::FormatJSON, "compact"), R"({"a":"x","a0":true,"b":1,"c":null})");
}

TEST(PropertiesIOTest, LargeObjectsFindRepeatedNamesThroughTheirIndex)
{
	// 300 members over 250 names: the last 50 repeat names read long before, some of them
	// turning a sub-block into a parameter or back; texts hold the brackets and colons that the
	// pre-scan must not count.
	std::string text = "{";
	for (int i = 0; i < 300; ++i)
	{
		const int name = i % 250;
		text += (i ? ",\"k" : "\"k") + std::to_string(name) + "\":";
		if (name % 7 == 0 && i < 250)
			text += "{\"x\":" + std::to_string(i) + "}";
		else
			text += "\"v:{[" + std::to_string(i) + "\"";
	}
	text += ",\"k14\":{\"y\":1}}";
	const auto tree = PropertiesIO::loadFromString(text);
	ASSERT_TRUE(tree);
	// 250 names, 36 of them blocks at first; 8 of those became parameters, k14 a block again.
	EXPECT_EQ(tree->numParams(), 221u);
	EXPECT_EQ(tree->paramText("k53"), "v:{[53");
	EXPECT_EQ(tree->paramText("k7"), "v:{[257");  // a block, then a parameter
	EXPECT_EQ(tree->paramText("k49"), "v:{[299");
	EXPECT_FALSE(tree->hasParam("k14"));  // a parameter, then a block
	ASSERT_NE(tree->subProperties("k14"), nullptr);
	EXPECT_TRUE(tree->subProperties("k14")->hasParam("y"));
	ASSERT_NE(tree->subProperties("k56"), nullptr);
	EXPECT_EQ(tree->subProperties("k56")->paramText("x"), "56");
	EXPECT_EQ(tree->subProperties("k7"), nullptr);
}

TEST(PropertiesIOTest, ManyParametersReplacedByBlocksOfTheirNamesAreReadAtOnce)
{
	// Each block that replaced a parameter cost a pass over all of them: a text of under 8 MB
	// took some half an hour to read.
	constexpr int count = 300000;
	std::string text = "{";
	for (int i = 0; i < count; ++i)
		text += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":0";
	for (int i = 0; i < count; i += 2)
		text += ",\"p" + std::to_string(i) + "\":{\"n\":" + std::to_string(i) + "}";
	text += ",\"p0\":1,\"p2\":{},\"p2\":2,\"p3\":{}}";
	const auto tree = PropertiesIO::loadFromString(text);
	ASSERT_TRUE(tree);
	EXPECT_EQ(tree->numParams(), count / 2 + 1u);
	EXPECT_EQ(tree->subPropertiesAll().size(), count / 2 - 2 + 1u);
	EXPECT_EQ(tree->paramText("p0"), "1");
	EXPECT_EQ(tree->paramText("p2"), "2");
	EXPECT_EQ(tree->paramText("p1"), "0");
	EXPECT_FALSE(tree->hasParam("p3"));
	EXPECT_FALSE(tree->hasParam("p4"));
	ASSERT_NE(tree->subProperties("p4"), nullptr);
	EXPECT_EQ(tree->subProperties("p4")->paramText("n"), "4");
	EXPECT_EQ(tree->subProperties("p0"), nullptr);
	EXPECT_EQ(tree->subProperties("p2"), nullptr);
	EXPECT_NE(tree->subProperties("p3"), nullptr);
}

TEST(PropertiesIOTest, InvalidUtf8IsReplacedWithAWarning)
{
	Properties p;
	p.setParamText("name", "caf\xe9");
	Log::ScopedCapture capture(3);
	const auto text = PropertiesIO::saveToString(p, 2, "compact");
	ASSERT_TRUE(text);
	EXPECT_EQ(*text, "{\"name\":\"caf\xef\xbf\xbd\"}");
	EXPECT_EQ(capture.texts(Log::Warning).size(), 1u);

	// Names that differ only in their invalid bytes would become one member, and reading the text
	// would keep one of them: such a tree is not written.
	Properties twoParams;
	twoParams.setParamText("k\xff", "one");
	twoParams.setParamText("k\xfe", "two");
	Properties paramAndBlock;
	paramAndBlock.setParamText("k\xff", "one");
	paramAndBlock.addSubProperties("sub")->addSubProperties("k\xfe");
	paramAndBlock.subProperties("sub")->setParamText("k\xff", "two");
	for (const Properties* tree : {&twoParams, &paramAndBlock})
	{
		capture.clear();
		EXPECT_FALSE(PropertiesIO::saveToString(*tree));
		EXPECT_NE(errorsOf(capture).find("become the same once invalid UTF-8 is replaced"), std::string::npos) << errorsOf(capture);
	}
}

TEST(PropertiesIOTest, JsonIgnoresTheProcessLocale)
{
	Kestrion::Test::GermanLocale locale;
	if (!locale.active())
		GTEST_SKIP() << "de_DE.UTF-8 not available";
	const Properties tree = sampleTree();
	const auto text = PropertiesIO::saveToString(tree);
	ASSERT_TRUE(text);
	EXPECT_NE(text->find("\"ratio\": 0.1"), std::string::npos) << *text;
	const auto back = PropertiesIO::loadFromString(*text);
	ASSERT_TRUE(back);
	EXPECT_EQ(*back, tree);
	double ratio = 0;
	ASSERT_TRUE(back->param("ratio", ratio));
	EXPECT_EQ(ratio, 0.1);
}
