#pragma once

#include "host/core/ByteBuffer.h"
#include "host/core/FilesystemDirectory.h"
#include "host/core/UnfinishedFiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// libzip's archive handle.
struct zip;

namespace Kestrion::Compression::zip
{
enum class ExistingArchivePolicy : int
{
	Open = 0,      ///< read an existing archive
	Overwrite = 1  ///< write a new archive, replacing the file at the path when `close` succeeds
};

enum class CompressionAlgorithm : int
{
	Store = 0,
	Deflate = 1
};

enum class CompressionLevel : int
{
	Fastest = 0,
	Default = 1,
	Best = 2
};

/// What reading accepts before it trusts an archive. Every entry, and the total of the entries an
/// extraction reads, is checked against these before a single byte is extracted, and the archive
/// is refused whole when one fails.
struct ExtractionLimits
{
	std::uint64_t maxEntries = 100000;
	/// Sum of the declared uncompressed sizes of the entries one extraction reads.
	std::uint64_t maxTotalBytes = std::uint64_t(4) << 30;
	/// Largest uncompressed / compressed size of an entry; deflate itself cannot pass ~1032.
	double maxRatio = 1100.0;
	/// Entries up to this size are not held to `maxRatio` (small files compress absurdly well).
	std::uint64_t ratioFreeBytes = std::uint64_t(1) << 20;
};

/// A zip archive on disk, read or written whole (libzip underneath).
///
/// Reading trusts nothing: an entry whose name is absolute or holds a ".." or "." step, an empty
/// step or a backslash, a symbolic link or any other special file, an encrypted entry, an
/// unsupported compression method, a repeated name, entries whose compressed sizes add up to more
/// than the archive (overlapping data), and counts, sizes or ratios beyond the limits all make the
/// archive refused with an error (category "Core.Zip"). Extraction writes only new files and
/// folders below the target, and stops at an entry that inflates beyond its declared size.
///
/// Writing builds the archive beside the target and renames it into place in `close`, so the
/// target is replaced whole or not at all and a link at the target is replaced, never followed;
/// a pipe, socket or device at the target is refused.
/// An archive destroyed without a successful `close` leaves the target untouched.
class ZipArchive
{
public:
	ZipArchive(const Filesystem::Path& path, ExistingArchivePolicy policy);
	~ZipArchive();
	ZipArchive(const ZipArchive&) = delete;
	ZipArchive& operator=(const ZipArchive&) = delete;

	/// False when the archive could not be opened or created (the reason is logged).
	bool isOpen() const { return m_archive != nullptr; }

	/// Limits for archives opened from now on; `setLimits` changes them for this one.
	static ExtractionLimits defaultLimits();
	static void setDefaultLimits(const ExtractionLimits& limits);
	void setLimits(const ExtractionLimits& limits) { m_limits = limits; }

	/// One file entry read piece by piece as it inflates (see `openEntry`); usable while its
	/// archive lives.
	class EntryReader
	{
	public:
		~EntryReader();
		EntryReader(const EntryReader&) = delete;
		EntryReader& operator=(const EntryReader&) = delete;

		/// Fills up to `size` bytes and says how many, 0 at the end of the entry; nothing (logged)
		/// when the entry is damaged, inflates beyond its declared size or ends short of it.
		std::optional<std::size_t> read(void* buffer, std::size_t size);
		std::uint64_t declaredSize() const { return m_declared; }
		/// What the entry takes in the archive: all the bytes its content came from.
		std::uint64_t compressedSize() const { return m_compressed; }

	private:
		friend class ZipArchive;
		EntryReader(ZipArchive& archive, void* file, std::string name, std::uint64_t declared, std::uint64_t compressed);

		ZipArchive& m_archive;
		void* m_file;
		std::string m_name;
		std::uint64_t m_declared;
		std::uint64_t m_compressed;
		std::uint64_t m_got = 0;
		bool m_failed = false;
	};

	/// Whether the archive passes the checks above (logged when not); run once, before anything
	/// else is read.
	bool passesChecks() { return checkEntries(); }
	/// Entry names in archive order; empty for an archive that fails the checks.
	std::vector<std::string> entryNames();
	/// Whether the file entries named, all of which will be read, each hold no more than
	/// `maxBytes` gives it and together no more than the archive's total, by their declared sizes
	/// (reading stops at those); false (logged) otherwise, or when one is absent.
	bool fitLimits(const std::vector<std::string>& names, const std::function<std::uint64_t(const std::string& name)>& maxBytes = {});
	/// One file entry, named exactly, to read as it inflates, so that the caller holds no more of
	/// it than it keeps; null (logged) when it is absent, refused, or declares more than
	/// `maxBytes` uncompressed. Reading it stops at its declared size, so `maxBytes` holds while
	/// inflating whatever the archive claims.
	std::unique_ptr<EntryReader> openEntry(const Filesystem::Path& entry, std::uint64_t maxBytes);
	/// The bytes of one file entry, named exactly, of at most `maxBytes` (the archive's
	/// `maxTotalBytes` when not given); null (logged) when it is absent or refused. The buffer
	/// grows with the bytes that arrive, never with what the archive declares.
	std::optional<ByteBuffer> extractSingle(const Filesystem::Path& entry, std::optional<std::uint64_t> maxBytes = std::nullopt);
	/// Extracts every entry that `wanted` accepts (all when it is empty) below the target folder,
	/// which must exist; the others are never read. `maxBytes`, when given, caps what each of them
	/// holds uncompressed; like the archive's total it is checked on the declared sizes before a
	/// byte is written, and holds while inflating since reading stops at the declared size. On
	/// failure what was written so far stays: extract into a fresh folder.
	bool extractAll(const Filesystem::Directory& target, const std::function<bool(const std::string& name)>& wanted = {},
		const std::function<std::uint64_t(const std::string& name)>& maxBytes = {});

	/// Adds a file under its file name, or a folder with everything in it under the folder's
	/// name ("a/folder/" and "a/folder/b/.." name "folder"); links inside are refused, and so is a
	/// name the reader refuses (".", "..", a backslash). The files are read when the archive is
	/// closed.
	bool add(const Filesystem::Path& path, CompressionAlgorithm algorithm = CompressionAlgorithm::Deflate,
		CompressionLevel level = CompressionLevel::Fastest);
	/// Writes the archive and puts it in place; false (logged) when anything failed, including an
	/// earlier `add`. Reading archives need no close.
	bool close();

private:
	struct Entry;

	bool checkEntries();
	/// False (logged) when the entry declares more than `maxBytes` uncompressed.
	bool fitsCap(const Entry& entry, std::uint64_t maxBytes);
	/// The checked file or folder entry of that name, or null.
	const Entry* find(const std::string& name) const;
	/// Whether the entries fit their caps and, together, the archive's total (logged when not).
	bool fitLimits(const std::vector<const Entry*>& entries, const std::function<std::uint64_t(const std::string&)>& maxBytes);
	bool addTree(const std::filesystem::path& source, const std::string& name, CompressionAlgorithm algorithm, CompressionLevel level);
	bool addFile(const std::filesystem::path& source, const std::string& name, CompressionAlgorithm algorithm, CompressionLevel level);
	bool extractEntry(const Entry& entry, const std::filesystem::path& target, std::vector<char>& buffer);
	/// The reader of a checked file entry; null (logged) when libzip cannot open it.
	std::unique_ptr<EntryReader> readerFor(const Entry& entry);
	bool fail(const std::string& text);
	void discard();

	Filesystem::Path m_path;
	ExistingArchivePolicy m_policy;
	ExtractionLimits m_limits;
	::zip* m_archive = nullptr;
	/// Where a written archive is built before it is renamed into place.
	std::string m_workPath;
	/// The work file and what libzip writes beside it, for a signal that ends the program.
	Filesystem::UnfinishedFile m_unfinished;
	std::uint64_t m_fileSize = 0;
	std::vector<Entry> m_entries;
	/// Position of each entry in `m_entries` by name, a folder's without its final "/".
	std::unordered_map<std::string, std::size_t> m_positions;
	bool m_checked = false;
	bool m_checksPassed = false;
	bool m_addFailed = false;
	std::uint64_t m_added = 0;
};
}
