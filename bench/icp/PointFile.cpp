/*
 * Turns the bytes of a point file into a list of 3D points, or into no points and a reason.
 * readPointFile loads the whole file, and readPoints picks the PLY or the plain-text reader from
 * the first bytes. Both readers cut lines and words as views into the same buffer, which must
 * outlive them, while the returned points are copies. Finite coordinates are checked once, after
 * either reader, because number parsing accepts words such as nan.
 */
#include "PointFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace Kestrion::Bench
{
namespace
{
// One scalar column of a PLY vertex: its size in bytes and how its bits are read.
struct Property
{
	std::string name;
	int size = 0;
	char kind = 'f'; // 'i' signed, 'u' unsigned, 'f' floating point
};

// Cuts the first line off the front of `text`, which shrinks by it: "1 2\r\n3" gives "1 2" and
// leaves "3". A last line without a newline takes all that remains.
std::string_view nextLine(std::string_view& text)
{
	const size_t end = text.find('\n');
	std::string_view line = text.substr(0, end);
	text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
	if (!line.empty() && line.back() == '\r')
		line.remove_suffix(1);
	return line;
}

std::vector<std::string_view> words(std::string_view line)
{
	std::vector<std::string_view> out;
	size_t i = 0;
	while (i < line.size())
	{
		while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
			++i;
		size_t j = i;
		while (j < line.size() && line[j] != ' ' && line[j] != '\t')
			++j;
		if (j > i)
			out.push_back(line.substr(i, j - i));
		i = j;
	}
	return out;
}

bool parseNumber(std::string_view word, double& out)
{
	const char* first = word.data();
	// from_chars takes no leading plus sign, so it is stepped over.
	if (!word.empty() && word.front() == '+')
		++first;
	const auto result = std::from_chars(first, word.data() + word.size(), out);
	// The whole word must be used up: "1.5x" stops at the x and is refused, as is a value out of
	// range.
	return result.ec == std::errc() && result.ptr == word.data() + word.size();
}

std::optional<Property> propertyType(std::string_view type)
{
	static const std::array<std::pair<std::string_view, Property>, 16> types{{
		{"char", {"", 1, 'i'}},	  {"int8", {"", 1, 'i'}},	  {"uchar", {"", 1, 'u'}}, {"uint8", {"", 1, 'u'}},
		{"short", {"", 2, 'i'}},  {"int16", {"", 2, 'i'}},	  {"ushort", {"", 2, 'u'}}, {"uint16", {"", 2, 'u'}},
		{"int", {"", 4, 'i'}},	  {"int32", {"", 4, 'i'}},	  {"uint", {"", 4, 'u'}},	{"uint32", {"", 4, 'u'}},
		{"float", {"", 4, 'f'}},  {"float32", {"", 4, 'f'}}, {"double", {"", 8, 'f'}}, {"float64", {"", 8, 'f'}},
	}};
	for (const auto& entry : types)
		if (entry.first == type)
			return entry.second;
	return std::nullopt;
}

// Copies the value into a little-endian buffer first, so the bytes may sit at an unaligned
// address. Big-endian 01 02 as a 2-byte integer becomes 02 01 and reads as 258 on a little-endian
// machine.
double binaryValue(const unsigned char* bytes, const Property& property, bool bigEndian)
{
	std::array<unsigned char, 8> raw{};
	std::memcpy(raw.data(), bytes, static_cast<size_t>(property.size));
	if (bigEndian)
		std::reverse(raw.begin(), raw.begin() + property.size);
	switch (property.kind)
	{
	case 'f':
		if (property.size == 4)
		{
			float v;
			std::memcpy(&v, raw.data(), 4);
			return v;
		}
		else
		{
			double v;
			std::memcpy(&v, raw.data(), 8);
			return v;
		}
	case 'i':
		switch (property.size)
		{
		case 1:
			return static_cast<std::int8_t>(raw[0]);
		case 2:
		{
			std::int16_t v;
			std::memcpy(&v, raw.data(), 2);
			return v;
		}
		default:
		{
			std::int32_t v;
			std::memcpy(&v, raw.data(), 4);
			return v;
		}
		}
	default:
		switch (property.size)
		{
		case 1:
			return raw[0];
		case 2:
		{
			std::uint16_t v;
			std::memcpy(&v, raw.data(), 2);
			return v;
		}
		default:
		{
			std::uint32_t v;
			std::memcpy(&v, raw.data(), 4);
			return v;
		}
		}
	}
}

std::optional<std::vector<Eigen::Vector3d>> fail(std::string& error, std::string reason)
{
	error = std::move(reason);
	return std::nullopt;
}

// Walks the header line by line to learn the format, the vertex count and the property order, then
// reads that many vertices from what is left of `text`. The vertex element has to come first,
// since its data then starts right after end_header.
std::optional<std::vector<Eigen::Vector3d>> readPly(std::string_view text, std::string& error)
{
	nextLine(text); // "ply"
	enum Format
	{
		Ascii,
		Little,
		Big
	} format = Ascii;
	bool haveFormat = false;
	bool inVertex = false;
	bool vertexSeen = false;
	std::uint64_t count = 0;
	std::vector<Property> properties;
	for (;;)
	{
		if (text.empty())
			return fail(error, "PLY header has no end_header");
		const std::vector<std::string_view> w = words(nextLine(text));
		if (w.empty() || w[0] == "comment" || w[0] == "obj_info")
			continue;
		if (w[0] == "end_header")
			break;
		if (w[0] == "format" && w.size() >= 2)
		{
			haveFormat = true;
			if (w[1] == "ascii")
				format = Ascii;
			else if (w[1] == "binary_little_endian")
				format = Little;
			else if (w[1] == "binary_big_endian")
				format = Big;
			else
				return fail(error, "PLY format is not ascii or binary");
		}
		else if (w[0] == "element" && w.size() == 3)
		{
			if (vertexSeen)
			{
				inVertex = false;
				continue; // later elements (faces) are not read
			}
			if (w[1] != "vertex")
				return fail(error, "PLY's first element is not vertex");
			// Parsed as unsigned, so a minus sign or a count beyond 64 bits is refused.
			const auto result = std::from_chars(w[2].data(), w[2].data() + w[2].size(), count);
			if (result.ec != std::errc() || result.ptr != w[2].data() + w[2].size())
				return fail(error, "PLY vertex count is not a number");
			inVertex = vertexSeen = true;
		}
		else if (w[0] == "property" && inVertex)
		{
			// A list would give vertices different lengths, and the fixed record size below relies
			// on equal ones.
			if (w.size() != 3)
				return fail(error, "PLY vertex property is a list or malformed");
			auto property = propertyType(w[1]);
			if (!property)
				return fail(error, "PLY vertex property has an unknown type");
			property->name = std::string(w[2]);
			properties.push_back(*property);
		}
		else if (w[0] != "property")
			return fail(error, "PLY header line is not understood");
	}
	if (!haveFormat || !vertexSeen)
		return fail(error, "PLY header lacks a format or a vertex element");
	// Index of the x, y and z property among the columns, in whatever order the header names them;
	// -1 marks one not found.
	std::array<int, 3> column{-1, -1, -1};
	for (size_t p = 0; p < properties.size(); ++p)
		for (int axis = 0; axis < 3; ++axis)
			if (properties[p].name == std::string(1, static_cast<char>('x' + axis)))
				column[static_cast<size_t>(axis)] = static_cast<int>(p);
	if (*std::min_element(column.begin(), column.end()) < 0)
		return fail(error, "PLY vertices lack x, y or z");

	std::vector<Eigen::Vector3d> points;
	if (format == Ascii)
	{
		// Each vertex needs at least a line of one character per property: bounds the reserve.
		if (count > text.size())
			return fail(error, "PLY vertex count exceeds the file");
		points.reserve(static_cast<size_t>(count));
		for (std::uint64_t v = 0; v < count; ++v)
		{
			if (text.empty())
				return fail(error, "PLY file ends before its vertices do");
			const std::vector<std::string_view> w = words(nextLine(text));
			// Extra words are ignored, but a blank line fails here, since at least three
			// properties exist by now.
			if (w.size() < properties.size())
				return fail(error, "PLY vertex line has too few values");
			Eigen::Vector3d p;
			for (int axis = 0; axis < 3; ++axis)
				if (!parseNumber(w[static_cast<size_t>(column[static_cast<size_t>(axis)])], p[axis]))
					return fail(error, "PLY vertex value is not a number");
			points.push_back(p);
		}
	}
	else
	{
		size_t record = 0;
		std::vector<size_t> offsets;
		// Offsets are running sums: float x, y, z and a uchar give 0, 4, 8, 12 and a record of 13
		// bytes.
		for (const Property& property : properties)
		{
			offsets.push_back(record);
			record += static_cast<size_t>(property.size);
		}
		// Dividing avoids the overflow that count * record could have: 30 bytes hold 2 records of
		// 13, so a count of 3 is refused. Bytes after the vertices, such as faces, stay unread.
		if (record == 0 || count > text.size() / record)
			return fail(error, "PLY vertex data is shorter than its count says");
		points.reserve(static_cast<size_t>(count));
		const auto* data = reinterpret_cast<const unsigned char*>(text.data());
		for (std::uint64_t v = 0; v < count; ++v)
		{
			const unsigned char* base = data + v * record;
			Eigen::Vector3d p;
			for (int axis = 0; axis < 3; ++axis)
			{
				const auto c = static_cast<size_t>(column[static_cast<size_t>(axis)]);
				p[axis] = binaryValue(base + offsets[c], properties[c], format == Big);
			}
			points.push_back(p);
		}
	}
	return points;
}

std::optional<std::vector<Eigen::Vector3d>> readXyz(std::string_view text, std::string& error)
{
	std::vector<Eigen::Vector3d> points;
	size_t lineNumber = 0;
	while (!text.empty())
	{
		// Skipped lines count too, so the number in the error matches the file's own lines.
		++lineNumber;
		const std::vector<std::string_view> w = words(nextLine(text));
		if (w.empty() || w[0].front() == '#')
			continue;
		Eigen::Vector3d p;
		if (w.size() < 3 || !parseNumber(w[0], p.x()) || !parseNumber(w[1], p.y()) || !parseNumber(w[2], p.z()))
			return fail(error, "line " + std::to_string(lineNumber) + " is not \"x y z\"");
		points.push_back(p);
	}
	// An empty text yields an empty list, not a failure, so a caller that needs points must check
	// the size.
	return points;
}
}

std::optional<std::vector<Eigen::Vector3d>> readPoints(std::string_view bytes, std::string& error)
{
	auto points = bytes.substr(0, 4) == "ply\n" || bytes.substr(0, 5) == "ply\r\n" ? readPly(bytes, error) : readXyz(bytes, error);
	if (points)
		for (const auto& p : *points)
			if (!p.allFinite())
				return fail(error, "a point has a non-finite coordinate");
	return points;
}

std::optional<std::vector<Eigen::Vector3d>> readPointFile(const std::string& path, std::string& error)
{
	// A device or a pipe may never end: only a file has a size to read to.
	std::error_code status;
	// A missing path passes this test and is reported by the failed open below.
	if (std::filesystem::exists(path, status) && !std::filesystem::is_regular_file(path, status))
		return fail(error, path + ": not a regular file");
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return fail(error, "cannot open " + path);
	const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	auto points = readPoints(bytes, error);
	if (!points)
		error = path + ": " + error;
	return points;
}
}
