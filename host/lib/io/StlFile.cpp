#include "host/lib/io/StlFile.h"

#include "host/core/Log.h"
#include "host/lib/io/KestrionFileBytes.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/TriangleSoup.h"

#include <fmt/format.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

namespace Kestrion::StlFile
{
namespace
{
const char* const category = "Lib.StlFile";
constexpr std::size_t headerBytes = 84;
constexpr std::size_t triangleBytes = 50;

std::nullptr_t fail(const std::string& path, const std::string& text)
{
	Log::log(Log::Error, category, "Failed to read STL file " + path + ": " + text);
	return nullptr;
}

/// The mesh of the triangles, with a word on those left out.
std::unique_ptr<Mesh> finish(TriangleSoup& soup, const std::string& path, const std::string& name)
{
	if (soup.degenerate() > 0)
		Log::log(Log::Warning, category, fmt::format("Skipping {} degenerate triangles in {}", soup.degenerate(), path));
	if (soup.repeated() > 0)
		Log::log(Log::Warning, category, fmt::format("Skipping {} repeated triangles in {}", soup.repeated(), path));
	return soup.finish(name);
}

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
	TriangleSoup soup(std::min<std::uint64_t>(triangles, std::uint64_t(1) << 20), triangles);
	constexpr std::uint64_t perChunk = 1 << 16;
	std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min(perChunk, triangles) * triangleBytes));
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
			soup.add(corners);
		}
	}
	return finish(soup, path, std::filesystem::path(path).stem().string());
}

/// White space as the C locale has it, whatever locale the host set: a file reads alike
/// everywhere, and the test is inline (the library's `isspace` call was a third of a read).
constexpr bool isBlank(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

/// Whitespace-separated words of an ASCII file, read in pieces (the text is never held whole),
/// with the rest of a line on demand. A word or line is valid until the next call.
class Words
{
public:
	Words(const ByteSource& source, std::uint64_t begin)
		: m_source(source)
		, m_offset(begin)
		, m_buffer(static_cast<std::size_t>(std::min<std::uint64_t>(source.size() - begin, chunkBytes)))
	{
	}

	std::string_view next()
	{
		while ((m_pos < m_end || refill(m_pos)) && isBlank(m_buffer[m_pos]))
			++m_pos;
		const std::size_t start = span([](char c) { return !isBlank(c); });
		return view(start);
	}

	std::string_view restOfLine()
	{
		const std::size_t start = span([](char c) { return c != '\n'; });
		std::string_view line = view(start);
		while (!line.empty() && isBlank(line.front()))
			line.remove_prefix(1);
		while (!line.empty() && isBlank(line.back()))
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

	std::size_t line() const
	{
		return m_lines + static_cast<std::size_t>(std::count(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos), '\n')) + 1;
	}
	/// Why the words stopped before the end of the text: it could not be read, or a word or line
	/// was longer than a piece. Empty while they go on.
	const std::string& problem() const { return m_problem; }

private:
	static constexpr std::uint64_t chunkBytes = std::uint64_t(1) << 20;

	/// Moves past the characters that `inside` accepts; returns where they began (a run that
	/// reaches the end of the buffer is moved to its front before the next piece is read).
	template <typename Inside>
	std::size_t span(const Inside& inside)
	{
		std::size_t start = m_pos;
		for (;;)
		{
			while (m_pos < m_end && inside(m_buffer[m_pos]))
				++m_pos;
			if (m_pos < m_end || !refill(start))
				return start;
			start = 0;
		}
	}
	std::string_view view(std::size_t start) const { return std::string_view(m_buffer.data() + start, m_pos - start); }
	/// Keeps the buffer from `keep` on, moved to its front, and reads behind it; false at the end
	/// of the text, when it cannot be read, or when nothing more fits.
	bool refill(std::size_t keep)
	{
		const std::uint64_t left = m_source.size() - m_offset;
		if (left == 0 || !m_problem.empty())
			return false;
		const auto kept = m_buffer.begin() + static_cast<std::ptrdiff_t>(keep);
		m_lines += static_cast<std::size_t>(std::count(m_buffer.begin(), kept, '\n'));
		std::copy(kept, m_buffer.begin() + static_cast<std::ptrdiff_t>(m_end), m_buffer.begin());
		m_end -= keep;
		m_pos -= keep;
		const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_buffer.size() - m_end));
		if (count == 0)
			m_problem = "a word or line longer than a megabyte";
		else if (!m_source.read(m_offset, m_buffer.data() + m_end, count))
			m_problem = "cannot read the file";
		if (!m_problem.empty())
			return false;
		m_offset += count;
		m_end += count;
		return true;
	}

	const ByteSource& m_source;
	std::uint64_t m_offset;
	std::vector<char> m_buffer;
	std::size_t m_pos = 0, m_end = 0;
	/// Line breaks of the text before the buffer.
	std::size_t m_lines = 0;
	std::string m_problem;
};

std::unique_ptr<Mesh> readAscii(const ByteSource& source, std::uint64_t begin, const std::string& path)
{
	Words words(source, begin);
	words.next(); // "solid"
	std::string name(words.restOfLine());
	// About 250 bytes per triangle, room for a first piece only: the text may say anything.
	TriangleSoup soup(std::min<std::uint64_t>((source.size() - begin) / 256, std::uint64_t(1) << 16), 0);
	std::uint64_t triangles = 0;
	const auto bad = [&](const std::string& what) {
		return fail(path, words.problem().empty() ? fmt::format("{} near line {}", what, words.line()) : words.problem());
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
		soup.add(corners);
	}
	return finish(soup, path, name.empty() ? std::filesystem::path(path).stem().string() : name);
}

/// The unit normal of a triangle, zero when it is degenerate. The corners are brought near 1 by a
/// power of two first: the cross product of far or tiny corners would overflow to a normal that is
/// not a number, or vanish.
Eigen::Vector3d unitNormal(const std::array<Eigen::Vector3d, 3>& p)
{
	const double largest = std::max({p[0].cwiseAbs().maxCoeff(), p[1].cwiseAbs().maxCoeff(), p[2].cwiseAbs().maxCoeff()});
	if (!(largest > 0) || !std::isfinite(largest))
		return Eigen::Vector3d::Zero();
	const int exponent = std::ilogb(largest);
	const auto scaled = [exponent](const Eigen::Vector3d& v) {
		return Eigen::Vector3d(std::scalbn(v.x(), -exponent), std::scalbn(v.y(), -exponent), std::scalbn(v.z(), -exponent));
	};
	const Eigen::Vector3d normal = (scaled(p[1]) - scaled(p[0])).cross(scaled(p[2]) - scaled(p[0]));
	const double length = normal.norm();
	return length > 0 ? Eigen::Vector3d(normal / length) : Eigen::Vector3d::Zero();
}

/// A mesh's placement in the world, as its vertices are written.
struct StlPlacement
{
	explicit StlPlacement(const Mesh& mesh)
	{
		const Eigen::Matrix4d m = mesh.matrixToWorld();
		identity = m.isIdentity(0.0);
		linear = m.topLeftCorner<3, 3>();
		translation = m.topRightCorner<3, 1>();
		// A mirroring matrix turns the corners' order around in the world: reversed, the facets
		// face out again, as the file's readers take them from the order.
		mirrors = linear.determinant() < 0.0;
	}
	Eigen::Vector3d operator()(const Eigen::Vector3d& v) const { return identity ? v : Eigen::Vector3d(linear * v + translation); }

	bool identity;
	Eigen::Matrix3d linear;
	Eigen::Vector3d translation;
	bool mirrors;
};

/// The corners of each face in world coordinates, with the face's unit normal (zero when the
/// face is degenerate).
template <typename Visit>
void forEachWorldTriangle(const Mesh& mesh, Visit&& visit)
{
	const StlPlacement world(mesh);
	const std::vector<Eigen::Vector3d>& vertices = mesh.vertices();
	for (const Mesh::Face& face : mesh.faces())
	{
		std::array<Eigen::Vector3d, 3> p;
		for (std::size_t i = 0; i < 3; ++i)
			p[i] = world(vertices[static_cast<std::size_t>(face[i])]);
		if (world.mirrors)
			std::swap(p[1], p[2]);
		visit(p, unitNormal(p));
	}
}

/// The triangles a reader skips (see `TriangleSoup`), taken from the corners as the file holds
/// them: those whose corners are one point, and those that repeat an earlier one (the same
/// corners in the same turn).
struct SkippedOnRead
{
	std::uint64_t collapsed = 0;
	std::uint64_t repeated = 0;
};

/// `Scalar` is the precision the file holds: float for binary files, double for text.
template <typename Scalar>
SkippedOnRead skippedOnRead(const Mesh& mesh)
{
	// Each vertex stands for every vertex written as the same point: the first of them in
	// coordinate order. Counted by sorting, as a mesh may be too large for a table of its corners.
	const StlPlacement world(mesh);
	const std::vector<Eigen::Vector3d>& vertices = mesh.vertices();
	std::vector<Eigen::Matrix<Scalar, 3, 1>> written(vertices.size());
	for (std::size_t i = 0; i < vertices.size(); ++i)
		written[i] = world(vertices[i]).template cast<Scalar>();
	const auto before = [&written](std::size_t a, std::size_t b) {
		return std::lexicographical_compare(written[a].data(), written[a].data() + 3, written[b].data(), written[b].data() + 3);
	};
	std::vector<std::size_t> order(written.size());
	for (std::size_t i = 0; i < order.size(); ++i)
		order[i] = i;
	std::sort(order.begin(), order.end(), before);
	std::vector<Mesh::Index> point(written.size());
	for (std::size_t k = 0, first = 0; k < order.size(); ++k)
	{
		if (k > 0 && written[order[k]] != written[order[first]])
			first = k;
		point[order[k]] = static_cast<Mesh::Index>(order[first]);
	}

	SkippedOnRead skipped;
	std::vector<Mesh::Face> triangles;
	triangles.reserve(mesh.faces().size());
	for (const Mesh::Face& face : mesh.faces())
	{
		Mesh::Face p;
		for (std::size_t i = 0; i < 3; ++i)
			p[i] = point[static_cast<std::size_t>(face[i])];
		if (p[0] == p[1] || p[1] == p[2] || p[0] == p[2])
		{
			++skipped.collapsed;
			continue;
		}
		// The same turn from its smallest point on.
		std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
		triangles.push_back(p);
	}
	std::sort(triangles.begin(), triangles.end());
	skipped.repeated = triangles.size() - static_cast<std::size_t>(std::unique(triangles.begin(), triangles.end()) - triangles.begin());
	return skipped;
}

/// Whether two corners of the triangle are one point: a reader skips such a triangle as collapsed.
bool cornersCoincide(const std::array<Eigen::Vector3d, 3>& p)
{
	for (std::size_t a = 0; a < 3; ++a)
		if (p[a] == p[(a + 1) % 3])
			return true;
	return false;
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

/// What of the mesh a file of triangles cannot hold, as "3 vertices on no triangle and the face
/// labels"; empty when it holds the whole mesh.
std::string leftOut(const Mesh& mesh)
{
	std::vector<bool> used(static_cast<std::size_t>(mesh.numberOfVertices()), false);
	for (const Mesh::Face& face : mesh.faces())
		for (std::size_t i = 0; i < 3; ++i)
			used[static_cast<std::size_t>(face[i])] = true;
	const auto unused = static_cast<std::size_t>(std::count(used.begin(), used.end(), false));
	std::vector<std::string> parts;
	if (unused > 0)
		parts.push_back(fmt::format("{} vertices on no triangle", unused));
	if (mesh.hasFaceLabels())
		parts.emplace_back("the face labels");
	if (mesh.hasVertexColors())
		parts.emplace_back("the vertex colours");
	if (mesh.hasHalfedgeColors())
		parts.emplace_back("the half-edge colours");
	std::string text;
	for (std::size_t i = 0; i < parts.size(); ++i)
		text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
	return text;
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
	return read(*source, path);
}

std::unique_ptr<Mesh> read(const ByteSource& source, const std::string& path)
{
	const std::uint64_t size = source.size();
	unsigned char header[headerBytes] = {};
	const bool hasHeader = size >= headerBytes && source.read(0, header, headerBytes);
	// The size decides: binary files often begin with "solid" too.
	if (hasHeader)
	{
		const std::uint64_t triangles = readU32(header + 80);
		if (size == headerBytes + triangles * triangleBytes)
		{
			if (triangles > maxTriangles)
				return fail(path, "too many triangles");
			return readBinary(source, triangles, path);
		}
	}
	char start[6] = {};
	std::uint64_t skip = 0;
	while (skip < size && skip < 256)
	{
		char c;
		if (!source.read(skip, &c, 1) || !isBlank(c))
			break;
		++skip;
	}
	if (size - skip < 5 || !source.read(skip, start, 5) || std::string_view(start, 5) != "solid")
		return fail(path, "neither a binary STL file (its size does not match its triangle count) nor an ASCII one");
	if (size > maxAsciiBytes)
		return fail(path, "ASCII file too large");
	return readAscii(source, skip, path);
}

bool write(const Mesh& mesh, const std::string& path, bool binary, const Limits& limits)
{
	const auto failWrite = [&](const std::string& text) {
		Log::log(Log::Error, category, "Failed to write STL file " + path + ": " + text);
		return false;
	};
	if (static_cast<std::uint64_t>(mesh.numberOfFaces()) > std::numeric_limits<std::uint32_t>::max())
		return failWrite("too many triangles for the format");
	// A file the reader would refuse is no save.
	if (static_cast<std::uint64_t>(mesh.numberOfFaces()) > limits.triangles)
		return failWrite(fmt::format("{} triangles, more than the {} a file may hold", mesh.numberOfFaces(), limits.triangles));
	if (const std::string problem = coordinateProblem(mesh, binary); !problem.empty())
		return failWrite(problem);
	// Readers get triangles back and nothing else: say what does not come back.
	if (const std::string skipped = leftOut(mesh); !skipped.empty())
		Log::logf(Log::Warning, category, "Skipping {} of mesh '{}' in {}: STL files hold triangles only", skipped, mesh.name(), path);
	std::string error;
	const std::unique_ptr<FileSink> sink = FileSink::create(path, error);
	if (!sink)
		return failWrite(error);
	bool ok = true;
	// Triangles of a mesh whose corners are one point already: a reader skips those too.
	std::uint64_t degenerate = 0;
	// Readers skip further triangles of the file: they are named.
	const SkippedOnRead skipped = binary ? skippedOnRead<float>(mesh) : skippedOnRead<double>(mesh);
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
			if (cornersCoincide(p))
				++degenerate;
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
		// Corners that only single precision makes one: a reader skips those triangles.
		if (const std::uint64_t collapsed = skipped.collapsed - degenerate; collapsed > 0)
			Log::logf(Log::Warning, category, "Writing {} triangles whose corners single precision makes coincide to {}: readers skip them",
				collapsed, path);
	}
	else
	{
		const std::string name = solidName(mesh.name());
		fmt::memory_buffer text;
		fmt::format_to(std::back_inserter(text), "solid {}\n", name);
		std::uint64_t textBytes = 0;
		bool tooLong = false;
		const auto flush = [&] {
			textBytes += text.size();
			tooLong = tooLong || textBytes > limits.asciiBytes;
			ok = ok && !tooLong && sink->write(text.data(), text.size());
			text.clear();
		};
		forEachWorldTriangle(mesh, [&](const std::array<Eigen::Vector3d, 3>& p, const Eigen::Vector3d& n) {
			if (!ok)
				return;
			if (cornersCoincide(p))
				++degenerate;
			fmt::format_to(std::back_inserter(text), "  facet normal {} {} {}\n    outer loop\n", n.x(), n.y(), n.z());
			for (const Eigen::Vector3d& v : p)
				fmt::format_to(std::back_inserter(text), "      vertex {} {} {}\n", v.x(), v.y(), v.z());
			fmt::format_to(std::back_inserter(text), "    endloop\n  endfacet\n");
			if (text.size() > (1 << 20))
				flush();
		});
		fmt::format_to(std::back_inserter(text), "endsolid {}\n", name);
		flush();
		if (tooLong)
			return failWrite(fmt::format("the text takes more than the {} bytes an ASCII file may hold", limits.asciiBytes));
	}
	if (degenerate > 0)
		Log::logf(Log::Warning, category, "Writing {} triangles whose corners coincide to {}: readers skip them", degenerate, path);
	if (skipped.repeated > 0)
		Log::logf(Log::Warning, category, "Writing {} triangles that repeat an earlier one to {}: readers skip them", skipped.repeated, path);
	if (!ok || !sink->commit())
		return failWrite(sink->error());
	return true;
}
}
