#include "host/core/PropertiesIO.h"

#include "host/core/Log.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace Kestrion::PropertiesIO
{
namespace
{
// Used for its lexer, parser and text escaping only: trees are read through SAX events and
// written member by member, so no step looks a member up by a linear scan.
using Json = nlohmann::json;

const char* const kCategory = "Core.PropertiesIO";

void logError(const std::string& text)
{
	Log::log(Log::Error, kCategory, text);
}

std::string memberPath(const std::string& parent, const std::string& key)
{
	return parent.empty() ? key : parent + "/" + key;
}

// ---- writing ----------------------------------------------------------------------------------

/// A JSON number when the text is exactly that number's own form, so the text reads back unchanged.
std::optional<Json> numberFor(const std::string& text)
{
	if (text.empty() || text.size() > 32)
		return std::nullopt;
	if (long long i = 0; PropertiesText::read(text, i) && PropertiesText::write(i) == text)
		return Json(i);
	if (unsigned long long u = 0; PropertiesText::read(text, u) && PropertiesText::write(u) == text)
		return Json(u);
	if (double d = 0; PropertiesText::read(text, d) && std::isfinite(d) && PropertiesText::write(d) == text)
		return Json(d);
	return std::nullopt;
}

/// Writes a tree as the JSON text that dumping the equivalent document would give.
class Writer
{
public:
	Writer(int indent, Json::error_handler_t utf8Errors)
		: m_indent(indent)
		, m_serializer(nlohmann::detail::output_adapter<char>(m_out), ' ', utf8Errors)
	{
	}

	/// False (logged) for a tree that has no JSON form; throws `Json::type_error` for invalid
	/// UTF-8 under the strict handler.
	bool write(const Properties& root) { return writeBlock(root, 1, {}); }
	std::string take() { return std::move(m_out); }

private:
	void newLine(int level)
	{
		if (m_indent < 0)
			return;
		m_out += '\n';
		m_out.append(static_cast<std::size_t>(m_indent) * static_cast<std::size_t>(level), ' ');
	}

	// One serializer for the whole text: escaping and number forms are the library's own.
	void scalar(const Json& value) { m_serializer.dump(value, false, false, 0); }

	/// Opens a member: separator, line break, quoted name.
	void memberName(bool& first, const std::string& name, int level)
	{
		if (!first)
			m_out += ',';
		first = false;
		newLine(level);
		scalar(Json(name));
		m_out += m_indent < 0 ? ":" : ": ";
	}

	bool writeBlock(const Properties& block, int depth, const std::string& path)
	{
		if (depth > maxDepth)
		{
			logError(fmt::format("Cannot write properties: block '{}' is nested deeper than {} levels", path, maxDepth));
			return false;
		}
		const int level = depth - 1;
		bool first = true;
		m_out += '{';
		block.forEachParamText([&](const std::string& key, const std::optional<std::string>& text) {
			memberName(first, key, level + 1);
			if (!text)
				m_out += "null";
			else if (*text == "true" || *text == "false")
				m_out += *text;
			else if (const std::optional<Json> number = numberFor(*text))
				scalar(*number);
			else
				scalar(Json(*text));
		});

		// Sub-blocks grouped by name, at the place of the first block of each name.
		std::vector<std::string> order;
		std::unordered_map<std::string, std::vector<const Properties*>> groups;
		for (const Properties* sub : block.subPropertiesAll())
		{
			auto& group = groups[sub->name()];
			if (group.empty())
				order.push_back(sub->name());
			group.push_back(sub);
		}
		for (const std::string& name : order)
		{
			const std::string subPath = memberPath(path, name);
			if (block.hasParam(name))
			{
				logError(fmt::format("Cannot write properties: '{}' is both a parameter and a sub-block", subPath));
				return false;
			}
			const auto& group = groups[name];
			memberName(first, name, level + 1);
			if (group.size() == 1)
			{
				if (!writeBlock(*group.front(), depth + 1, subPath))
					return false;
				continue;
			}
			m_out += '[';
			bool firstElement = true;
			for (const Properties* sub : group)
			{
				if (!firstElement)
					m_out += ',';
				firstElement = false;
				newLine(level + 2);
				if (!writeBlock(*sub, depth + 1, subPath))
					return false;
			}
			newLine(level + 1);
			m_out += ']';
		}
		if (!first)
			newLine(level);
		m_out += '}';
		return true;
	}

	int m_indent;
	std::string m_out;
	nlohmann::detail::serializer<Json> m_serializer;
};

// ---- reading ----------------------------------------------------------------------------------

/// A value while its container is still open.
struct Value
{
	enum Kind
	{
		Null,
		Scalar,
		Number,
		String,
		Object,
		Array
	};
	Kind kind = Null;
	std::string text;
	std::unique_ptr<Properties> block;
	std::vector<Value> elements;
};

/// What a member of an object becomes: a parameter (with or without text) or sub-blocks.
struct Member
{
	std::optional<std::string> text;
	std::vector<std::unique_ptr<Properties>> blocks;
};

/// Builds the block tree from parser events, in one pass. Parameters go straight into the open
/// object's block, which finds a repeated name by its own index; sub-block members wait, in
/// order, until the object closes. A repeated name replaces the earlier value in its place, as a
/// JSON document keeps one member per name.
class Reader : public nlohmann::json_sax<Json>
{
public:
	/// `paramCounts`: how many parameters each object will hold at most, in the order they open.
	explicit Reader(std::vector<std::uint32_t> paramCounts)
		: m_paramCounts(std::move(paramCounts))
	{
	}

	bool null() override { return deliver(Value{Value::Null, {}, {}, {}}); }
	bool boolean(bool value) override { return deliver(Value{Value::Scalar, PropertiesText::write(value), {}, {}}); }
	bool number_integer(number_integer_t value) override
	{
		return deliver(Value{Value::Number, PropertiesText::write(static_cast<std::int64_t>(value)), {}, {}});
	}
	bool number_unsigned(number_unsigned_t value) override
	{
		return deliver(Value{Value::Number, PropertiesText::write(static_cast<std::uint64_t>(value)), {}, {}});
	}
	bool number_float(number_float_t value, const string_t& literal) override
	{
		// The parser turns integers beyond 64 bits into doubles and lets underflow become 0; both
		// would change the value, so they are refused as the text codec refuses them.
		// The lexer hands the literal over with the locale's decimal point in place of ".".
		std::string text = literal;
		for (char& c : text)
			if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E')
				c = '.';
		double exact = 0;
		if (text.find_first_of(".eE") == std::string::npos)
			fail(fmt::format("member '{}' holds the integer {}, which does not fit in 64 bits", currentPath(), text));
		else if (!PropertiesText::read(text, exact))
			fail(fmt::format("member '{}' holds the number {}, which is out of range", currentPath(), text));
		return deliver(Value{Value::Number, PropertiesText::write(static_cast<double>(value)), {}, {}});
	}
	bool string(string_t& value) override { return deliver(Value{Value::String, std::move(value), {}, {}}); }
	bool binary(binary_t&) override { return deliver(Value{}); }

	bool start_object(std::size_t) override
	{
		Frame frame;
		frame.isObject = true;
		frame.block = std::make_unique<Properties>();
		if (m_objectsOpened < m_paramCounts.size())
			frame.block->reserveParams(m_paramCounts[m_objectsOpened]);
		++m_objectsOpened;
		frame.blockDepth = (m_stack.empty() ? 0 : m_stack.back().blockDepth) + 1;
		if (frame.blockDepth > maxDepth)
			fail(fmt::format("block '{}' is nested deeper than {} levels", currentPath(), maxDepth));
		m_stack.push_back(std::move(frame));
		return true;
	}
	bool key(string_t& key) override
	{
		m_stack.back().key = std::move(key);
		return true;
	}
	bool end_object() override
	{
		Frame frame = std::move(m_stack.back());
		m_stack.pop_back();
		if (m_error.empty())
			for (auto& [name, blocks] : frame.groups)
				for (auto& sub : blocks)
				{
					sub->setName(name);
					frame.block->addSubProperties(std::move(sub));
				}
		return deliver(Value{Value::Object, {}, std::move(frame.block), {}});
	}
	bool start_array(std::size_t) override
	{
		Frame frame;
		frame.blockDepth = m_stack.empty() ? 0 : m_stack.back().blockDepth;
		m_stack.push_back(std::move(frame));
		return true;
	}
	bool end_array() override
	{
		Frame frame = std::move(m_stack.back());
		m_stack.pop_back();
		return deliver(Value{Value::Array, {}, {}, std::move(frame.elements)});
	}

	bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
	{
		m_parseError = error.what();
		return false;
	}

	/// The tree, or null with the reason in `error`.
	std::unique_ptr<Properties> result(std::string& error)
	{
		if (!m_parseError.empty())
			error = m_parseError;
		else if (!m_error.empty())
			error = m_error;
		else if (!m_root || m_root->kind != Value::Object)
			error = "the JSON root is not an object";
		else
			return std::move(m_root->block);
		return nullptr;
	}

private:
	struct Frame
	{
		bool isObject = false;
		/// Objects open down to this one.
		int blockDepth = 0;
		/// Objects: the member being read. The keys of the open objects make the path of a
		/// value, put together only for an error message.
		std::string key;
		// Objects: the block with the parameters so far, and the sub-block members in order
		// (an emptied group is one that a later parameter of its name replaced).
		std::unique_ptr<Properties> block;
		std::vector<std::pair<std::string, std::vector<std::unique_ptr<Properties>>>> groups;
		std::unordered_map<std::string, std::size_t> groupIndex;
		// Arrays.
		std::vector<Value> elements;
	};

	/// The first error wins; a later syntax error still takes precedence.
	void fail(const std::string& text)
	{
		if (m_error.empty())
			m_error = text;
	}

	/// Path of the value about to be delivered to the innermost open container.
	std::string currentPath() const
	{
		std::string path;
		for (const Frame& frame : m_stack)
			if (frame.isObject)
				path = memberPath(path, frame.key);
		return path;
	}

	bool deliver(Value value)
	{
		if (m_stack.empty())
		{
			m_root = std::move(value);
			return true;
		}
		Frame& frame = m_stack.back();
		if (!frame.isObject)
		{
			frame.elements.push_back(std::move(value));
			return true;
		}
		if (!m_error.empty())
			return true;  // nothing is built after an error; parsing goes on for syntax errors only
		Member member;
		if (!toMember(value, member))
			return true;
		const auto group = frame.groupIndex.empty() ? frame.groupIndex.end() : frame.groupIndex.find(frame.key);
		if (!member.blocks.empty())
		{
			// The block holds no sub-blocks yet, so this looks at its own parameters only.
			frame.block->removeParam(frame.key);
			if (group != frame.groupIndex.end())
				frame.groups[group->second].second = std::move(member.blocks);
			else
			{
				frame.groupIndex.emplace(frame.key, frame.groups.size());
				frame.groups.emplace_back(frame.key, std::move(member.blocks));
			}
			return true;
		}
		if (group != frame.groupIndex.end())
		{
			frame.groups[group->second].second.clear();
			frame.groupIndex.erase(group);
		}
		if (member.text)
			frame.block->setParamText(frame.key, std::move(*member.text));
		else
			frame.block->setParamWithoutValue(frame.key);
		return true;
	}

	static bool allOf(const std::vector<Value>& values, Value::Kind kind)
	{
		for (const Value& v : values)
			if (v.kind != kind)
				return false;
		return true;
	}

	/// Joins the texts of number elements; false for any other element.
	static bool joinNumbers(const std::vector<Value>& numbers, std::string& text)
	{
		for (const Value& n : numbers)
		{
			if (n.kind != Value::Number)
				return false;
			if (&n != &numbers.front())
				text += ' ';
			text += n.text;
		}
		return true;
	}

	bool toMember(Value& value, Member& member)
	{
		switch (value.kind)
		{
		case Value::Null:
			return true;
		case Value::Scalar:
		case Value::Number:
		case Value::String:
			member.text = std::move(value.text);
			return true;
		case Value::Object:
			member.blocks.push_back(std::move(value.block));
			return true;
		case Value::Array:
			break;
		}
		// Arrays as other writers produce them: of objects, numbers, texts or number vectors.
		std::vector<Value>& elements = value.elements;
		if (elements.empty())
		{
			member.text = std::string();
			return true;
		}
		if (allOf(elements, Value::Object))
		{
			for (Value& element : elements)
				member.blocks.push_back(std::move(element.block));
			return true;
		}
		std::string text;
		if (allOf(elements, Value::Number) && joinNumbers(elements, text))
		{
			member.text = std::move(text);
			return true;
		}
		if (allOf(elements, Value::String))
		{
			std::vector<std::string> items;
			items.reserve(elements.size());
			for (Value& element : elements)
				items.push_back(std::move(element.text));
			member.text = PropertiesText::write(items);
			return true;
		}
		if (allOf(elements, Value::Array))
		{
			const std::size_t size = elements.front().elements.size();
			bool vectors = size > 0;
			for (const Value& vector : elements)
			{
				if (!vectors || vector.elements.size() != size)
				{
					vectors = false;
					break;
				}
				if (!text.empty())
					text += ", ";
				vectors = joinNumbers(vector.elements, text);
			}
			if (vectors)
			{
				member.text = std::move(text);
				return true;
			}
		}
		fail(fmt::format("member '{}' is an array of mixed or unsupported elements", currentPath()));
		return false;
	}

	// A deque: frames are moved in and out, never relocated.
	std::deque<Frame> m_stack;
	std::vector<std::uint32_t> m_paramCounts;
	std::size_t m_objectsOpened = 0;
	std::optional<Value> m_root;
	std::string m_error;
	std::string m_parseError;
};

/// What one pass over a JSON text tells before parsing it.
struct TextShape
{
	/// Deepest bracket nesting, counted so that hostile input cannot make the parser build a huge
	/// stack of nested containers; counting stops past the cap.
	std::size_t depth = 0;
	/// Per object, in the order they open: members whose value is not an object, so that a
	/// block reserves room for its parameters once instead of growing them member by member.
	/// An upper bound (a repeated name counts twice), never more than the text could hold.
	std::vector<std::uint32_t> paramCounts;
};

TextShape scanText(const std::string& text, std::size_t stopAt)
{
	TextShape shape;
	// Open containers: the index of the object's count, or npos for an array.
	constexpr std::size_t arrayMark = std::string::npos;
	std::vector<std::size_t> open;
	bool inString = false, afterColon = false;
	for (std::size_t i = 0; i < text.size(); ++i)
	{
		const char c = text[i];
		if (inString)
		{
			if (c == '\\')
				++i;
			else if (c == '"')
				inString = false;
			continue;
		}
		if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
			continue;
		if (afterColon && c != '{' && !open.empty() && open.back() != arrayMark)
			++shape.paramCounts[open.back()];
		afterColon = false;
		if (c == '"')
			inString = true;
		else if (c == '{' || c == '[')
		{
			open.push_back(c == '[' ? arrayMark : shape.paramCounts.size());
			if (c == '{')
				shape.paramCounts.push_back(0);
			shape.depth = std::max(shape.depth, open.size());
			if (shape.depth > stopAt)
				return shape;
		}
		else if ((c == '}' || c == ']') && !open.empty())
			open.pop_back();
		else if (c == ':')
			afterColon = true;
	}
	return shape;
}

std::unique_ptr<Properties> parse(const std::string& text, const std::string& source)
{
	// The parser would take a NUL byte for the end of the text and ignore what follows.
	if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
	{
		logError(fmt::format("Could not read properties from {}: a NUL byte at offset {}", source, nul));
		return nullptr;
	}
	// Each block level may add an object and an array of objects.
	const std::size_t jsonDepthCap = 2 * static_cast<std::size_t>(maxDepth);
	TextShape shape = scanText(text, jsonDepthCap);
	if (shape.depth > jsonDepthCap)
	{
		logError(fmt::format("Could not read properties from {}: nesting deeper than {} levels", source, maxDepth));
		return nullptr;
	}
	Reader reader(std::move(shape.paramCounts));
	try
	{
		Json::sax_parse(text, &reader);
	}
	catch (const Json::exception& e)
	{
		logError(fmt::format("Could not read properties from {}: {}", source, e.what()));
		return nullptr;
	}
	std::string error;
	std::unique_ptr<Properties> properties = reader.result(error);
	if (!properties)
		logError(fmt::format("Could not read properties from {}: {}", source, error));
	return properties;
}

bool checkFormat(int format)
{
	if (format == FormatJSON)
		return true;
	logError(fmt::format("Unsupported properties format {}; only {} (JSON) is known", format, FormatJSON));
	return false;
}
}

std::optional<std::string> saveToString(const Properties& properties, int format, const std::string& options)
{
	if (!checkFormat(format))
		return std::nullopt;
	int indent = 4;
	if (options == "compact")
		indent = -1;
	else if (!options.empty())
		Log::log(Log::Warning, kCategory, "Ignoring unknown JSON option '" + options + "'");

	try
	{
		Writer writer(indent, Json::error_handler_t::strict);
		if (!writer.write(properties))
			return std::nullopt;
		return writer.take();
	}
	catch (const Json::exception&)
	{
		Log::log(Log::Warning, kCategory, "Properties hold text that is not valid UTF-8; invalid bytes were replaced in the JSON");
	}
	Writer writer(indent, Json::error_handler_t::replace);
	if (!writer.write(properties))
		return std::nullopt;
	return writer.take();
}

bool saveToJSON(const Properties& properties, const std::string& path, int format, const std::string& options)
{
	const auto text = saveToString(properties, format, options);
	if (!text)
	{
		logError("Could not write properties to '" + path + "'");
		return false;
	}
	const std::string partPath = path + ".part";
	{
		std::ofstream file(partPath, std::ios::binary | std::ios::trunc);
		file.write(text->data(), static_cast<std::streamsize>(text->size()));
		file << '\n';
		file.close();
		if (!file)
		{
			std::error_code ignored;
			std::filesystem::remove(partPath, ignored);
			logError("Could not write properties to '" + path + "'");
			return false;
		}
	}
	std::error_code ec;
	std::filesystem::rename(partPath, path, ec);
	if (ec)
	{
		std::error_code ignored;
		std::filesystem::remove(partPath, ignored);
		logError("Could not write properties to '" + path + "': " + ec.message());
		return false;
	}
	return true;
}

std::unique_ptr<Properties> loadFromJSON(const std::string& path)
{
	std::error_code ec;
	const auto size = std::filesystem::file_size(path, ec);
	if (ec)
	{
		logError("Could not read properties from '" + path + "': " + ec.message());
		return nullptr;
	}
	if (size > maxFileBytes)
	{
		logError(fmt::format("Could not read properties from '{}': the file has {} bytes, more than the {} allowed", path, size, maxFileBytes));
		return nullptr;
	}
	std::ifstream file(path, std::ios::binary);
	std::ostringstream text;
	text << file.rdbuf();
	if (!file)
	{
		logError("Could not read properties from '" + path + "'");
		return nullptr;
	}
	return parse(text.str(), "'" + path + "'");
}

std::unique_ptr<Properties> loadFromString(const std::string& text, int format)
{
	if (!checkFormat(format))
		return nullptr;
	return parse(text, "JSON text");
}
}
