/*
 * Turns the bytes of surface and volume files into Surface and Volume values, refusing malformed
 * input with a reason in `error`. Surface reading starts at readSurfaceFile, which loads the bytes
 * and picks the OFF or STL reader; both STL forms feed a SurfaceBuilder, while OFF keeps the
 * file's own vertex indices. NIfTI and raw voxels share one conversion to float, chosen by a
 * numeric type code, and one check for non-finite results. The low-level helpers do no bounds
 * checks, so each reader compares sizes with the bytes at hand before it calls them.
 */
#include "MeshRegFiles.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

namespace Kestrion::Bench
{
namespace
{
// Far above any mesh or volume a benchmark would load; keeps hostile counts from allocating.
constexpr std::uint64_t maxTriangles = 50'000'000;
// The unsigned 64-bit literal is needed because shifting a plain int by 31 does not fit. At this
// limit the float values alone take 8 GiB.
constexpr std::uint64_t maxVoxels = 1ull << 31;

// Copies through a byte array because fields can sit at any address: the second STL record starts
// at byte 134, which is no multiple of four. The caller must make sure that sizeof(T) bytes are
// there. With `swap` the bytes are mirrored, so 348 stored in the other order (read plainly as
// 1543569408) comes out as 348.
template <typename T>
T load(const char* p, bool swap)
{
	unsigned char bytes[sizeof(T)];
	std::memcpy(bytes, p, sizeof(T));
	if (swap)
		for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
			std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
	T value;
	std::memcpy(&value, bytes, sizeof(T));
	return value;
}

/// Joins equal corners into one vertex.
class SurfaceBuilder
{
public:
	// Looks each corner up by its exact coordinates and reuses the index of an equal one; there is
	// no tolerance, so corners that differ in the last bit stay apart, while -0.0 and 0.0 compare
	// equal and merge.
	bool addTriangle(const Eigen::Vector3d (&corners)[3], std::string& error)
	{
		std::array<std::int64_t, 3> face{};
		for (int c = 0; c < 3; ++c)
		{
			// Must come before the lookup: a NaN has no place in the map's ordering and would
			// break it.
			if (!corners[c].allFinite())
			{
				error = "STL: a vertex coordinate is not finite";
				return false;
			}
			const auto key = std::make_tuple(corners[c].x(), corners[c].y(), corners[c].z());
			// The index offered is the one the vertex gets if it is new, so the push below has to
			// follow at once to keep map and vertex list in step.
			const auto [it, added] = m_index.emplace(key, static_cast<std::int64_t>(m_surface.vertices.size()));
			if (added)
				m_surface.vertices.push_back(corners[c]);
			face[static_cast<std::size_t>(c)] = it->second;
		}
		// Compares indices, which is enough because equal corners already share one. The vertices
		// of a dropped triangle stay in the list.
		if (face[0] != face[1] && face[1] != face[2] && face[0] != face[2])
			m_surface.faces.push_back(face);
		return true;
	}
	// Call it last: the surface is moved out while the index map still refers to its vertices.
	Surface take() { return std::move(m_surface); }

private:
	Surface m_surface;
	std::map<std::tuple<double, double, double>, std::int64_t> m_index;
};

// Needs at least 84 bytes, which readStl checks: an 80-byte header and the count. Two triangles
// make 84 + 100 = 184 bytes; a count of 0 with exactly 84 bytes gives an empty surface.
std::optional<Surface> readBinaryStl(std::string_view bytes, std::string& error)
{
	const std::uint32_t count = load<std::uint32_t>(bytes.data() + 80, false);
	if (count > maxTriangles || bytes.size() != 84 + 50ull * count)
	{
		error = "STL: the triangle count does not match the file size";
		return std::nullopt;
	}
	SurfaceBuilder builder;
	for (std::uint32_t t = 0; t < count; ++t)
	{
		const char* p = bytes.data() + 84 + 50ull * t + 12; // past the normal
		Eigen::Vector3d corners[3];
		// For t = 1, c = 2, d = 1 the float is at 84 + 50 + 12 + 24 + 4 = 174. The record's last
		// two bytes are not read, and neither is its normal, so orientation rests on corner order.
		for (int c = 0; c < 3; ++c)
			for (int d = 0; d < 3; ++d)
				corners[c][d] = load<float>(p + 12 * c + 4 * d, false);
		if (!builder.addTriangle(corners, error))
			return std::nullopt;
	}
	return builder.take();
}

std::optional<Surface> readAsciiStl(std::string_view bytes, std::string& error)
{
	std::istringstream in{std::string(bytes)};
	std::string word;
	SurfaceBuilder builder;
	Eigen::Vector3d corners[3];
	int corner = 0;
	std::uint64_t triangles = 0;
	// Looks only for the word "vertex" and skips the rest, so normals and the facet and loop
	// nesting are not checked; each three vertices in a row make a triangle.
	while (in >> word)
	{
		if (word != "vertex")
			continue;
		// Taken as words first so that the parse can insist on using the whole word: "1.5x" is an
		// error and not 1.5.
		std::string text[3];
		if (!(in >> text[0] >> text[1] >> text[2]))
		{
			error = "STL: a vertex line has fewer than three numbers";
			return std::nullopt;
		}
		for (int d = 0; d < 3; ++d)
		{
			const char* first = text[d].data();
			const char* last = first + text[d].size();
			// from_chars does not take a leading plus sign, which some files write.
			if (*first == '+')
				++first;
			const auto [end, ec] = std::from_chars(first, last, corners[corner][d]);
			if (ec != std::errc() || end != last)
			{
				error = "STL: '" + text[d] + "' is not a number";
				return std::nullopt;
			}
		}
		if (++corner == 3)
		{
			corner = 0;
			if (++triangles > maxTriangles || !builder.addTriangle(corners, error))
			{
				// addTriangle gives its own reason, so an error that is still empty means the
				// triangle limit ended the reading.
				if (error.empty())
					error = "STL: too many triangles";
				return std::nullopt;
			}
		}
	}
	// Seven vertices, for example, make two triangles and leave `corner` at 1, which fails.
	if (corner != 0 || triangles == 0)
	{
		error = corner != 0 ? "STL: the vertices do not make whole triangles" : "STL: no triangles";
		return std::nullopt;
	}
	return builder.take();
}

// Reads count * sizeof(T) bytes unchecked. Large 32-bit integers lose precision as floats:
// 16777217 becomes 16777216.
template <typename T>
void convert(const char* data, std::uint64_t count, bool swap, std::vector<float>& out)
{
	out.resize(static_cast<std::size_t>(count));
	for (std::uint64_t i = 0; i < count; ++i)
		out[static_cast<std::size_t>(i)] = static_cast<float>(load<T>(data + i * sizeof(T), swap));
}

// Must know the same codes as bytesOfCode. The readers test support through that size and ignore
// the result here, so a code listed only there would leave the values empty.
bool convertByCode(int code, const char* data, std::uint64_t count, bool swap, std::vector<float>& out)
{
	switch (code)
	{
	case 2: convert<std::uint8_t>(data, count, swap, out); return true;
	case 4: convert<std::int16_t>(data, count, swap, out); return true;
	case 8: convert<std::int32_t>(data, count, swap, out); return true;
	case 16: convert<float>(data, count, swap, out); return true;
	case 64: convert<double>(data, count, swap, out); return true;
	case 256: convert<std::int8_t>(data, count, swap, out); return true;
	case 512: convert<std::uint16_t>(data, count, swap, out); return true;
	case 768: convert<std::uint32_t>(data, count, swap, out); return true;
	default: return false;
	}
}

// Returns 0 for an unsupported code, which readNifti uses as its test.
std::size_t bytesOfCode(int code)
{
	switch (code)
	{
	case 2: case 256: return 1;
	case 4: case 512: return 2;
	case 8: case 16: case 768: return 4;
	case 64: return 8;
	default: return 0;
	}
}

// Leaves the format's name out of the message; the callers put it in front.
bool finiteValues(const Volume& volume, std::string& error)
{
	for (float v : volume.values)
		if (!std::isfinite(v))
		{
			error = "a voxel value is not finite";
			return false;
		}
	return true;
}
}

std::optional<Surface> readStl(std::string_view bytes, std::string& error)
{
	if (bytes.size() >= 84)
	{
		// The exact size is tested before the word "solid" because a binary header may start with
		// that word too. The 64-bit product matters: 85899346 * 50 would wrap to 4 in 32 bits and
		// match an 88-byte file.
		const std::uint32_t count = load<std::uint32_t>(bytes.data() + 80, false);
		if (bytes.size() == 84 + 50ull * count)
			return readBinaryStl(bytes, error);
	}
	if (bytes.substr(0, 5) == "solid")
		return readAsciiStl(bytes, error);
	if (bytes.size() >= 84)
		return readBinaryStl(bytes, error); // reports the size mismatch
	error = "STL: too short for a binary file and not ascii";
	return std::nullopt;
}

std::optional<Volume> readNifti(std::string_view bytes, std::string& error)
{
	if (bytes.size() < 348)
	{
		error = "NIfTI: shorter than its header";
		return std::nullopt;
	}
	const char* h = bytes.data();
	bool swap = false;
	// The first field holds the header's own size, so it also reveals the byte order; every later
	// field is read with the `swap` found here.
	if (load<std::int32_t>(h, false) != 348)
	{
		swap = true;
		if (load<std::int32_t>(h, true) != 348)
		{
			error = "NIfTI: header size is not 348";
			return std::nullopt;
		}
	}
	// Four bytes are compared, so the terminating zero after "n+1" counts as well.
	if (std::memcmp(h + 344, "n+1", 4) != 0)
	{
		error = "NIfTI: not a single-file NIfTI-1 volume";
		return std::nullopt;
	}
	const int rank = load<std::int16_t>(h + 40, swap);
	if (rank < 1 || rank > 7)
	{
		error = "NIfTI: dimension count out of range";
		return std::nullopt;
	}
	// The host reads every volume (frames, channels); a benchmark takes one, and would run on the
	// first alone without a word.
	std::int64_t volumes = 1;
	// Axes from the fourth on multiply into the volume count, so 64 x 64 x 30 x 1 is accepted. At
	// most four 16-bit factors cannot overflow 64 bits.
	for (int d = 3; d < rank; ++d)
	{
		const std::int16_t n = load<std::int16_t>(h + 42 + 2 * d, swap);
		if (n < 1)
		{
			error = "NIfTI: a dimension is not positive";
			return std::nullopt;
		}
		volumes *= n;
	}
	if (volumes > 1)
	{
		error = "NIfTI: the file holds " + std::to_string(volumes) + " volumes; the benchmarks take a file of one";
		return std::nullopt;
	}
	Volume volume;
	for (int d = 0; d < 3; ++d)
	{
		// A file of rank 2 gets a depth of 1, whatever its header holds for the third axis.
		const int n = d < rank ? load<std::int16_t>(h + 42 + 2 * d, swap) : 1;
		if (n < 1)
		{
			error = "NIfTI: a dimension is not positive";
			return std::nullopt;
		}
		volume.dims[d] = n;
		// As the host reads it: the size of a negative spacing; an axis beyond the file's own is 1
		// unless usable.
		const double spacing = std::abs(load<float>(h + 80 + 4 * d, swap));
		if (!std::isfinite(spacing) || spacing == 0)
		{
			if (d < rank)
			{
				error = "NIfTI: a voxel spacing is zero or not a number";
				return std::nullopt;
			}
			continue;
		}
		volume.spacing[d] = spacing;
	}
	// Spacing in metres or micrometres is in millimetres here; an unknown unit reads as millimetres.
	const int unit = static_cast<unsigned char>(h[123]) & 7;
	// Only the low three bits of the byte count: 11 gives unit 3, and a spacing of 500 becomes
	// 0.5.
	volume.spacing *= unit == 1 ? 1000.0 : unit == 3 ? 0.001 : 1.0;
	const int code = load<std::int16_t>(h + 70, swap);
	const std::size_t element = bytesOfCode(code);
	if (element == 0)
	{
		error = "NIfTI: unsupported data type " + std::to_string(code);
		return std::nullopt;
	}
	// The negated comparison below also refuses NaN. The file size may round up as a float, so the
	// exact end is checked again in integers once the voxel count is known.
	const float offsetValue = load<float>(h + 108, swap);
	// The header and the four bytes that announce extensions come first.
	if (!(offsetValue >= 352.0f) || offsetValue > static_cast<float>(bytes.size()))
	{
		error = "NIfTI: voxel offset outside the file";
		return std::nullopt;
	}
	// The voxels start at a byte: truncating a fraction would read them from elsewhere.
	if (offsetValue != std::floor(offsetValue))
	{
		error = "NIfTI: the voxel offset is not a whole number of bytes";
		return std::nullopt;
	}
	const std::uint64_t offset = static_cast<std::uint64_t>(offsetValue);
	// 512 x 512 x 300 voxels of int16 at offset 352 need 157286752 bytes; extra bytes after them
	// are accepted. Dimensions come from 16-bit fields, so neither the product nor its size in
	// bytes can wrap.
	const std::uint64_t voxels = std::uint64_t(volume.dims.x()) * volume.dims.y() * volume.dims.z();
	if (voxels > maxVoxels || offset + voxels * element > bytes.size())
	{
		error = "NIfTI: the voxels do not fit in the file";
		return std::nullopt;
	}
	convertByCode(code, h + offset, voxels, swap, volume.values);
	// The values the voxels stand for, as the host reads them (a CT's Hounsfield units).
	const double slope = load<float>(h + 112, swap), inter = load<float>(h + 116, swap);
	// A slope of 0 or a non-finite factor means the stored values are used as they are. With slope
	// 1 and intercept -1024, a stored 1064 becomes 40. The finite check follows so that it sees
	// the scaled values.
	if (std::isfinite(slope) && slope != 0 && std::isfinite(inter) && !(slope == 1 && inter == 0))
		for (float& value : volume.values)
			value = static_cast<float>(value * slope + inter);
	if (!finiteValues(volume, error))
	{
		error = "NIfTI: " + error;
		return std::nullopt;
	}
	return volume;
}

std::optional<Volume> readRaw(std::string_view bytes, const Eigen::Vector3i& dims, const std::string& type, std::string& error)
{
	// Maps the name to the type codes that convertByCode uses; 0 marks an unknown name.
	const int code = type == "uint8" ? 2 : type == "int16" ? 4 : type == "uint16" ? 512 : type == "float" ? 16 : 0;
	if (code == 0)
	{
		error = "raw: unknown voxel type '" + type + "' (uint8, int16, uint16, float)";
		return std::nullopt;
	}
	// Has to precede the unsigned product, where two negative signs cancel: -2 x -3 x 4 would
	// match a file of 24 bytes.
	if ((dims.array() < 1).any())
	{
		error = "raw: dimensions must be positive";
		return std::nullopt;
	}
	Volume volume;
	volume.dims = dims;
	const std::uint64_t voxels = std::uint64_t(dims.x()) * dims.y() * dims.z();
	if (voxels > maxVoxels || voxels * bytesOfCode(code) != bytes.size())
	{
		error = "raw: the file size does not match the dimensions and type";
		return std::nullopt;
	}
	convertByCode(code, bytes.data(), voxels, false, volume.values);
	if (!finiteValues(volume, error))
	{
		error = "raw: " + error;
		return std::nullopt;
	}
	return volume;
}

std::optional<std::string> readFileBytes(const std::string& path, std::string& error)
{
	// A device or a pipe may never end: only a file has a size to read to.
	std::error_code status;
	// A path that does not exist passes this test and is reported by the failed open below.
	if (std::filesystem::exists(path, status) && !std::filesystem::is_regular_file(path, status))
	{
		error = path + ": not a regular file";
		return std::nullopt;
	}
	std::ifstream in(path, std::ios::binary);
	if (!in)
	{
		error = path + ": cannot be opened";
		return std::nullopt;
	}
	std::ostringstream bytes;
	// An empty file gives an empty string, not a failure; the surface readers then refuse it.
	bytes << in.rdbuf();
	return bytes.str();
}

std::optional<Surface> readOff(std::string_view bytes, std::string& error)
{
	// Whitespace-separated words without the comments.
	std::vector<std::string_view> words;
	for (std::size_t i = 0; i < bytes.size();)
	{
		const char c = bytes[i];
		if (c == '#')
		{
			while (i < bytes.size() && bytes[i] != '\n')
				++i;
			continue;
		}
		if (std::isspace(static_cast<unsigned char>(c)))
		{
			++i;
			continue;
		}
		const std::size_t start = i;
		// A '#' ends a word even without a space before it, so "3#note" yields "3". The words are
		// views into `bytes` and copy nothing.
		while (i < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[i])) && bytes[i] != '#')
			++i;
		words.push_back(bytes.substr(start, i - start));
	}
	std::size_t next = 0;
	// Takes the next word and succeeds only if all of it parses as the type of `value`: "1.0"
	// fails for a count, and so does "-1", since counts are unsigned.
	const auto number = [&](auto& value) {
		if (next >= words.size())
			return false;
		const std::string_view word = words[next++];
		const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
		return ec == std::errc() && end == word.data() + word.size();
	};
	std::uint64_t numVertices = 0, numFaces = 0, numEdges = 0;
	if (words.empty() || words[next++] != "OFF" || !number(numVertices) || !number(numFaces) || !number(numEdges))
	{
		error = "OFF: the header is not 'OFF' followed by three counts";
		return std::nullopt;
	}
	// Every vertex takes three words and every face at least four.
	if (numVertices > (words.size() - next) / 3 || numFaces > (words.size() - next) / 4 || numFaces > maxTriangles)
	{
		error = "OFF: the counts do not match the file";
		return std::nullopt;
	}
	Surface surface;
	// The counts were limited by dividing the words left, not by multiplying the counts, which
	// could wrap. With 12 words left, at most 4 vertices get this far.
	surface.vertices.resize(static_cast<std::size_t>(numVertices));
	for (Eigen::Vector3d& v : surface.vertices)
		if (!number(v.x()) || !number(v.y()) || !number(v.z()) || !v.allFinite())
		{
			error = "OFF: a vertex is not three finite numbers";
			return std::nullopt;
		}
	for (std::uint64_t f = 0; f < numFaces; ++f)
	{
		std::uint64_t corners = 0;
		// A corner count larger than the words left is refused before the polygon is allocated.
		if (!number(corners) || corners < 3 || corners > words.size() - next)
		{
			error = "OFF: a face has a bad corner count";
			return std::nullopt;
		}
		std::vector<std::int64_t> polygon(static_cast<std::size_t>(corners));
		for (std::int64_t& index : polygon)
			if (!number(index) || index < 0 || static_cast<std::uint64_t>(index) >= numVertices)
			{
				error = "OFF: a face corner is not a vertex index";
				return std::nullopt;
			}
		// Five corners give (0,1,2), (0,2,3) and (0,3,4). Triangles that repeat an index are
		// dropped; vertices with equal coordinates but different indices stay separate, unlike in
		// STL.
		for (std::size_t k = 1; k + 1 < polygon.size(); ++k)
			if (polygon[0] != polygon[k] && polygon[k] != polygon[k + 1] && polygon[0] != polygon[k + 1])
			{
				// Checked again here because one face with many corners yields many triangles,
				// which the limit on faces does not cover.
				if (surface.faces.size() >= maxTriangles)
				{
					error = "OFF: too many triangles";
					return std::nullopt;
				}
				surface.faces.push_back({polygon[0], polygon[k], polygon[k + 1]});
			}
	}
	return surface;
}

std::optional<Surface> readSurfaceFile(const std::string& path, std::string& error)
{
	const std::optional<std::string> bytes = readFileBytes(path, error);
	if (!bytes)
		return std::nullopt;
	// Only the last four characters decide; any other ending, or a shorter path, is read as STL.
	std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
	for (char& c : extension)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	if (extension == ".off")
		return readOff(*bytes, error);
	return readStl(*bytes, error);
}
}
