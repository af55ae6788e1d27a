/*
 * Reads or writes one zip archive through libzip, the mode being fixed at construction. Reading
 * goes through `checkEntries`, which vets the whole entry table once and fills `m_entries` and
 * `m_positions`; lookups, size budgets and `EntryReader` then rely on those vetted declared sizes.
 * Whole-archive extraction and single-entry reads both inflate through `EntryReader`, which fails
 * as soon as an entry departs from its declared size. Writing queues files with `add` into a work
 * file, and `close` writes it, syncs it and renames it over the target. `discard` undoes whatever
 * is still pending, so failure paths and the destructor share it.
 */
#include "host/core/ZipArchive.h"

#include "host/core/FilesystemPath.h"
#include "host/core/Log.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace Kestrion::Compression::zip
{
namespace
{
const char* const category = "Core.Zip";
// One mebibyte: the smallest step by which `extractSingle` plans to grow its buffer, and the size
// of the buffer `extractAll` reuses for its files.
constexpr std::size_t chunkBytes = std::size_t(1) << 20;

// A function-local static is built on first use, once even with several threads, so the limits can
// be used during the start-up of other static objects.
std::mutex& limitsMutex()
{
	static std::mutex mutex;
	return mutex;
}

// Returns a bare reference, so callers must hold `limitsMutex` for as long as they use it;
// `defaultLimits` and `setDefaultLimits` both do.
ExtractionLimits& sharedLimits()
{
	static ExtractionLimits limits;
	return limits;
}

std::string systemError(int code)
{
	return std::error_code(code, std::generic_category()).message();
}

/// Why the name is not a plain relative path of plain steps; empty when it is one. A trailing
/// "/" marks a folder entry.
std::string nameProblem(const std::string& name)
{
	if (name.empty())
		return "empty name";
	if (name.front() == '/')
		return "absolute path";
	if (name.find('\\') != std::string::npos)
		return "backslash in name";
	// Just one final slash is dropped, so "a/" is checked as "a", while "a//" becomes "a/" and
	// still fails on its empty last step.
	const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
	std::size_t start = 0;
	// The `<=` matters: for the body "a/", the start moves to 2, equal to the size, and the empty
	// step after the slash is seen. For "a/b" the steps are "a" and "b", then the start becomes 4
	// and the loop ends.
	while (start <= body.size())
	{
		const std::size_t end = std::min(body.find('/', start), body.size());
		const std::string step = body.substr(start, end - start);
		if (step.empty())
			return "empty path step";
		if (step == "..")
			return "parent folder step";
		if (step == ".")
			return "current folder step";
		start = end + 1;
	}
	return {};
}

/// Creates `path` for writing; refuses to reuse or follow anything already there.
int createNewFile(const std::filesystem::path& path)
{
	// With `O_EXCL` an existing file or link at the path makes the call fail, so nothing is
	// truncated or written through. The mode is cut down by the process's umask; permissions
	// recorded in an archive are not applied.
	return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Writes all `size` bytes or returns false, after which some of them may already be in the file.
// `write` may take fewer bytes than asked, so the pointer and the count advance by what it took;
// an interrupted call is simply repeated.
bool writeAll(int fd, const char* data, std::size_t size)
{
	while (size > 0)
	{
		const ssize_t written = ::write(fd, data, size);
		if (written < 0 && errno == EINTR)
			continue;
		// Zero counts as a failure too, since a call that makes no progress would otherwise repeat
		// for ever.
		if (written <= 0)
			return false;
		data += written;
		size -= static_cast<std::size_t>(written);
	}
	return true;
}
}

// One vetted entry. `index` is libzip's number for it, `name` keeps a folder's final slash, and
// both sizes are what the archive declares, not what was measured. `EntryReader` later holds the
// inflated data to `size`.
struct ZipArchive::Entry
{
	zip_uint64_t index = 0;
	std::string name;
	std::uint64_t size = 0;
	std::uint64_t compressedSize = 0;
	bool isFolder = false;
};

// Failure throws nothing from here: it is logged and leaves `m_archive` null, which `isOpen`
// reports. The default limits are copied at this moment, so a later `setDefaultLimits` does not
// reach this archive.
ZipArchive::ZipArchive(const Filesystem::Path& path, ExistingArchivePolicy policy)
	: m_path(path)
	, m_policy(policy)
	, m_limits(defaultLimits())
{
	int error = 0;
	if (policy == ExistingArchivePolicy::Open)
	{
		// Opened here, so that a pipe or device at the path is refused instead of waited on.
		std::string problem;
		const int fd = Filesystem::openRegularFile(path, m_fileSize, problem);
		if (fd < 0)
		{
			Log::log(Log::Error, category, "Failed to open archive " + path.string() + ": " + problem);
			return;
		}
		// libzip takes the descriptor over only when it opens the archive.
		m_archive = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &error);
		if (!m_archive)
			::close(fd);
	}
	else
	{
		// Built under a fresh name beside the target, so the rename in `close` is atomic and
		// nothing at the target (a link, a file being read) is ever opened for writing. A pipe,
		// socket or device there is refused: the rename would replace it by a regular file.
		std::string workPath, problem;
		const int fd = Filesystem::createBeside(path, workPath, problem, m_unfinished);
		if (fd < 0)
		{
			Log::log(Log::Error, category, "Failed to create archive " + path.string() + ": " + problem);
			return;
		}
		// Only the unique name is wanted: libzip creates the file itself, with the usual mode, and
		// writes aside of it in turn.
		m_unfinished.note(workPath, true);
		::close(fd);
		::unlink(workPath.c_str());
		// `ZIP_EXCL` makes libzip refuse the name if something has taken it since the unlink.
		// `m_workPath` is set only on success, so `discard` has a file to remove only when this
		// object is really building one.
		m_archive = zip_open(workPath.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
		if (m_archive)
			m_workPath = workPath;
		else
			m_unfinished.forget();
	}
	if (!m_archive)
	{
		// libzip hands back a bare error code here, as there is no archive to ask for a message.
		// The temporary error object turns it into text and must be finished afterwards to release
		// what it holds.
		zip_error_t zerror;
		zip_error_init_with_code(&zerror, error);
		Log::log(Log::Error, category, "Failed to open archive " + path.string() + ": " + zip_error_strerror(&zerror));
		zip_error_fini(&zerror);
	}
}

ZipArchive::~ZipArchive()
{
	discard();
}

// Drops the archive without writing it and removes the work file. It may run repeatedly, because
// each member is reset once handled. For an archive opened for reading `m_workPath` is empty, so
// the file being read is never removed.
void ZipArchive::discard()
{
	if (m_archive)
		zip_discard(m_archive);
	m_archive = nullptr;
	if (!m_workPath.empty())
		std::remove(m_workPath.c_str());
	m_workPath.clear();
	m_unfinished.forget();
}

ExtractionLimits ZipArchive::defaultLimits()
{
	std::lock_guard<std::mutex> lock(limitsMutex());
	return sharedLimits();
}

void ZipArchive::setDefaultLimits(const ExtractionLimits& limits)
{
	std::lock_guard<std::mutex> lock(limitsMutex());
	sharedLimits() = limits;
}

// Logs the reason and returns false, so that a check can refuse and return in one statement.
bool ZipArchive::fail(const std::string& text)
{
	Log::log(Log::Error, category, "Refusing archive " + m_path.string() + ": " + text);
	return false;
}

// Vets every entry before any is used and remembers the verdict, so later calls cost nothing and
// log nothing. The entry-count and ratio limits therefore count only if set before the first call,
// whereas `maxTotalBytes` is read afresh by each extraction. An archive opened for writing, or not
// opened at all, fails without a log line.
bool ZipArchive::checkEntries()
{
	if (m_checked)
		return m_checksPassed;
	m_checked = true;
	if (!m_archive || m_policy != ExistingArchivePolicy::Open)
		return false;

	const zip_int64_t count = zip_get_num_entries(m_archive, 0);
	if (count < 0)
		return fail("cannot list the entries");
	// Checked before the reservations below, so that memory is not set aside for more entries than
	// the limit allows.
	if (static_cast<std::uint64_t>(count) > m_limits.maxEntries)
		return fail(fmt::format("{} entries, more than the {} allowed", count, m_limits.maxEntries));

	// Collected in locals and moved to the members only once every entry has passed; a refused
	// archive leaves the members empty.
	std::unordered_map<std::string, std::size_t> positions;
	positions.reserve(static_cast<std::size_t>(count));
	std::uint64_t totalCompressed = 0;
	std::vector<Entry> entries;
	entries.reserve(static_cast<std::size_t>(count));
	for (zip_int64_t i = 0; i < count; ++i)
	{
		zip_stat_t st;
		zip_stat_init(&st);
		// libzip marks which fields it could fill in. The name and both sizes are needed by the
		// checks below, so an entry lacking one of them is refused rather than judged on a default
		// value.
		if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
			!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
			return fail(fmt::format("entry {} cannot be read", i));
		Entry entry;
		entry.index = static_cast<zip_uint64_t>(i);
		entry.name = st.name;
		entry.size = st.size;
		entry.compressedSize = st.comp_size;
		// The name comes from the archive, so control characters in it are escaped before it
		// reaches the log.
		const std::string shown = Log::escapeControlCharacters(entry.name);
		if (const std::string problem = nameProblem(entry.name); !problem.empty())
			return fail("entry \"" + shown + "\": " + problem);
		entry.isFolder = entry.name.back() == '/';
		// A folder is keyed without its slash, so that a file "a" and a folder "a/" collide and
		// count as the same name twice: both would land on one path when extracted.
		std::string key = entry.isFolder ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
		if (!positions.emplace(std::move(key), entries.size()).second)
			return fail("entry \"" + shown + "\" appears twice");

		zip_uint8_t system = 0;
		zip_uint32_t attributes = 0;
		if (zip_file_get_external_attributes(m_archive, entry.index, 0, &system, &attributes) != 0)
			return fail("entry \"" + shown + "\": unreadable attributes");
		if (system == ZIP_OPSYS_UNIX)
		{
			// For entries made on Unix the upper 16 bits hold the file mode. Attributes of
			// 0xA1FF0000 give 0xA1FF, octal 120777, which is a symbolic link. A mode with no type
			// bits is accepted, and the name alone then tells file from folder.
			const mode_t mode = static_cast<mode_t>(attributes >> 16);
			const mode_t type = mode & S_IFMT;
			if (S_ISLNK(mode))
				return fail("entry \"" + shown + "\" is a link");
			if (type != 0 && type != S_IFREG && type != S_IFDIR)
				return fail("entry \"" + shown + "\" is a special file");
			if (type == S_IFDIR && !entry.isFolder)
				return fail("entry \"" + shown + "\" is a folder without a folder name");
		}
		if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
			return fail("entry \"" + shown + "\" is encrypted");
		if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
			return fail("entry \"" + shown + "\" uses an unsupported compression method");
		// Extraction creates folders without reading their data, and the per-entry caps skip them,
		// so a folder must declare nothing.
		if (entry.isFolder && st.size != 0)
			return fail("folder entry \"" + shown + "\" holds data");
		// Multiplying instead of dividing, with at least 1 for the compressed size, copes with an
		// entry that claims zero compressed bytes. Under the default limits, 2,000,000 bytes from
		// 1,000 exceed 1,100,000 and are refused, while 500,000 bytes from 100 pass because they
		// are under the ratio-free size.
		if (entry.size > m_limits.ratioFreeBytes &&
			static_cast<double>(entry.size) > m_limits.maxRatio * static_cast<double>(std::max<zip_uint64_t>(st.comp_size, 1)))
			return fail("entry \"" + shown + "\" expands more than the allowed ratio");
		// Compares with the space left, so the sum cannot wrap around. In a file of 1,000 bytes
		// with 700 already counted, 300 remain, and an entry claiming 400 is refused. The `min`
		// keeps the subtraction from going below zero.
		if (st.comp_size > m_fileSize - std::min(totalCompressed, m_fileSize))
			return fail("entries overlap or lie beyond the end of the archive");
		totalCompressed += st.comp_size;
		entries.push_back(std::move(entry));
	}
	// From here on the vector is not changed again, so pointers to its elements, as `find` and
	// `extractAll` hand out, stay valid while the archive lives.
	m_entries = std::move(entries);
	m_positions = std::move(positions);
	m_checksPassed = true;
	return true;
}

// Folder names keep their final slash. An empty result can mean a refused archive or one without
// entries; `passesChecks` tells them apart.
std::vector<std::string> ZipArchive::entryNames()
{
	std::vector<std::string> names;
	if (!checkEntries())
		return names;
	for (const Entry& entry : m_entries)
		names.push_back(entry.name);
	return names;
}

ZipArchive::EntryReader::EntryReader(ZipArchive& archive, void* file, std::string name, std::uint64_t declared, std::uint64_t compressed)
	: m_archive(archive)
	, m_file(file)
	, m_name(std::move(name))
	, m_declared(declared)
	, m_compressed(compressed)
{
}

// The reader owns the open libzip file, kept as a `void*` in the header, and closes it here.
ZipArchive::EntryReader::~EntryReader()
{
	zip_fclose(static_cast<zip_file_t*>(m_file));
}

// Keeps `m_got` at or below `m_declared`, so the subtractions cannot wrap. With 10 bytes declared
// and 8 read, a request for 100 asks libzip for 3: getting 2 is fine, getting 3 exposes a longer
// entry. Once all 10 have arrived, one more byte is still asked for, and its absence marks the
// end. A `size` of 0 returns 0 without being taken for the end.
std::optional<std::size_t> ZipArchive::EntryReader::read(void* buffer, std::size_t size)
{
	if (m_failed)
		return std::nullopt;
	const std::string shown = "entry \"" + Log::escapeControlCharacters(m_name) + "\"";
	// One byte beyond the declared size is asked for whenever the caller has room: an entry that
	// inflates further lies about its size, and is refused before it costs more.
	const std::uint64_t room = std::min<std::uint64_t>(size, m_declared - m_got + 1);
	const zip_int64_t n = room == 0 ? 0 : zip_fread(static_cast<zip_file_t*>(m_file), buffer, room);
	std::string problem;
	if (n < 0)
		problem = shown + " is damaged";
	else if (static_cast<std::uint64_t>(n) > m_declared - m_got)
		problem = shown + " inflates beyond its declared size";
	else if (n == 0 && size > 0 && m_got != m_declared)
		problem = shown + " is shorter than its declared size";
	if (!problem.empty())
	{
		// Once failed, the reader stays failed: further calls return nothing, without another log
		// line.
		m_failed = true;
		m_archive.fail(problem);
		return std::nullopt;
	}
	m_got += static_cast<std::uint64_t>(n);
	return static_cast<std::size_t>(n);
}

// The entry must come from `m_entries`, as its sizes are taken as already vetted. On success the
// open file passes to the reader.
std::unique_ptr<ZipArchive::EntryReader> ZipArchive::readerFor(const Entry& entry)
{
	zip_file_t* file = zip_fopen_index(m_archive, entry.index, 0);
	if (!file)
	{
		fail("entry \"" + Log::escapeControlCharacters(entry.name) + "\" cannot be opened");
		return nullptr;
	}
	// `EntryReader`'s constructor is private with this class as a friend, which `std::make_unique`
	// could not call.
	return std::unique_ptr<EntryReader>(new EntryReader(*this, file, entry.name, entry.size, entry.compressedSize));
}

bool ZipArchive::fitsCap(const Entry& entry, std::uint64_t maxBytes)
{
	if (entry.size <= maxBytes)
		return true;
	return fail(fmt::format("entry \"{}\" holds {} bytes uncompressed, more than the {} allowed", Log::escapeControlCharacters(entry.name),
		entry.size, maxBytes));
}

// The cap is compared with the declared size before libzip opens the entry, so an oversized entry
// costs no inflating.
std::unique_ptr<ZipArchive::EntryReader> ZipArchive::openEntry(const Filesystem::Path& entryPath, std::uint64_t maxBytes)
{
	if (!checkEntries())
		return nullptr;
	const std::string name = entryPath.string();
	const Entry* entry = find(name);
	if (!entry || entry->isFolder)
	{
		Log::log(Log::Error, category, "Archive " + m_path.string() + " has no entry " + name);
		return nullptr;
	}
	if (!fitsCap(*entry, maxBytes))
		return nullptr;
	return readerFor(*entry);
}

// The stored name is compared as well as the key: "docs" is also the key of the folder entry
// "docs/", and must not match it.
const ZipArchive::Entry* ZipArchive::find(const std::string& name) const
{
	const auto found = m_positions.find(name);
	return found == m_positions.end() || m_entries[found->second].name != name ? nullptr : &m_entries[found->second];
}

// Turns names into entries and leaves the arithmetic to the overload below. A name listed twice is
// charged twice, in keeping with its being read twice.
bool ZipArchive::fitLimits(const std::vector<std::string>& names, const std::function<std::uint64_t(const std::string&)>& maxBytes)
{
	if (!checkEntries())
		return false;
	std::vector<const Entry*> entries;
	entries.reserve(names.size());
	for (const std::string& name : names)
	{
		const Entry* entry = find(name);
		if (!entry || entry->isFolder)
		{
			Log::log(Log::Error, category, "Archive " + m_path.string() + " has no entry " + name);
			return false;
		}
		entries.push_back(entry);
	}
	return fitLimits(entries, maxBytes);
}

// Subtracts each size from what is left instead of adding up, so huge declared sizes cannot
// overflow. With a total of 100, entries of 60 and 50 fail at the second, because only 40 remain.
// An empty `maxBytes` leaves just the total to check.
bool ZipArchive::fitLimits(const std::vector<const Entry*>& entries, const std::function<std::uint64_t(const std::string&)>& maxBytes)
{
	std::uint64_t budget = m_limits.maxTotalBytes;
	for (const Entry* entry : entries)
	{
		if (maxBytes && !entry->isFolder && !fitsCap(*entry, maxBytes(entry->name)))
			return false;
		if (entry->size > budget)
			return fail(fmt::format("entry \"{}\" takes the entries read to more than {} bytes uncompressed",
				Log::escapeControlCharacters(entry->name), m_limits.maxTotalBytes));
		budget -= entry->size;
	}
	return true;
}

// An explicit `maxBytes` replaces `maxTotalBytes` as the cap instead of adding to it. An entry
// without content gives an empty buffer, which differs from the missing value of a failure.
std::optional<ByteBuffer> ZipArchive::extractSingle(const Filesystem::Path& entryPath, std::optional<std::uint64_t> maxBytes)
{
	const std::unique_ptr<EntryReader> reader = openEntry(entryPath, maxBytes.value_or(m_limits.maxTotalBytes));
	if (!reader)
		return std::nullopt;
	ByteBuffer bytes;
	for (;;)
	{
		// Room for the rest of the declared size and one byte more, in pieces that grow with
		// what arrived: a lying declaration is never paid for up front.
		const std::uint64_t piece = std::min<std::uint64_t>(std::max<std::size_t>(bytes.size(), chunkBytes), reader->declaredSize() - bytes.size() + 1);
		// For an entry of 3 MiB read in full pieces, the requests are 1 MiB, 1 MiB, then 1 MiB and
		// one byte, then a single byte that returns 0 and ends the loop. Each time the buffer is
		// cut back to what really arrived, so its size equals the bytes read so far.
		const std::size_t have = bytes.size();
		bytes.resize(have + static_cast<std::size_t>(piece));
		const std::optional<std::size_t> n = reader->read(bytes.data() + have, static_cast<std::size_t>(piece));
		if (!n)
			return std::nullopt;
		bytes.resize(have + *n);
		if (*n == 0)
			return bytes;
	}
}

bool ZipArchive::extractEntry(const Entry& entry, const std::filesystem::path& target, std::vector<char>& buffer)
{
	const std::string shown = "\"" + Log::escapeControlCharacters(entry.name) + "\"";
	// Joining an absolute path to `target` would replace it, and ".." steps would climb out of it;
	// `nameProblem` has already ruled out both. The final slash is dropped so that `destination`
	// names the folder itself.
	const std::filesystem::path destination = target / std::filesystem::path(entry.isFolder ? entry.name.substr(0, entry.name.size() - 1) : entry.name);
	std::error_code ec;
	// A file's parent folders are made here as well, so it can be extracted even when the archive
	// has no entries for them or `wanted` turned them down.
	const std::filesystem::path folder = entry.isFolder ? destination : destination.parent_path();
	// The target is fresh and holds only what this loop wrote (files and folders, never links),
	// so creating the folders cannot be redirected outside it.
	std::filesystem::create_directories(folder, ec);
	// The status is taken without following a link. This also stops an archive holding both a file
	// "a" and an entry "a/b", where a file stands in the place of the folder.
	if (ec || !std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
		return fail("cannot create the folder of entry " + shown);
	if (entry.isFolder)
		return true;

	const std::unique_ptr<EntryReader> reader = readerFor(entry);
	if (!reader)
		return false;
	// Sized by the first file entry and reused for the following ones; an extraction of folders
	// alone never allocates it.
	if (buffer.empty())
		buffer.resize(chunkBytes);
	const int fd = createNewFile(destination);
	if (fd < 0)
		return fail("cannot create the file of entry " + shown + ": " + systemError(errno));
	std::string problem;
	for (;;)
	{
		const std::optional<std::size_t> n = reader->read(buffer.data(), buffer.size());
		if (!n)
			break;
		if (*n == 0)
		{
			// Some write errors surface only when the file is closed, so the entry counts as
			// extracted only after that succeeds.
			if (::close(fd) != 0)
				return fail("cannot write the file of entry " + shown + ": " + systemError(errno));
			return true;
		}
		if (!writeAll(fd, buffer.data(), *n))
		{
			problem = "cannot write the file of entry " + shown + ": " + systemError(errno);
			break;
		}
	}
	::close(fd);
	// The reader has said what was wrong with the entry itself.
	return problem.empty() ? false : fail(problem);
}

// Works in two passes: it first chooses entries and checks their declared sizes, then writes.
// `wanted` sees folder names with their final slash. Extraction stops at the first entry that
// fails.
bool ZipArchive::extractAll(const Filesystem::Directory& target, const std::function<bool(const std::string&)>& wanted,
	const std::function<std::uint64_t(const std::string&)>& maxBytes)
{
	if (!checkEntries())
		return false;
	std::error_code ec;
	if (!std::filesystem::is_directory(target.path().stdPath(), ec))
		return fail("the folder " + target.path().string() + " to extract into does not exist");
	// The budget is checked on the declared sizes before a byte is written; extraction itself
	// stops at any entry that inflates beyond its declared size.
	std::vector<const Entry*> chosen;
	for (const Entry& entry : m_entries)
		if (!wanted || wanted(entry.name))
			chosen.push_back(&entry);
	if (!fitLimits(chosen, maxBytes))
		return false;
	// One buffer for all entries: an archive of many small entries costs little per entry.
	std::vector<char> buffer;
	for (const Entry* entry : chosen)
		if (!extractEntry(*entry, target.path().stdPath(), buffer))
			return false;
	return true;
}

// Queues one regular file; its content is read only when `close` runs, so the source must still
// exist then. A name already in the archive is refused by libzip, for instance when two files
// called "x" from different folders are both added.
bool ZipArchive::addFile(const std::filesystem::path& source, const std::string& name, CompressionAlgorithm algorithm, CompressionLevel level)
{
	zip_error_t error;
	zip_error_init(&error);
	zip_source_t* data = zip_source_file_create(source.c_str(), 0, -1, &error);
	if (!data)
	{
		Log::log(Log::Error, category, "Failed to add " + source.string() + " to archive " + m_path.string() + ": " + zip_error_strerror(&error));
		zip_error_fini(&error);
		return false;
	}
	zip_error_fini(&error);
	const zip_int64_t index = zip_file_add(m_archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
	if (index < 0)
	{
		// libzip takes the source over only when the add succeeds, so it is freed here on failure
		// and must not be freed on the paths below.
		zip_source_free(data);
		Log::log(Log::Error, category, "Failed to add " + source.string() + " to archive " + m_path.string() + ": " + zip_strerror(m_archive));
		return false;
	}
	// Indexed by `CompressionLevel`: Fastest gives 1, Default 6 and Best 9. The clamp keeps a
	// value outside the enum from reading past the array.
	const zip_uint32_t levels[] = {1, 6, 9};
	const bool store = algorithm == CompressionAlgorithm::Store;
	const zip_uint32_t zlevel = levels[std::clamp(static_cast<int>(level), 0, 2)];
	// The mode goes into the upper 16 bits, where `checkEntries` looks for it. It is a fixed 0644,
	// not the source's own permissions.
	if (zip_set_file_compression(m_archive, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : zlevel) != 0 ||
		zip_file_set_external_attributes(m_archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0)
	{
		Log::log(Log::Error, category, "Failed to add " + source.string() + " to archive " + m_path.string() + ": " + zip_strerror(m_archive));
		return false;
	}
	++m_added;
	return true;
}

// Adds `source` under `name`, recursing into folders with each folder's entry ahead of its
// contents. A failure part way leaves the earlier entries queued; `add` then sets `m_addFailed`,
// so `close` will not write them.
bool ZipArchive::addTree(const std::filesystem::path& source, const std::string& name, CompressionAlgorithm algorithm, CompressionLevel level)
{
	// An archive written with a name its reader refuses could not be read back at all.
	if (const std::string problem = nameProblem(name); !problem.empty())
	{
		Log::log(Log::Error, category,
			"Failed to add " + source.string() + " to archive " + m_path.string() + ": entry \"" + Log::escapeControlCharacters(name) + "\": " + problem);
		return false;
	}
	std::error_code ec;
	// The status is that of the path itself, so a symbolic link is neither file nor folder here
	// and is refused, even when it points to one.
	const auto status = std::filesystem::symlink_status(source, ec);
	if (std::filesystem::is_regular_file(status))
		return addFile(source, name, algorithm, level);
	if (!std::filesystem::is_directory(status))
	{
		Log::log(Log::Error, category, "Failed to add " + source.string() + " to archive " + m_path.string() + ": not a file or folder");
		return false;
	}
	const zip_int64_t index = zip_dir_add(m_archive, name.c_str(), ZIP_FL_ENC_UTF_8);
	if (index < 0 || zip_file_set_external_attributes(m_archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, (S_IFDIR | 0755u) << 16) != 0)
	{
		Log::log(Log::Error, category, "Failed to add " + source.string() + " to archive " + m_path.string() + ": " + zip_strerror(m_archive));
		return false;
	}
	// The folder counts too, so adding an empty folder still makes an archive with one entry.
	++m_added;
	// The listing is gathered and its iterator gone before the recursion, so deep trees do not
	// hold one open folder per level.
	std::vector<std::filesystem::path> children;
	for (std::filesystem::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
		children.push_back(it->path());
	if (ec)
	{
		Log::log(Log::Error, category, "Failed to add " + source.string() + " to archive " + m_path.string() + ": " + ec.message());
		return false;
	}
	// Sorted, so that equal trees give equal archives.
	std::sort(children.begin(), children.end());
	for (const std::filesystem::path& child : children)
		if (!addTree(child, name + "/" + child.filename().string(), algorithm, level))
			return false;
	return true;
}

bool ZipArchive::add(const Filesystem::Path& path, CompressionAlgorithm algorithm, CompressionLevel level)
{
	if (!m_archive || m_policy != ExistingArchivePolicy::Overwrite)
	{
		Log::log(Log::Error, category, "Failed to add " + path.string() + ": archive " + m_path.string() + " is not open for writing");
		// Remembered even if the caller ignores the result: one failed `add` makes `close` refuse
		// the whole archive.
		m_addFailed = true;
		return false;
	}
	// "folder/" and "a/folder/b/.." name the folder: its entries go under its own name, never
	// under "" (absolute names) or "..".
	std::filesystem::path named = path.stdPath().lexically_normal();
	if (!named.has_filename())
		named = named.parent_path();
	// The tree is read from the path as given; the normalised form supplies only the entry name.
	// For "a/folder/b/.." it is "a/folder/", whose parent path "a/folder" yields "folder".
	if (!addTree(path.stdPath(), named.filename().string(), algorithm, level))
	{
		m_addFailed = true;
		return false;
	}
	return true;
}

// Ends the work on the archive. For reading it only releases the handle and returns true. For
// writing, each failure before the rename discards the work file and leaves the target as it was;
// a second call returns false because the handle is gone.
bool ZipArchive::close()
{
	if (m_policy != ExistingArchivePolicy::Overwrite)
	{
		discard();
		return true;
	}
	if (!m_archive)
		return false;
	if (m_addFailed)
	{
		Log::log(Log::Error, category, "Failed to write archive " + m_path.string() + ": an entry could not be added");
		discard();
		return false;
	}
	if (m_added == 0)
	{
		// libzip deletes an archive without entries instead of writing it; write the bare end record.
		zip_discard(m_archive);
		m_archive = nullptr;
		// Four bytes are given and the language sets the other eighteen to zero.
		const char empty[22] = {0x50, 0x4b, 0x05, 0x06};
		const int fd = createNewFile(m_workPath);
		const bool written = fd >= 0 && writeAll(fd, empty, sizeof empty);
		// The descriptor is closed first in the condition, so it is released even when the write
		// failed.
		if ((fd >= 0 && ::close(fd) != 0) || !written)
		{
			Log::log(Log::Error, category, "Failed to write archive " + m_path.string() + ": " + systemError(errno));
			discard();
			return false;
		}
	}
	else if (zip_close(m_archive) != 0)
	{
		Log::log(Log::Error, category, "Failed to write archive " + m_path.string() + ": " + zip_strerror(m_archive));
		discard();
		return false;
	}
	// Cleared only after libzip has released the handle on success. When `zip_close` fails the
	// handle remains valid, and `discard` frees it.
	m_archive = nullptr;
	// On the disk before it replaces the target, and the rename on the disk before success.
	if (!Filesystem::keepModeOfReplaced(m_path, Filesystem::Path(m_workPath)) || !Filesystem::syncFile(Filesystem::Path(m_workPath)) ||
		std::rename(m_workPath.c_str(), m_path.string().c_str()) != 0)
	{
		Log::log(Log::Error, category, "Failed to write archive " + m_path.string() + ": " + systemError(errno));
		discard();
		return false;
	}
	// The work file now bears the target's name. Forgetting the old one keeps the destructor and
	// the signal clean-up from acting on a path this object no longer owns.
	m_workPath.clear();
	m_unfinished.forget();
	if (!Filesystem::syncParentFolder(m_path))
	{
		// The rename cannot be taken back: the former archive is gone, whatever is said.
		Log::log(Log::Error, category,
			"Failed to write archive " + m_path.string() + ": the new archive is in place, but its folder could not be synced to the disk: " +
				systemError(errno));
		return false;
	}
	return true;
}
}
