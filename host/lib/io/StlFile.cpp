#include "host/lib/io/StlFile.h"

#include "host/core/Log.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/mesh/Mesh.h"

#include <fmt/format.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <vector>

namespace Kestrion::StlFile
{
namespace
{
const char* const category = "Lib.StlFile";
constexpr std::size_t headerBytes = 84;
constexpr std::size_t triangleBytes = 50;
/// ASCII files take about 250 bytes per triangle; anything much larger is not a mesh we read.
constexpr std::uint64_t maxAsciiBytes = std::uint64_t(1) << 31;

std::nullptr_t fail(const std::string& path, const std::string& text)
{
	Log::log(Log::Error, category, "Failed to read STL file " + path + ": " + text);
	return nullptr;
}

/// Collects triangles, sharing corners that have exactly the same coordinates.
class MeshBuilder
{
public:
	explicit MeshBuilder(std::uint64_t triangles)
	{
		m_faces.reserve(static_cast<std::size_t>(triangles));
		m_index.reserve(static_cast<std::size_t>(triangles));
	}

	void addTriangle(const std::array<Eigen::Vector3d, 3>& corners)
	{
		Mesh::Face face;
		for (int i = 0; i < 3; ++i)
			face[static_cast<std::size_t>(i)] = vertexIndex(corners[static_cast<std::size_t>(i)]);
		if (face[0] == face[1] || face[1] == face[2] || face[0] == face[2])
			++m_degenerate;
		else
			m_faces.push_back(face);
	}

	std::unique_ptr<Mesh> finish(const std::string& path, const std::string& name)
	{
		if (m_degenerate > 0)
			Log::log(Log::Warning, category, fmt::format("Skipping {} degenerate triangles in {}", m_degenerate, path));
		auto mesh = std::make_unique<Mesh>(name);
		if (!mesh->setGeometry(std::move(m_vertices), std::move(m_faces)))
			return nullptr;
		return mesh;
	}

private:
	struct Key
	{
		std::array<std::uint64_t, 3> bits;
		bool operator==(const Key& other) const { return bits == other.bits; }
	};
	struct KeyHash
	{
		std::size_t operator()(const Key& key) const
		{
			std::uint64_t h = 1469598103934665603ull;
			for (std::uint64_t b : key.bits)
				h = (h ^ b) * 1099511628211ull ^ (b >> 29);
			return static_cast<std::size_t>(h);
		}
	};

	Mesh::Index vertexIndex(const Eigen::Vector3d& p)
	{
		Key key;
		for (int i = 0; i < 3; ++i)
		{
			// Adding zero turns -0 into +0, so the two zeros share a vertex.
			const double value = p[i] + 0.0;
			std::memcpy(&key.bits[static_cast<std::size_t>(i)], &value, sizeof value);
		}
		const auto [it, inserted] = m_index.emplace(key, static_cast<Mesh::Index>(m_vertices.size()));
		if (inserted)
			m_vertices.push_back(p);
		return it->second;
	}

	std::vector<Eigen::Vector3d> m_vertices;
	std::vector<Mesh::Face> m_faces;
	std::unordered_map<Key, Mesh::Index, KeyHash> m_index;
	std::uint64_t m_degenerate = 0;
};

std::uint32_t readU32(const unsigned char* p)
{
	return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

float readFloat(const unsigned char* p)
{
	const std::uint32_t bits = readU32(p);
	float value;
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

void writeFloat(unsigned char* p, float value)
{
	std::uint32_t bits;
	std::memcpy(&bits, &value, sizeof bits);
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::unique_ptr<Mesh> readBinary(const ByteSource& source, std::uint64_t triangles, const std::string& path)
{
	MeshBuilder builder(triangles);
	constexpr std::uint64_t perChunk = 1 << 16;
	std::vector<unsigned char> chunk(static_cast<std::size_t>(perChunk * triangleBytes));
	for (std::uint64_t first = 0; first < triangles; first += perChunk)
	{
		const std::uint64_t count = std::min(perChunk, triangles - first);
		if (!source.read(headerBytes + first * triangleBytes, chunk.data(), static_cast<std::size_t>(count * triangleBytes)))
			return fail(path, "cannot read the triangles");
		for (std::uint64_t t = 0; t < count; ++t)
		{
			const unsigned char* record = chunk.data() + t * triangleBytes + 12;
			std::array<Eigen::Vector3d, 3> corners;
			for (int c = 0; c < 3; ++c)
				for (int i = 0; i < 3; ++i)
				{
					const float value = readFloat(record + 12 * c + 4 * i);
					if (!std::isfinite(value))
						return fail(path, fmt::format("triangle {} has a non-finite coordinate", first + t));
					corners[static_cast<std::size_t>(c)][i] = value;
				}
			builder.addTriangle(corners);
		}
	}
	return builder.finish(path, std::filesystem::path(path).stem().string());
}

/// Whitespace-separated words of an ASCII file, with the rest of a line on demand.
class Words
{
public:
	explicit Words(std::string_view text)
		: m_text(text)
	{
	}

	std::string_view next()
	{
		while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
			++m_pos;
		const std::size_t start = m_pos;
		while (m_pos < m_text.size() && !std::isspace(static_cast<unsigned char>(m_text[m_pos])))
			++m_pos;
		return m_text.substr(start, m_pos - start);
	}

	std::string_view restOfLine()
	{
		const std::size_t start = m_pos;
		while (m_pos < m_text.size() && m_text[m_pos] != '\n')
			++m_pos;
		std::string_view line = m_text.substr(start, m_pos - start);
		while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
			line.remove_prefix(1);
		while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
			line.remove_suffix(1);
		return line;
	}

	bool expect(std::string_view word) { return next() == word; }

	bool number(double& out)
	{
		const std::string_view word = next();
		const char* begin = word.data();
		if (!word.empty() && *begin == '+')
			++begin;
		const auto [end, error] = std::from_chars(begin, word.data() + word.size(), out);
		return error == std::errc() && end == word.data() + word.size() && std::isfinite(out);
	}

	std::size_t line() const { return static_cast<std::size_t>(std::count(m_text.begin(), m_text.begin() + static_cast<std::ptrdiff_t>(m_pos), '\n')) + 1; }

private:
	std::string_view m_text;
	std::size_t m_pos = 0;
};

std::unique_ptr<Mesh> readAscii(const std::string& text, const std::string& path)
{
	Words words(text);
	words.next(); // "solid"
	std::string name(words.restOfLine());
	MeshBuilder builder(text.size() / 256);
	std::uint64_t triangles = 0;
	const auto bad = [&](const std::string& what) {
		return fail(path, fmt::format("{} near line {}", what, words.line()));
	};
	for (;;)
	{
		const std::string_view word = words.next();
		if (word == "endsolid")
		{
			words.restOfLine();
			const std::string_view after = words.next();
			if (after.empty())
				break;
			// Several solids in one file make one mesh.
			if (after != "solid")
				return bad("text after \"endsolid\"");
			words.restOfLine();
			continue;
		}
		if (word.empty())
			return bad("the file ends before \"endsolid\"");
		if (word != "facet" || !words.expect("normal"))
			return bad("\"facet normal\" expected");
		double ignored;
		for (int i = 0; i < 3; ++i)
			if (!words.number(ignored))
				return bad("bad facet normal");
		if (!words.expect("outer") || !words.expect("loop"))
			return bad("\"outer loop\" expected");
		std::array<Eigen::Vector3d, 3> corners;
		for (auto& corner : corners)
		{
			if (!words.expect("vertex"))
				return bad("\"vertex\" expected");
			for (int i = 0; i < 3; ++i)
				if (!words.number(corner[i]))
					return bad("bad vertex coordinate");
		}
		if (!words.expect("endloop") || !words.expect("endfacet"))
			return bad("a facet must have three vertices");
		if (++triangles > maxTriangles)
			return bad("too many triangles");
		builder.addTriangle(corners);
	}
	return builder.finish(path, name.empty() ? std::filesystem::path(path).stem().string() : name);
}

/// The corners of each face in world coordinates, with the face's unit normal (zero when the
/// face is degenerate).
template <typename Visit>
void forEachWorldTriangle(const Mesh& mesh, Visit&& visit)
{
	const Eigen::Matrix4d m = mesh.matrixToWorld();
	const bool identity = m.isIdentity(0.0);
	const Eigen::Matrix3d linear = m.topLeftCorner<3, 3>();
	const Eigen::Vector3d translation = m.topRightCorner<3, 1>();
	const std::vector<Eigen::Vector3d>& vertices = mesh.vertices();
	for (const Mesh::Face& face : mesh.faces())
	{
		std::array<Eigen::Vector3d, 3> p;
		for (std::size_t i = 0; i < 3; ++i)
		{
			const Eigen::Vector3d& v = vertices[static_cast<std::size_t>(face[i])];
			p[i] = identity ? v : Eigen::Vector3d(linear * v + translation);
		}
		Eigen::Vector3d normal = (p[1] - p[0]).cross(p[2] - p[0]);
		const double length = normal.norm();
		normal = length > 0 ? Eigen::Vector3d(normal / length) : Eigen::Vector3d::Zero();
		visit(p, normal);
	}
}

/// Why the mesh cannot be written in world coordinates: a coordinate that is not finite, or, for
/// binary files, one beyond single precision (narrowing it would be undefined). Empty when none.
std::string coordinateProblem(const Mesh& mesh, bool binary)
{
	std::string problem;
	forEachWorldTriangle(mesh, [&](const std::array<Eigen::Vector3d, 3>& p, const Eigen::Vector3d&) {
		for (const Eigen::Vector3d& v : p)
		{
			if (!problem.empty())
				return;
			if (!v.allFinite())
				problem = "a vertex coordinate is not finite in world coordinates";
			else if (binary && v.cwiseAbs().maxCoeff() > static_cast<double>(std::numeric_limits<float>::max()))
				problem = "a vertex coordinate lies beyond the single precision of binary STL";
		}
	});
	return problem;
}

std::string solidName(const std::string& name)
{
	std::string out = name;
	for (char& c : out)
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
			c = '_';
	return out;
}
}

std::unique_ptr<Mesh> read(const std::string& path)
{
	std::string error;
	const std::unique_ptr<FileSource> source = FileSource::open(path, error);
	if (!source)
		return fail(path, error);
	const std::uint64_t size = source->size();
	unsigned char header[headerBytes] = {};
	const bool hasHeader = size >= headerBytes && source->read(0, header, headerBytes);
	// The size decides: binary files often begin with "solid" too.
	if (hasHeader)
	{
		const std::uint64_t triangles = readU32(header + 80);
		if (size == headerBytes + triangles * triangleBytes)
		{
			if (triangles > maxTriangles)
				return fail(path, "too many triangles");
			return readBinary(*source, triangles, path);
		}
	}
	char start[6] = {};
	std::uint64_t skip = 0;
	while (skip < size && skip < 256)
	{
		char c;
		if (!source->read(skip, &c, 1) || !std::isspace(static_cast<unsigned char>(c)))
			break;
		++skip;
	}
	if (size - skip < 5 || !source->read(skip, start, 5) || std::string_view(start, 5) != "solid")
		return fail(path, "neither a binary STL file (its size does not match its triangle count) nor an ASCII one");
	if (size > maxAsciiBytes)
		return fail(path, "ASCII file too large");
	std::string text(static_cast<std::size_t>(size - skip), '\0');
	if (!source->read(skip, text.data(), text.size()))
		return fail(path, "cannot read the file");
	return readAscii(text, path);
}

bool write(const Mesh& mesh, const std::string& path, bool binary)
{
	const auto failWrite = [&](const std::string& text) {
		Log::log(Log::Error, category, "Failed to write STL file " + path + ": " + text);
		return false;
	};
	if (static_cast<std::uint64_t>(mesh.numberOfFaces()) > std::numeric_limits<std::uint32_t>::max())
		return failWrite("too many triangles for the format");
	if (const std::string problem = coordinateProblem(mesh, binary); !problem.empty())
		return failWrite(problem);
	std::string error;
	const std::unique_ptr<FileSink> sink = FileSink::create(path, error);
	if (!sink)
		return failWrite(error);
	bool ok = true;
	if (binary)
	{
		unsigned char header[headerBytes] = {};
		const std::string title = "binary STL, world coordinates";
		std::memcpy(header, title.data(), title.size());
		const auto count = static_cast<std::uint32_t>(mesh.numberOfFaces());
		for (int i = 0; i < 4; ++i)
			header[80 + i] = static_cast<unsigned char>(count >> (8 * i));
		ok = sink->write(header, headerBytes);
		std::vector<unsigned char> chunk;
		chunk.reserve(triangleBytes << 14);
		const auto flush = [&] {
			ok = ok && sink->write(chunk.data(), chunk.size());
			chunk.clear();
		};
		forEachWorldTriangle(mesh, [&](const std::array<Eigen::Vector3d, 3>& p, const Eigen::Vector3d& normal) {
			unsigned char record[triangleBytes] = {};
			for (int i = 0; i < 3; ++i)
				writeFloat(record + 4 * i, static_cast<float>(normal[i]));
			for (int c = 0; c < 3; ++c)
				for (int i = 0; i < 3; ++i)
					writeFloat(record + 12 + 12 * c + 4 * i, static_cast<float>(p[static_cast<std::size_t>(c)][i]));
			chunk.insert(chunk.end(), record, record + triangleBytes);
			if (chunk.size() >= (triangleBytes << 14))
				flush();
		});
		flush();
	}
	else
	{
		const std::string name = solidName(mesh.name());
		fmt::memory_buffer text;
		fmt::format_to(std::back_inserter(text), "solid {}\n", name);
		const auto flush = [&] {
			ok = ok && sink->write(text.data(), text.size());
			text.clear();
		};
		forEachWorldTriangle(mesh, [&](const std::array<Eigen::Vector3d, 3>& p, const Eigen::Vector3d& n) {
			fmt::format_to(std::back_inserter(text), "  facet normal {} {} {}\n    outer loop\n", n.x(), n.y(), n.z());
			for (const Eigen::Vector3d& v : p)
				fmt::format_to(std::back_inserter(text), "      vertex {} {} {}\n", v.x(), v.y(), v.z());
			fmt::format_to(std::back_inserter(text), "    endloop\n  endfacet\n");
			if (text.size() > (1 << 20))
				flush();
		});
		fmt::format_to(std::back_inserter(text), "endsolid {}\n", name);
		flush();
	}
	if (!ok || !sink->commit())
		return failWrite(sink->error());
	return true;
}
}
