/*
 * Encodes and checks the headers of a native data file and its blocks, and supplies the checksums
 * and zlib coding for their bytes. An encoder fills in the fields and writes the header's checksum
 * last, over the bytes before it; the decoder recomputes that checksum before it uses lengths or
 * flags. One-shot checksums and ChecksumState take their code from the same process-wide choice.
 * Decompression goes through Inflater, which must be read until a call returns zero, because only
 * that call settles whether the lengths match.
 */
#include "host/lib/io/KestrionFileFormat.h"

#include "host/lib/io/Xxh3Kernels.h"

#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

// The bulk arrays of meshes and images are written and read as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the native data file layer assumes a little-endian machine");

namespace Kestrion::KestrionFileFormat
{
#if KESTRION_XXH3_WIDE
const Xxh3::Kernels* Xxh3::widest()
{
	// The processor is asked once, on first use. The AVX-512 kernels need both the F and BW
	// extensions; a machine with only one of them falls to AVX2, and null leaves the work to the
	// xxHash library.
	static const Kernels* const chosen = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
		? &avx512
		: (__builtin_cpu_supports("avx2") ? &avx2 : nullptr);
	return chosen;
}
#else
const Xxh3::Kernels* Xxh3::widest()
{
	return nullptr;
}
#endif

namespace
{
std::atomic<bool> baselineOnly{false};

/// The kernels checksums use now, or null for the library's own baseline code.
const Xxh3::Kernels* chosenKernels()
{
	// The flag guards no other data, so a relaxed read is enough. Checksums are stored in files
	// and compared on other machines, so every choice of code has to give the same value for the
	// same bytes.
	return baselineOnly.load(std::memory_order_relaxed) ? nullptr : Xxh3::widest();
}
}

// Affects one-shot checksums and states constructed from now on; an existing ChecksumState stays
// with the kernels it started with.
void setChecksumCode(ChecksumCode code)
{
	baselineOnly = code == ChecksumCode::Baseline;
}

std::uint64_t checksum(const void* data, std::size_t size)
{
	if (const Xxh3::Kernels* wide = chosenKernels())
		return wide->hash(data, size);
	return XXH3_64bits(data, size);
}

// The kernels are picked once per object, so reset, update and digest work on the state with the
// same code even if the choice changes in between. A new xxHash state is not ready for updates
// until it is reset.
ChecksumState::ChecksumState()
	: m_state(XXH3_createState())
	, m_kernels(chosenKernels())
{
	reset();
}

ChecksumState::~ChecksumState()
{
	XXH3_freeState(static_cast<XXH3_state_t*>(m_state));
}

void ChecksumState::reset()
{
	if (m_kernels)
		m_kernels->reset(m_state);
	else
		XXH3_64bits_reset(static_cast<XXH3_state_t*>(m_state));
}

void ChecksumState::update(const void* data, std::size_t size)
{
	if (m_kernels)
		m_kernels->update(m_state, data, size);
	else
		XXH3_64bits_update(static_cast<XXH3_state_t*>(m_state), data, size);
}

std::uint64_t ChecksumState::value() const
{
	if (m_kernels)
		return m_kernels->digest(m_state);
	return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(m_state));
}

// The output is first sized for zlib's worst case, then cut to the length compress2 reports
// through `bound`. After a failure `out` still has the worst-case size and its contents mean
// nothing.
bool compress(const void* data, std::size_t size, int level, std::vector<unsigned char>& out)
{
	uLongf bound = compressBound(static_cast<uLong>(size));
	out.resize(bound);
	if (compress2(out.data(), &bound, static_cast<const Bytef*>(data), static_cast<uLong>(size), level) != Z_OK)
		return false;
	out.resize(bound);
	return true;
}

struct Inflater::Stream
{
	// Zeroed, so zlib uses its default allocators and sees no input yet.
	z_stream z = {};
	bool open = false;
};

// Keeps a pointer to the stored bytes, not a copy: they must outlive the inflater.
Inflater::Inflater(const void* data, std::size_t size, std::uint64_t rawLength)
	: m_stream(std::make_unique<Stream>())
	, m_data(static_cast<const unsigned char*>(data))
	, m_size(size)
	, m_rawLength(rawLength)
{
	m_stream->open = inflateInit(&m_stream->z) == Z_OK;
	m_failed = !m_stream->open;
}

Inflater::~Inflater()
{
	if (m_stream->open)
		inflateEnd(&m_stream->z);
}

// With a stated length of 10 and a room of 4, the calls give 4, 4, 2 and then 0. A room of zero
// also gives 0 before the end, so callers must offer at least one byte. A failure is final: later
// calls fail too.
std::optional<std::size_t> Inflater::read(unsigned char* out, std::size_t room)
{
	if (m_failed)
		return std::nullopt;
	// One byte beyond the stated length is asked for: data that inflates further is damage.
	const std::uint64_t wanted = m_ended ? 0 : std::min<std::uint64_t>(room, m_rawLength - m_produced + 1);
	std::size_t got = 0;
	int status = Z_OK;
	while (!m_ended && got < wanted)
	{
		// zlib counts in 32 bits: feed and drain in pieces it can count.
		z_stream& z = m_stream->z;
		const std::size_t feed = std::min<std::size_t>(m_size - m_consumed, std::numeric_limits<uInt>::max());
		const std::uint64_t space = std::min<std::uint64_t>(wanted - got, std::numeric_limits<uInt>::max());
		z.next_in = const_cast<Bytef*>(m_data + m_consumed);
		z.avail_in = static_cast<uInt>(feed);
		z.next_out = out + got;
		z.avail_out = static_cast<uInt>(space);
		status = inflate(&z, Z_NO_FLUSH);
		m_consumed += feed - z.avail_in;
		got += static_cast<std::size_t>(space - z.avail_out);
		// When the stored bytes run out early, inflate reports Z_BUF_ERROR with output space left;
		// the loop then stops instead of spinning.
		if (status == Z_STREAM_END)
			m_ended = true;
		else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_out == 0))
			break;
	}
	m_produced += got;
	// Exactly the stated length, from exactly the stored bytes: anything else is damage.
	const bool beyond = m_produced > m_rawLength;
	const bool stuck = !m_ended && got < wanted;
	// Checked only on a call that yields nothing, so the last bytes are handed out first.
	// Consuming less than the stored size means something trails the zlib stream.
	const bool endsWrong = m_ended && got == 0 && (m_produced != m_rawLength || m_consumed != m_size);
	if (beyond || stuck || endsWrong)
	{
		m_failed = true;
		return std::nullopt;
	}
	return got;
}

// On failure `out` may hold bytes already inflated, which the caller must discard.
bool decompress(const void* data, std::size_t size, std::uint64_t rawLength, std::vector<unsigned char>& out)
{
	// The buffer grows with what the data actually produces: a header may claim any length, and
	// only bytes that inflate are paid for.
	constexpr std::uint64_t firstChunk = std::uint64_t(1) << 16;
	Inflater inflater(data, size, rawLength);
	out.clear();
	std::size_t produced = 0;
	for (;;)
	{
		// For a stated length of 100000 the buffer is 65536 bytes, then 100001: doubling is capped
		// one byte past the stated length, the room Inflater needs to notice excess data.
		if (produced == out.size())
			out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(rawLength + 1, std::max<std::uint64_t>(firstChunk, 2 * out.size()))));
		const std::optional<std::size_t> got = inflater.read(out.data() + produced, out.size() - produced);
		if (!got)
			return false;
		if (*got == 0)
			break;
		produced += *got;
	}
	out.resize(produced);
	return true;
}

// Copied bytewise because header fields are addressed in a plain byte array with no promised
// alignment; the little-endian check above fixes the byte order.
void storeU32(unsigned char* out, std::uint32_t value)
{
	std::memcpy(out, &value, sizeof value);
}

void storeU64(unsigned char* out, std::uint64_t value)
{
	std::memcpy(out, &value, sizeof value);
}

std::uint32_t loadU32(const unsigned char* in)
{
	std::uint32_t value;
	std::memcpy(&value, in, sizeof value);
	return value;
}

std::uint64_t loadU64(const unsigned char* in)
{
	std::uint64_t value;
	std::memcpy(&value, in, sizeof value);
	return value;
}

void writeFileHeader(unsigned char out[fileHeaderSize])
{
	std::memcpy(out, magic, sizeof magic);
	storeU32(out + 8, formatVersion);
	// Only the low 32 bits of the checksum are kept, and they cover bytes 0 to 11, so the version
	// must be stored first.
	storeU32(out + 12, static_cast<std::uint32_t>(checksum(out, 12)));
}

// An empty string means the header is good. The checksum is compared before the version, so a
// damaged version number is reported as damage and not as an unsupported format.
std::string checkFileHeader(const unsigned char in[fileHeaderSize])
{
	if (std::memcmp(in, magic, sizeof magic) != 0)
		return "not a Kestrion data file";
	if (loadU32(in + 12) != static_cast<std::uint32_t>(checksum(in, 12)))
		return "damaged file header";
	if (const std::uint32_t version = loadU32(in + 8); version != formatVersion)
		return "unsupported file format version " + std::to_string(version);
	return {};
}

void encodeBlockHeader(const BlockHeader& header, unsigned char out[blockHeaderSize])
{
	storeU32(out, header.type);
	storeU32(out + 4, header.version);
	storeU32(out + 8, header.flags);
	// Reserved word: decoding refuses anything but zero here.
	storeU32(out + 12, 0);
	storeU64(out + 16, header.storedLength);
	storeU64(out + 24, header.rawLength);
	storeU64(out + 32, header.payloadChecksum);
	// Covers bytes 0 to 39, so changing any field means encoding the whole header again.
	storeU64(out + 40, checksum(out, 40));
}

// Type and version are returned unjudged, for the caller to decide on; `error` is set only on
// failure.
std::optional<BlockHeader> decodeBlockHeader(const unsigned char in[blockHeaderSize], std::string& error)
{
	if (loadU64(in + 40) != checksum(in, 40))
	{
		error = "damaged block header";
		return std::nullopt;
	}
	BlockHeader header;
	header.type = loadU32(in);
	header.version = loadU32(in + 4);
	header.flags = loadU32(in + 8);
	header.storedLength = loadU64(in + 16);
	header.rawLength = loadU64(in + 24);
	header.payloadChecksum = loadU64(in + 32);
	if ((header.flags & ~std::uint32_t(KnownFlags)) != 0 || loadU32(in + 12) != 0)
	{
		error = "unknown block flags";
		return std::nullopt;
	}
	// An uncompressed payload is stored as it is, so both lengths describe the same bytes.
	if (!(header.flags & Compressed) && header.rawLength != header.storedLength)
	{
		error = "inconsistent block lengths";
		return std::nullopt;
	}
	if ((header.flags & Compressed) && (header.flags & NestedFile))
	{
		error = "a nested file cannot be compressed";
		return std::nullopt;
	}
	return header;
}
}
