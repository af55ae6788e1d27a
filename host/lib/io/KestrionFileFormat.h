#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The byte layout of the native data file (".kvx"); KestrionFileFormat.md describes it.
/// Every number is little-endian; every block carries checksums so that a damaged block is
/// reported and never interpreted.
namespace Kestrion::KestrionFileFormat
{
inline constexpr unsigned char magic[8] = {0x89, 'K', 'V', 'X', '\r', '\n', 0x1A, '\n'};
inline constexpr std::uint32_t formatVersion = 1;
inline constexpr std::size_t fileHeaderSize = 16;
inline constexpr std::size_t blockHeaderSize = 48;

/// Block type ids of the file itself and of the built-in data objects. Plug-ins use ids from
/// `firstPluginTypeId` on.
enum BlockType : std::uint32_t
{
	EndBlock = 0,
	PropertiesBlock = 1,
	DataInfoBlock = 2,
	MeshBlock = 10,
	PointCloudBlock = 11,
	GraphBlock = 12,
	ImageSetBlock = 13
};
inline constexpr std::uint32_t firstPluginTypeId = 1000;
/// The versions of the file's own blocks: the properties and data info trees, and the end marker.
inline constexpr std::uint32_t treeBlockVersion = 1;
inline constexpr std::uint32_t endBlockVersion = 0;

enum BlockFlags : std::uint32_t
{
	/// The payload is zlib data that inflates to `rawLength` bytes.
	Compressed = 1,
	/// The payload is a whole nested file; its own blocks carry the checksums, so the block's
	/// payload checksum is 0 and not checked.
	NestedFile = 2,
	KnownFlags = Compressed | NestedFile
};

struct BlockHeader
{
	std::uint32_t type = 0;
	std::uint32_t version = 0;
	std::uint32_t flags = 0;
	std::uint64_t storedLength = 0;
	std::uint64_t rawLength = 0;
	std::uint64_t payloadChecksum = 0;
};

namespace Xxh3
{
struct Kernels;
}

/// XXH3-64 of the bytes.
std::uint64_t checksum(const void* data, std::size_t size);

/// The code the checksums run: by default the widest vectors the processor has, otherwise the
/// baseline's, as on a processor without wider ones. The values are the same either way; the
/// choice serves tests and comparisons and holds for checksums begun after it.
enum class ChecksumCode
{
	Widest,
	Baseline
};
void setChecksumCode(ChecksumCode code);

/// Checksum over bytes that arrive in pieces; the same value as `checksum` over their concatenation.
class ChecksumState
{
public:
	ChecksumState();
	~ChecksumState();
	ChecksumState(const ChecksumState&) = delete;
	ChecksumState& operator=(const ChecksumState&) = delete;

	void reset();
	void update(const void* data, std::size_t size);
	std::uint64_t value() const;

private:
	void* m_state;
	/// The wide kernels the state is worked with, or null for the library's own.
	const Xxh3::Kernels* m_kernels;
};

void writeFileHeader(unsigned char out[fileHeaderSize]);
/// Empty when the header is sound; otherwise why not ("not a Kestrion data file", ...).
std::string checkFileHeader(const unsigned char in[fileHeaderSize]);

void encodeBlockHeader(const BlockHeader& header, unsigned char out[blockHeaderSize]);
/// The header, or empty with `error` set: a damaged header (checksum), unknown flags or a
/// non-zero reserved field.
std::optional<BlockHeader> decodeBlockHeader(const unsigned char in[blockHeaderSize], std::string& error);

/// zlib data of the bytes at that level (1 to 9); false when zlib fails.
bool compress(const void* data, std::size_t size, int level, std::vector<unsigned char>& out);
/// Inflates zlib data that must give exactly `rawLength` bytes into `out`; false otherwise. `out`
/// grows with the bytes produced, never beyond `rawLength` + 1, whatever the claim.
bool decompress(const void* data, std::size_t size, std::uint64_t rawLength, std::vector<unsigned char>& out);

/// The same in pieces, for a reader that keeps what it reads in a form of its own and need never
/// hold the inflated bytes whole. The data must outlive the inflater.
class Inflater
{
public:
	Inflater(const void* data, std::size_t size, std::uint64_t rawLength);
	~Inflater();
	Inflater(const Inflater&) = delete;
	Inflater& operator=(const Inflater&) = delete;

	/// Fills up to `room` (> 0) bytes and says how many; 0 once all `rawLength` bytes came from exactly
	/// the stored bytes; nothing for damaged data, or data that inflates to more or less than
	/// `rawLength` (then and from then on).
	std::optional<std::size_t> read(unsigned char* out, std::size_t room);

private:
	struct Stream;
	std::unique_ptr<Stream> m_stream;
	const unsigned char* m_data;
	std::size_t m_size;
	std::uint64_t m_rawLength;
	std::size_t m_consumed = 0;
	std::uint64_t m_produced = 0;
	bool m_ended = false;
	bool m_failed = false;
};

/// Little-endian stores and loads of fixed-size numbers.
void storeU32(unsigned char* out, std::uint32_t value);
void storeU64(unsigned char* out, std::uint64_t value);
std::uint32_t loadU32(const unsigned char* in);
std::uint64_t loadU64(const unsigned char* in);
}
