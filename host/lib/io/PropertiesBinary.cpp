#include "host/lib/io/PropertiesBinary.h"

#include "host/core/Properties.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <cstdint>
#include <limits>

namespace Kestrion::PropertiesBinary
{
namespace
{
enum ParamFlags : std::uint8_t
{
	HasValue = 1,
	HasDefault = 2,
	DefaultHasValue = 4
};

class Writer
{
public:
	explicit Writer(ByteBuffer& out)
		: m_out(out)
	{
	}

	void u8(std::uint8_t value) { m_out.append(ByteBufferView(&value, 1)); }
	void u32(std::uint32_t value)
	{
		unsigned char bytes[4];
		KestrionFileFormat::storeU32(bytes, value);
		m_out.append(ByteBufferView(bytes, 4));
	}
	void string(const std::string& text)
	{
		u32(static_cast<std::uint32_t>(text.size()));
		m_out.append(ByteBufferView::fromString(text));
	}
	void pairs(const std::map<std::string, std::string>& map)
	{
		u32(static_cast<std::uint32_t>(map.size()));
		for (const auto& [key, value] : map)
		{
			string(key);
			string(value);
		}
	}

private:
	ByteBuffer& m_out;
};

bool writeBlock(const Properties& block, Writer& out, int depth, std::string& error)
{
	if (depth > maxDepth)
	{
		error = "properties nested deeper than " + std::to_string(maxDepth) + " levels";
		return false;
	}
	out.string(block.name());
	out.pairs(block.attributes());
	const std::vector<std::string> names = block.paramNames();
	out.u32(static_cast<std::uint32_t>(names.size()));
	for (const std::string& key : names)
	{
		const std::optional<std::string> value = block.paramText(key);
		const bool hasDefault = block.hasParamDefault(key);
		const std::optional<std::string> defaultValue = block.paramDefaultText(key);
		std::uint8_t flags = 0;
		if (value)
			flags |= HasValue;
		if (hasDefault)
			flags |= HasDefault;
		if (defaultValue)
			flags |= DefaultHasValue;
		out.string(key);
		out.u8(flags);
		if (value)
			out.string(*value);
		if (defaultValue)
			out.string(*defaultValue);
		out.u32(block.paramType(key));
		out.pairs(block.paramAttributes(key));
	}
	const std::vector<const Properties*> subBlocks = block.subPropertiesAll();
	out.u32(static_cast<std::uint32_t>(subBlocks.size()));
	for (const Properties* sub : subBlocks)
		if (!writeBlock(*sub, out, depth + 1, error))
			return false;
	return true;
}

class Reader
{
public:
	explicit Reader(ByteBufferView bytes)
		: m_bytes(bytes)
	{
	}

	std::size_t remaining() const { return m_bytes.size() - m_offset; }

	bool u8(std::uint8_t& out)
	{
		if (remaining() < 1)
			return false;
		out = m_bytes[m_offset++];
		return true;
	}
	bool u32(std::uint32_t& out)
	{
		if (remaining() < 4)
			return false;
		out = KestrionFileFormat::loadU32(m_bytes.data() + m_offset);
		m_offset += 4;
		return true;
	}
	/// A count of items that take at least `minItemBytes` each: never more than the bytes allow.
	bool count(std::uint32_t& out, std::size_t minItemBytes)
	{
		return u32(out) && out <= remaining() / minItemBytes;
	}
	bool string(std::string& out)
	{
		std::uint32_t size = 0;
		if (!u32(size) || size > remaining())
			return false;
		out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_offset), size);
		m_offset += size;
		return true;
	}
	bool pairs(std::map<std::string, std::string>& out)
	{
		std::uint32_t n = 0;
		if (!count(n, 8))
			return false;
		for (std::uint32_t i = 0; i < n; ++i)
		{
			std::string key, value;
			if (!string(key) || !string(value))
				return false;
			out[key] = std::move(value);
		}
		return true;
	}

private:
	ByteBufferView m_bytes;
	std::size_t m_offset = 0;
};

bool readBlock(Reader& in, Properties& block, int depth, std::string& error)
{
	if (depth > maxDepth)
	{
		error = "properties nested deeper than " + std::to_string(maxDepth) + " levels";
		return false;
	}
	std::string name;
	std::map<std::string, std::string> attributes;
	if (!in.string(name) || !in.pairs(attributes))
		return false;
	block.setName(name);
	block.setAttributes(attributes);
	std::uint32_t numParams = 0;
	if (!in.count(numParams, 13))
		return false;
	for (std::uint32_t i = 0; i < numParams; ++i)
	{
		std::string key;
		std::uint8_t flags = 0;
		if (!in.string(key) || !in.u8(flags) || (flags & ~std::uint8_t(HasValue | HasDefault | DefaultHasValue)) != 0 ||
			((flags & DefaultHasValue) && !(flags & HasDefault)) || block.hasParam(key))
			return false;
		std::optional<std::string> value;
		if (flags & HasValue)
		{
			value.emplace();
			if (!in.string(*value))
				return false;
		}
		block.setParamText(key, value.value_or(std::string()));
		if (!value)
			block.setParamWithoutValue(key);
		if (flags & HasDefault)
		{
			std::optional<std::string> defaultValue;
			if (flags & DefaultHasValue)
			{
				defaultValue.emplace();
				if (!in.string(*defaultValue))
					return false;
			}
			block.setParamDefaultText(key, std::move(defaultValue));
		}
		std::uint32_t type = 0;
		std::map<std::string, std::string> paramAttributes;
		if (!in.u32(type) || !in.pairs(paramAttributes))
			return false;
		if (type != 0)
			block.setParamType(key, type);
		if (!paramAttributes.empty())
			block.setParamAttributes(key, paramAttributes);
	}
	std::uint32_t numSubBlocks = 0;
	if (!in.count(numSubBlocks, 16))
		return false;
	for (std::uint32_t i = 0; i < numSubBlocks; ++i)
	{
		Properties* sub = block.addSubProperties(std::string());
		if (!readBlock(in, *sub, depth + 1, error))
			return false;
	}
	return true;
}
}

bool write(const Properties& properties, ByteBuffer& out, std::string& error)
{
	Writer writer(out);
	return writeBlock(properties, writer, 1, error);
}

std::unique_ptr<Properties> read(ByteBufferView bytes, std::string& error)
{
	Reader reader(bytes);
	auto properties = std::make_unique<Properties>();
	error.clear();
	if (!readBlock(reader, *properties, 1, error))
	{
		if (error.empty())
			error = "truncated or malformed properties";
		return nullptr;
	}
	if (reader.remaining() != 0)
	{
		error = "trailing bytes after the properties";
		return nullptr;
	}
	return properties;
}
}
