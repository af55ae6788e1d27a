#include "host/core/PropertiesIO.h"

#include "host/core/Log.h"
#include "host/core/PropertiesBudget.h"

#include <nlohmann/json.hpp>

#include "host/core/FilesystemPath.h"
#include "host/core/FolderSyncFailure.h"
#include "host/core/UnfinishedFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

std::string nestingReason()
{
	return fmt::format("nesting deeper than {} levels", maxDepth);
}

std::string memberPath(const std::string& parent, const std::string& key)
{
	return parent.empty() ? key : parent + "/" + key;
}

std::uint64_t heapBlock(std::uint64_t bytes)
{
	return PropertiesBudget::heapBlock(bytes);
}

std::uint64_t heapOf(const std::string& text)
{
	return PropertiesBudget::heapOf(text);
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
		, m_replacing(utf8Errors == Json::error_handler_t::replace)
		, m_serializer(nlohmann::detail::output_adapter<char>(m_out), ' ', utf8Errors)
	{
	}

	/// False (logged) for a tree that has no JSON form; throws `Json::type_error` for invalid
	/// UTF-8 under the strict handler.
	bool write(const Properties& root) { return writeBlock(root, 1, 0, {}); }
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

	static std::string blockShown(const std::string& blockPath)
	{
		return blockPath.empty() ? std::string("the root block") : "block '" + blockPath + "'";
	}

	/// A quoted text, held to what a reader takes: counted as written, between the quotes.
	void text(const std::string& value, const std::string& blockPath)
	{
		const std::size_t before = m_out.size();
		scalar(Json(value));
		if (m_out.size() - before - 2 > maxTextBytes && m_problem.empty())
			m_problem = fmt::format("Cannot write properties: a text of {} is longer than the {} bytes a text may have", blockShown(blockPath),
				maxTextBytes);
	}

	/// Opens a member of the block at `blockPath`: separator, line break, quoted name.
	/// `written`: the names of the block's members so far, as written.
	void memberName(bool& first, const std::string& name, int level, const std::string& blockPath, std::unordered_set<std::string>& written)
	{
		if (!first)
			m_out += ',';
		first = false;
		newLine(level);
		const std::size_t start = m_out.size();
		text(name, blockPath);
		// The names of a block differ; only replacing invalid bytes can make two of them one,
		// and a reader would keep one member of that name.
		if (m_replacing && !written.emplace(m_out, start, m_out.size() - start).second && m_problem.empty())
			m_problem = "Cannot write properties: two names of " + blockShown(blockPath) + " become the same once invalid UTF-8 is replaced";
		m_out += m_indent < 0 ? ":" : ": ";
	}

	/// False, logged, once a text was too long or two names became one.
	bool textsFit()
	{
		if (m_problem.empty())
			return true;
		logError(m_problem);
		return false;
	}

	/// `level`: the indentation of the line the block opens on; a block in a list sits one
	/// deeper than its nesting alone says.
	bool writeBlock(const Properties& block, int depth, int level, const std::string& path)
	{
		if (depth > maxDepth)
		{
			logError(fmt::format("Cannot write properties: block '{}' is nested deeper than {} levels", path, maxDepth));
			return false;
		}
		bool first = true;
		m_out += '{';
		// The block's own parameter names, in the name order they are visited in: `hasParam` would
		// also find a parameter of a sub-block through a block name that holds "/".
		std::vector<const std::string*> paramNames;
		paramNames.reserve(block.numParams());
		std::unordered_set<std::string> written;
		block.forEachParamText([&](const std::string& key, const std::optional<std::string>& value) {
			paramNames.push_back(&key);
			memberName(first, key, level + 1, path, written);
			if (!value)
				m_out += "null";
			else if (*value == "true" || *value == "false")
				m_out += *value;
			else if (const std::optional<Json> number = numberFor(*value))
				scalar(*number);
			else
				text(*value, path);
		});
		if (!textsFit())
			return false;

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
			const auto byName = [](const std::string* a, const std::string& b) { return *a < b; };
			const auto param = std::lower_bound(paramNames.begin(), paramNames.end(), name, byName);
			if (param != paramNames.end() && **param == name)
			{
				logError(fmt::format("Cannot write properties: '{}' is both a parameter and a sub-block", subPath));
				return false;
			}
			const auto& group = groups[name];
			memberName(first, name, level + 1, path, written);
			if (!textsFit())
				return false;
			if (group.size() == 1)
			{
				if (!writeBlock(*group.front(), depth + 1, level + 1, subPath))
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
				if (!writeBlock(*sub, depth + 1, level + 2, subPath))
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
	/// Invalid UTF-8 is being replaced, not refused.
	bool m_replacing;
	std::string m_out;
	/// Why the tree cannot be written; empty while it can.
	std::string m_problem;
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
	/// Parsing stops at a container opened inside `maxOpen` others: a text that no pass has
	/// measured must not make the parser keep an unbounded stack. It also stops once what it holds
	/// (the tree and what waits to join it) takes more than `allowance` gives for the text read so
	/// far.
	Reader(std::vector<std::uint32_t> paramCounts, std::size_t maxOpen, std::function<std::uint64_t()> allowance, std::string budgetSource)
		: m_paramCounts(std::move(paramCounts))
		, m_maxOpen(maxOpen)
		, m_budget(std::move(allowance), std::move(budgetSource))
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
		if (!mayOpen() || !charge(heapBlock(sizeof(Properties))))
			return false;
		Frame frame;
		frame.isObject = true;
		frame.block = std::make_unique<Properties>();
		if (m_objectsOpened < m_paramCounts.size())
		{
			// Set aside only as far as the allowance reaches: a name repeated throughout a text
			// counts at each place, and would reserve far more room than it fills. An object
			// reserves for members of its own text only, so all reservations together stay within
			// a few times the text.
			const std::uint64_t room = m_budget.room() / (paramBytes + indexBytesPerParam);
			frame.paramRoom = static_cast<std::size_t>(std::min<std::uint64_t>(m_paramCounts[m_objectsOpened], room));
			if (!charge(heapBlock(frame.paramRoom * paramBytes)))
				return false;
			frame.block->reserveParams(frame.paramRoom);
		}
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
		// A name whose last member was a block has a group in the index (a later parameter takes
		// it out), and no parameter.
		if (m_error.empty() && frame.paramsReplaced)
			frame.block->removeParams([&frame](const std::string& name) { return frame.groupIndex.count(name) > 0; });
		if (m_error.empty())
			for (auto& [name, blocks] : frame.groups)
				for (auto& sub : blocks)
				{
					// Each sub-block keeps a copy of its name, and the block a pointer to it (with
					// the room a growing list sets aside).
					if (!charge(heapOf(name) + 3 * sizeof(void*)))
						return false;
					sub->setName(name);
					frame.block->addSubProperties(std::move(sub));
				}
		release(frame.groupBytes);
		return deliver(Value{Value::Object, {}, std::move(frame.block), {}});
	}
	bool start_array(std::size_t) override
	{
		if (!mayOpen())
			return false;
		Frame frame;
		frame.blockDepth = m_stack.empty() ? 0 : m_stack.back().blockDepth;
		m_stack.push_back(std::move(frame));
		return true;
	}
	bool end_array() override
	{
		Frame frame = std::move(m_stack.back());
		m_stack.pop_back();
		// The elements stay held until the member they make is in the tree.
		return deliver(Value{Value::Array, {}, {}, std::move(frame.elements)}, false);
	}

	bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
	{
		// The parser quotes the token it was reading, which may be megabytes long.
		constexpr std::size_t shown = 300;
		m_parseError = error.what();
		if (m_parseError.size() > shown)
			m_parseError = m_parseError.substr(0, shown) + "...";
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
		/// A block member replaced a parameter read before it.
		bool paramsReplaced = false;
		/// Objects: parameters the block has room for, and what the waiting groups hold.
		std::size_t paramRoom = 0;
		std::uint64_t groupBytes = 0;
		// Arrays.
		std::vector<Value> elements;
	};

	static constexpr std::uint64_t indexBytesPerParam = PropertiesBudget::indexBytesPerParam;
	static inline const std::uint64_t paramBytes = PropertiesBudget::paramBytes;
	// A group of sub-blocks waiting under one name: its entry (growing), its index node.
	static constexpr std::uint64_t groupEntryBytes = 3 * (sizeof(std::string) + sizeof(std::vector<void*>)) + 64;

	/// Counts heap that building takes, by what the allocator hands out; false, with the reason,
	/// once what is held passes the allowance. A buffer that replaces another is counted before
	/// the old one is released, as both are held while the elements move.
	bool charge(std::uint64_t bytes)
	{
		if (m_budget.charge(bytes))
			return true;
		if (m_error.empty())
			m_error = m_budget.reason();
		return false;
	}
	void release(std::uint64_t bytes) { m_budget.release(bytes); }

	/// What a value holds that is freed once it is in the tree: its elements with their texts
	/// (and theirs), not the blocks, which the tree keeps.
	static std::uint64_t transientBytes(const Value& value)
	{
		std::uint64_t bytes = heapBlock(value.elements.capacity() * sizeof(Value));
		for (const Value& element : value.elements)
			bytes += heapOf(element.text) + transientBytes(element);
		return bytes;
	}

	/// Counts a parameter the open object's block gained: its name copy, its place in the
	/// block's list (which doubles when full) and in the index.
	bool addedParam(Frame& frame)
	{
		std::uint64_t bytes = heapOf(frame.key) + indexBytesPerParam;
		const std::size_t count = frame.block->numParams();
		std::uint64_t replaced = 0;
		if (count > frame.paramRoom)
		{
			replaced = heapBlock(frame.paramRoom * paramBytes);
			frame.paramRoom = std::max<std::size_t>(count, 2 * frame.paramRoom);
			bytes += heapBlock(frame.paramRoom * paramBytes);
		}
		const bool ok = charge(bytes);
		release(replaced);
		return ok;
	}

	bool mayOpen()
	{
		if (m_stack.size() < m_maxOpen)
			return true;
		m_error = nestingReason();
		return false;
	}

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

	/// `fresh`: a value whose text is not counted yet (arrays count theirs as they fill).
	bool deliver(Value value, bool fresh = true)
	{
		if (fresh && !charge(heapOf(value.text)))
			return false;
		if (m_stack.empty())
		{
			m_root = std::move(value);
			return true;
		}
		Frame& frame = m_stack.back();
		if (!frame.isObject)
		{
			std::vector<Value>& elements = frame.elements;
			if (elements.size() == elements.capacity())
			{
				const std::size_t room = std::max<std::size_t>(1, 2 * elements.capacity());
				if (!charge(heapBlock(room * sizeof(Value))))
					return false;
				const std::uint64_t replaced = heapBlock(elements.capacity() * sizeof(Value));
				elements.reserve(room);
				release(replaced);
			}
			elements.push_back(std::move(value));
			return true;
		}
		if (!m_error.empty())
			return true;  // nothing is built after an error; parsing goes on for syntax errors only
		Member member;
		if (!toMember(value, member))
			return !m_budget.exceeded();
		const auto group = frame.groupIndex.empty() ? frame.groupIndex.end() : frame.groupIndex.find(frame.key);
		if (!member.blocks.empty())
		{
			// A parameter of the name goes when the object ends, with all the others that blocks
			// replaced: one by one, each removal would cost a pass over the block's parameters.
			// The block holds no sub-blocks yet, so this looks at its own parameters only.
			frame.paramsReplaced = frame.paramsReplaced || frame.block->hasParam(frame.key);
			if (group != frame.groupIndex.end())
				frame.groups[group->second].second = std::move(member.blocks);
			else
			{
				const std::uint64_t bytes = groupEntryBytes + 2 * heapOf(frame.key);
				frame.groupBytes += bytes;
				if (!charge(bytes))
					return false;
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
		const std::size_t before = frame.block->numParams();
		if (member.text)
			frame.block->setParamText(frame.key, std::move(*member.text));
		else
			frame.block->setParamWithoutValue(frame.key);
		return frame.block->numParams() == before || addedParam(frame);
	}

	static bool allOf(const std::vector<Value>& values, Value::Kind kind)
	{
		for (const Value& v : values)
			if (v.kind != kind)
				return false;
		return true;
	}

	/// Bytes the joined texts of these elements take, with a separator after each.
	static std::size_t joinedLength(const std::vector<Value>& elements, std::size_t separator)
	{
		std::size_t length = 0;
		for (const Value& element : elements)
			length += element.text.size() + joinedLength(element.elements, 1) + separator;
		return length;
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
		// The elements (and their texts) are let go once the member holds what they make.
		const std::uint64_t elementBytes = transientBytes(value);
		std::uint64_t madeBytes = 0;
		const bool made = toMember(value.elements, member, madeBytes);
		if (!made || !charge(madeBytes))
			return false;
		release(elementBytes + madeBytes - (member.text ? heapOf(*member.text) : 0));
		return true;
	}

	/// Arrays as other writers produce them: of objects, numbers, texts or number vectors.
	/// `madeBytes`: what the member holds, and what making it took besides, that the elements
	/// did not hold.
	bool toMember(std::vector<Value>& elements, Member& member, std::uint64_t& madeBytes)
	{
		if (elements.empty())
		{
			member.text = std::string();
			return true;
		}
		if (allOf(elements, Value::Object))
		{
			member.blocks.reserve(elements.size());
			madeBytes = heapBlock(elements.size() * sizeof(void*));
			for (Value& element : elements)
				member.blocks.push_back(std::move(element.block));
			return true;
		}
		std::string text;
		// Joined once into a text of its exact size: a list that doubles as it grows would hold
		// up to twice its size.
		if (allOf(elements, Value::Number) || allOf(elements, Value::Array))
			text.reserve(joinedLength(elements, 2));
		if (allOf(elements, Value::Number) && joinNumbers(elements, text))
		{
			madeBytes = heapOf(text);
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
			madeBytes = heapBlock(items.capacity() * sizeof(std::string)) + heapOf(*member.text);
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
				madeBytes = heapOf(text);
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
	std::size_t m_maxOpen;
	PropertiesBudget m_budget;
	std::size_t m_objectsOpened = 0;
	std::optional<Value> m_root;
	std::string m_error;
	std::string m_parseError;
};

/// Each block level may add an object and an array of objects.
constexpr std::size_t jsonDepthCap = 2 * static_cast<std::size_t>(maxDepth);

/// What reading a text may hold at once: a collection's record takes about four times its text
/// (names, values and blocks with their bookkeeping), a list of a million short names nine,
/// while a text of empty objects, bare numbers or short strings in a list would take thirty times
/// and more (each element waits in a slot of its own until its list closes), and compresses a
/// thousandfold.
std::uint64_t treeAllowance(std::uint64_t textBytes)
{
	constexpr std::uint64_t perTextByte = 16;
	constexpr std::uint64_t free = std::uint64_t(64) << 20;
	return perTextByte * textBytes + free;
}

/// One pass over a JSON text, piece by piece, before the parser sees it: what would make parsing
/// it unsafe, and how much room each block needs.
class TextScan
{
public:
	explicit TextScan(bool countParams)
		: m_countParams(countParams)
	{
	}

	void feed(const char* text, std::size_t size)
	{
		// Open containers: the index of the object's count, or npos for an array.
		constexpr std::size_t arrayMark = std::string::npos;
		for (std::size_t i = 0; i < size && m_problem.empty(); ++i)
		{
			const char c = text[i];
			if (c == '\0')
			{
				// The parser would take it for the end of the text and ignore what follows.
				m_problem = fmt::format("a NUL byte at offset {}", m_offset + i);
				break;
			}
			if (m_inString)
			{
				if (m_escaped)
					m_escaped = false;
				else if (c == '\\')
					m_escaped = true;
				else if (c == '"')
				{
					m_inString = false;
					continue;
				}
				// The parser holds a text about three times over while it reads it.
				if (++m_textBytes > maxTextBytes)
					m_problem = fmt::format("the text at offset {} is longer than the {} bytes allowed", m_textStart, maxTextBytes);
				continue;
			}
			// The parser also keeps every byte since the last text or number began (its last token,
			// for messages): whitespace and brackets do not run on for ever either.
			if (c == '"' || c == '-' || (c >= '0' && c <= '9'))
				m_untokenised = 0;
			else if (++m_untokenised > maxTextBytes)
			{
				m_problem = fmt::format("{} bytes from offset {} hold no text or number, more than the {} allowed", m_untokenised,
					m_offset + i + 1 - m_untokenised, maxTextBytes);
				break;
			}
			if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
				continue;
			if (m_countParams && m_afterColon && c != '{' && !m_open.empty() && m_open.back() != arrayMark)
				++paramCounts[m_open.back()];
			m_afterColon = false;
			if (c == '"')
			{
				m_inString = true;
				m_textBytes = 0;
				m_textStart = m_offset + i;
			}
			else if (c == '{' || c == '[')
			{
				// Hostile input must not make the parser keep a huge stack of open containers.
				if (m_open.size() == jsonDepthCap)
				{
					m_problem = nestingReason();
					break;
				}
				m_open.push_back(c == '{' && m_countParams ? paramCounts.size() : arrayMark);
				if (c == '{' && m_countParams)
					paramCounts.push_back(0);
			}
			else if ((c == '}' || c == ']') && !m_open.empty())
				m_open.pop_back();
			else if (c == ':')
				m_afterColon = true;
		}
		m_offset += size;
	}

	/// Why the text must not be parsed (a NUL byte, nesting beyond the cap, a text longer than
	/// `maxTextBytes`); empty while there is no such reason.
	const std::string& problem() const { return m_problem; }

	/// Per object, in the order they open, when counted: members whose value is not an object,
	/// so that a block reserves room for its parameters once instead of growing them member by
	/// member. An upper bound (a repeated name counts twice), never more than the text could hold.
	std::vector<std::uint32_t> paramCounts;

private:
	bool m_countParams;
	std::vector<std::size_t> m_open;
	bool m_inString = false, m_escaped = false, m_afterColon = false;
	std::uint64_t m_offset = 0, m_textStart = 0, m_textBytes = 0, m_untokenised = 0;
	std::string m_problem;
};

/// A text that arrives in pieces, as the parser's input: the parser reads it through `begin` and
/// `end`, and the next piece is read when one is used up, so the text is never held whole.
class PieceInput
{
public:
	/// Thrown out of the parser when the text cannot go on: it stops at once, instead of taking
	/// the cut for a syntax error and quoting the token it was reading.
	struct Stopped
	{
		std::string reason;
	};

	/// `scanned`: a text that a pass of its own has already found safe to parse.
	PieceInput(const TextSource& read, std::uint64_t maxBytes, bool scanned)
		: m_read(read)
		, m_maxBytes(maxBytes)
		, m_scan(false)
		, m_scanned(scanned)
	{
	}

	class Iterator
	{
	public:
		using iterator_category = std::input_iterator_tag;
		using value_type = char;
		using difference_type = std::ptrdiff_t;
		using pointer = const char*;
		using reference = const char&;

		explicit Iterator(PieceInput* input)
			: m_input(input)
		{
		}
		reference operator*() const { return m_input->m_piece[m_input->m_position]; }
		Iterator& operator++()
		{
			if (++m_input->m_position == m_input->m_size && !m_input->refill())
				m_input->m_ended = true;
			return *this;
		}
		Iterator operator++(int)
		{
			Iterator before = *this;
			++*this;
			return before;
		}
		bool operator==(const Iterator& other) const { return ended() == other.ended(); }
		bool operator!=(const Iterator& other) const { return !(*this == other); }

	private:
		bool ended() const { return !m_input || m_input->m_ended; }
		PieceInput* m_input;
	};

	/// Reads the first piece; throws `Stopped`.
	Iterator begin()
	{
		// Not cleared: each piece is written before it is read, and a short text (a record of a
		// structure, read thousands of times in one import) must not pay for a megabyte of zeros.
		m_piece.reset(new char[pieceBytes]);
		m_ended = !refill();
		return Iterator(this);
	}
	Iterator end() { return Iterator(nullptr); }
	/// Bytes of the text read so far.
	std::uint64_t bytesRead() const { return m_total; }

private:
	bool refill()
	{
		m_position = m_size = 0;
		std::string problem;
		const std::optional<std::size_t> count = m_read(m_piece.get(), pieceBytes);
		if (!count)
			problem = "the text cannot be read";
		else if (*count > m_maxBytes - m_total)
			problem = fmt::format("the text has more than the {} bytes allowed", m_maxBytes);
		else if (!m_scanned)
		{
			// A piece that makes the text unsafe never reaches the parser.
			m_scan.feed(m_piece.get(), *count);
			problem = m_scan.problem();
		}
		if (!problem.empty())
			throw Stopped{problem};
		if (*count == 0)
			return false;
		m_total += *count;
		m_size = *count;
		return true;
	}

	const TextSource& m_read;
	std::uint64_t m_maxBytes;
	static constexpr std::size_t pieceBytes = std::size_t(1) << 20;
	std::unique_ptr<char[]> m_piece;
	std::size_t m_position = 0, m_size = 0;
	std::uint64_t m_total = 0;
	TextScan m_scan;
	bool m_scanned;
	bool m_ended = false;
};

/// Runs the parser over the input into a tree; null, with the reason logged, on any error.
template <typename Parse>
std::unique_ptr<Properties> build(std::vector<std::uint32_t> paramCounts, std::function<std::uint64_t()> allowance, std::string budgetSource,
	const std::string& source, const Parse& parse)
{
	Reader reader(std::move(paramCounts), jsonDepthCap, std::move(allowance), std::move(budgetSource));
	std::string error;
	try
	{
		parse(reader);
	}
	catch (const Json::exception& e)
	{
		error = e.what();
	}
	catch (const PieceInput::Stopped& stopped)
	{
		error = stopped.reason;
	}
	std::unique_ptr<Properties> properties;
	if (error.empty())
		properties = reader.result(error);
	if (!properties)
		logError(fmt::format("Could not read properties from {}: {}", source, error));
	return properties;
}

std::unique_ptr<Properties> parse(const std::string& text, const std::string& source)
{
	TextScan scan(true);
	scan.feed(text.data(), text.size());
	if (!scan.problem().empty())
	{
		logError(fmt::format("Could not read properties from {}: {}", source, scan.problem()));
		return nullptr;
	}
	return build(std::move(scan.paramCounts), [&text] { return treeAllowance(text.size()); }, "a text of its size", source,
		[&](Reader& reader) { Json::sax_parse(text, &reader); });
}

/// Parses a text read piece by piece. `scanned`: a first pass over the same text found it safe
/// and `paramCounts` (otherwise each piece is checked as it arrives and blocks grow as they fill).
/// `storedBytes`: what the text takes where it is kept compressed, when it is.
std::unique_ptr<Properties> parsePieces(const TextSource& read, std::vector<std::uint32_t> paramCounts, bool scanned, const std::string& source,
	std::optional<std::uint64_t> storedBytes = std::nullopt)
{
	PieceInput input(read, maxFileBytes, scanned);
	// A text that inflates a thousandfold is held to what its stored bytes allow a tree, as a
	// compressed block of the native data file is.
	const auto allowance = [&input, storedBytes] {
		const std::uint64_t forText = treeAllowance(input.bytesRead());
		return storedBytes ? std::min(forText, PropertiesBudget::storedAllowance(*storedBytes)) : forText;
	};
	return build(std::move(paramCounts), allowance, storedBytes ? fmt::format("a text stored in {} bytes", *storedBytes) : "a text of its size", source,
		[&](Reader& reader) { Json::sax_parse(input.begin(), input.end(), &reader); });
}

/// Pieces of an open file from its start, by positioned reads.
TextSource fileText(int descriptor)
{
	return [descriptor, offset = std::uint64_t(0)](char* buffer, std::size_t size) mutable -> std::optional<std::size_t> {
		for (;;)
		{
			const ssize_t count = ::pread(descriptor, buffer, size, static_cast<off_t>(offset));
			if (count < 0 && errno == EINTR)
				continue;
			if (count < 0)
				return std::nullopt;
			offset += static_cast<std::uint64_t>(count);
			return static_cast<std::size_t>(count);
		}
	};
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
	// Written beside the target and renamed over it: a link at the path is replaced, never
	// followed, and a failed save leaves a former file intact.
	std::string partPath, error;
	Filesystem::UnfinishedFile unfinished;
	const int descriptor = Filesystem::createBeside(Filesystem::Path(path), partPath, error, unfinished);
	if (descriptor < 0)
	{
		logError("Could not write properties to '" + path + "': " + error);
		return false;
	}
	const std::string bytes = *text + '\n';
	std::size_t written = 0;
	while (written < bytes.size())
	{
		const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0)
		{
			errno = count == 0 ? EIO : errno;
			break;
		}
		written += static_cast<std::size_t>(count);
	}
	std::error_code ec;
	// On the disk before the rename, and the rename on the disk before success: a crash leaves
	// the former file or the new one, never an empty one.
	if (written < bytes.size() || !Filesystem::keepModeOfReplaced(Filesystem::Path(path), descriptor) || ::fdatasync(descriptor) != 0)
		ec = std::error_code(errno, std::generic_category());
	if (::close(descriptor) != 0 && !ec)
		ec = std::error_code(errno, std::generic_category());
	if (!ec)
		std::filesystem::rename(partPath, path, ec);
	if (!ec && !Filesystem::syncParentFolder(Filesystem::Path(path)))
	{
		logError("Could not write properties to '" + path + "': " +
			Filesystem::unsyncedFolderReason(false, std::error_code(errno, std::generic_category()).message()));
		return false;
	}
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
	const std::string source = "'" + path + "'";
	std::uint64_t size = 0;
	std::string problem;
	const int descriptor = Filesystem::openRegularFile(Filesystem::Path(path), size, problem);
	if (descriptor < 0)
	{
		logError("Could not read properties from " + source + ": " + problem);
		return nullptr;
	}
	const std::unique_ptr<int, void (*)(int*)> closer(new int(descriptor), [](int* fd) {
		::close(*fd);
		delete fd;
	});
	if (size > maxFileBytes)
	{
		logError(fmt::format("Could not read properties from {}: the file has {} bytes, more than the {} allowed", source, size, maxFileBytes));
		return nullptr;
	}
	// Two passes over the file instead of one over a copy of it: the first finds what would make
	// it unsafe and the room each block needs, the second builds the tree.
	TextScan scan(true);
	std::vector<char> piece(std::size_t(1) << 20);
	const TextSource scanRead = fileText(descriptor);
	for (std::uint64_t offset = 0; problem.empty();)
	{
		const std::optional<std::size_t> count = scanRead(piece.data(), piece.size());
		if (!count)
			problem = "the file cannot be read";
		else if (*count > maxFileBytes - offset)
			problem = fmt::format("the file has more than the {} bytes allowed", maxFileBytes);
		else if (*count == 0)
			break;
		else
		{
			scan.feed(piece.data(), *count);
			problem = scan.problem();
			offset += *count;
		}
	}
	if (!problem.empty())
	{
		logError("Could not read properties from " + source + ": " + problem);
		return nullptr;
	}
	piece = {};
	return parsePieces(fileText(descriptor), std::move(scan.paramCounts), true, source);
}

std::unique_ptr<Properties> loadFromPieces(const TextSource& read, const std::string& source, std::optional<std::uint64_t> storedBytes)
{
	return parsePieces(read, {}, false, source, storedBytes);
}

std::unique_ptr<Properties> loadFromString(const std::string& text, int format)
{
	if (!checkFormat(format))
		return nullptr;
	return parse(text, "JSON text");
}
}
