#include "host/lib/io/KestrionFileBytes.h"

#include "host/core/FilesystemPath.h"
#include "host/core/FolderSyncFailure.h"
#include "host/core/ParallelPieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace Kestrion
{
namespace
{
constexpr std::size_t kSinkBufferSize = std::size_t(1) << 20;

std::string systemError()
{
	return std::strerror(errno);
}

/// Reads from this size on are split into pieces read by a few threads at once. One thread spends
/// most of a large read faulting in the fresh pages it reads into (costly on virtual machines) and
/// keeps one request in flight; several fault in parallel and keep the disk busier.
constexpr std::size_t kParallelReadFrom = std::size_t(4) << 20;
constexpr std::size_t kParallelReadPiece = std::size_t(2) << 20;
constexpr std::size_t kParallelReaders = 4;
/// Before a large read, the disk is asked for this much of what follows it, so that it keeps
/// reading while the bytes just read are checked and turned into objects, and while other
/// processes hold the reader's threads back.
constexpr std::uint64_t kReadAhead = std::uint64_t(256) << 20;
/// The read-ahead asks for this much at a time, so that it follows the reader closely.
constexpr std::uint64_t kReadAheadStep = std::uint64_t(16) << 20;
}

/// Asks the system to bring a file's bytes into the page cache ahead of a front-to-back reader,
/// on a thread of its own: asking takes as long as allocating the pages and queueing their reads,
/// which the reader spent waiting before while the disk was idle.
class FileSource::ReadAhead
{
public:
	ReadAhead(int descriptor, std::uint64_t size)
		: m_descriptor(descriptor)
		, m_size(size)
	{
	}
	~ReadAhead()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_stop = true;
		}
		m_changed.notify_one();
		if (m_thread.joinable())
			m_thread.join();
	}
	ReadAhead(const ReadAhead&) = delete;
	ReadAhead& operator=(const ReadAhead&) = delete;

	/// The reader is at `position`: what follows it up to `end` should be on its way.
	void want(std::uint64_t position, std::uint64_t end)
	{
		end = std::min(end, m_size);
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// What the reader reads itself needs no asking.
			m_asked = std::max(m_asked, position);
			if (end <= m_wanted)
				return;
			m_wanted = end;
			if (!m_thread.joinable() && !m_noThread)
			{
				try
				{
					m_thread = std::thread([this] { run(); });
				}
				catch (const std::system_error&)
				{
					m_noThread = true;
				}
			}
			if (!m_noThread)
			{
				m_changed.notify_one();
				return;
			}
		}
		// Without a thread the reader asks itself.
		ask(position, end);
	}

private:
	void run()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		for (;;)
		{
			m_changed.wait(lock, [this] { return m_stop || m_asked < m_wanted; });
			if (m_stop)
				return;
			const std::uint64_t from = m_asked;
			const std::uint64_t to = std::min(m_wanted, from + kReadAheadStep);
			m_asked = to;
			lock.unlock();
			ask(from, to);
			lock.lock();
		}
	}
	void ask(std::uint64_t from, std::uint64_t to) const
	{
		if (to > from)
			::posix_fadvise(m_descriptor, static_cast<off_t>(from), static_cast<off_t>(to - from), POSIX_FADV_WILLNEED);
	}

	const int m_descriptor;
	const std::uint64_t m_size;
	std::mutex m_mutex;
	std::condition_variable m_changed;
	std::uint64_t m_wanted = 0;
	std::uint64_t m_asked = 0;
	bool m_stop = false;
	bool m_noThread = false;
	std::thread m_thread;
};

bool MemorySource::read(std::uint64_t offset, void* out, std::size_t count) const
{
	if (offset > m_bytes.size() || count > m_bytes.size() - offset)
		return false;
	if (count)
		std::memcpy(out, m_bytes.data() + offset, count);
	return true;
}

std::unique_ptr<FileSource> FileSource::open(const std::string& path, std::string& error)
{
	std::uint64_t size = 0;
	const int descriptor = Filesystem::openRegularFile(Filesystem::Path(path), size, error);
	if (descriptor < 0)
		return nullptr;
	// Native files are read front to back: a longer read-ahead window.
	::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
	return std::unique_ptr<FileSource>(new FileSource(descriptor, size));
}

FileSource::FileSource(int descriptor, std::uint64_t size)
	: m_descriptor(descriptor)
	, m_size(size)
	, m_readAhead(std::make_unique<ReadAhead>(descriptor, size))
{
}

FileSource::~FileSource()
{
	// The read-ahead's thread ends before the descriptor it asks about is closed.
	m_readAhead.reset();
	::close(m_descriptor);
}

void FileSource::willRead(std::uint64_t offset, std::uint64_t count) const
{
	if (offset < m_size)
		m_readAhead->want(offset, offset + std::min(count, m_size - offset) + kReadAhead);
}

bool FileSource::read(std::uint64_t offset, void* out, std::size_t count) const
{
	// A file that shrank under us ends early: that is a read failure, not a short file.
	if (offset > m_size || count > m_size - offset)
		return false;
	if (count < kParallelReadFrom)
		return Filesystem::transferAll(m_descriptor, out, count, offset, false);
	m_readAhead->want(offset + count, offset + count + kReadAhead);
	return forEachPieceInParallel(count, kParallelReadPiece, kParallelReaders, [&](std::size_t begin, std::size_t length) {
		return Filesystem::transferAll(m_descriptor, static_cast<unsigned char*>(out) + begin, length, offset + begin, false);
	});
}

bool MemorySink::write(const void* data, std::size_t count)
{
	if (count == 0)
		return true;
	const auto* bytes = static_cast<const char*>(data);
	m_bytes.insert(m_bytes.end(), bytes, bytes + count);
	return true;
}

bool MemorySink::patch(std::uint64_t offset, const void* data, std::size_t count)
{
	if (offset > m_bytes.size() || count > m_bytes.size() - offset)
		return fail("patch beyond the written bytes");
	std::memcpy(m_bytes.data() + offset, data, count);
	return true;
}

bool MemorySink::readBack(std::uint64_t offset, void* out, std::size_t count)
{
	if (offset > m_bytes.size() || count > m_bytes.size() - offset)
		return fail("read beyond the written bytes");
	std::memcpy(out, m_bytes.data() + offset, count);
	return true;
}

std::unique_ptr<FileSink> FileSink::create(const std::string& target, std::string& error)
{
	const std::filesystem::path path(target);
	if (path.filename().empty())
	{
		error = "no file name";
		return nullptr;
	}
	std::error_code code;
	if (std::filesystem::is_directory(path, code))
	{
		error = "it is a folder";
		return nullptr;
	}
	std::unique_ptr<FileSink> sink(new FileSink(target));
	sink->m_descriptor = Filesystem::createBeside(Filesystem::Path(target), sink->m_temporaryPath, error, sink->m_unfinished);
	return sink->m_descriptor < 0 ? nullptr : std::move(sink);
}

FileSink::FileSink(std::string target)
	: m_target(std::move(target))
	, m_buffer(kSinkBufferSize)
{
}

FileSink::~FileSink()
{
	if (m_descriptor >= 0)
		::close(m_descriptor);
	if (!m_committed && !m_temporaryPath.empty())
		::unlink(m_temporaryPath.c_str());
}

bool FileSink::writeAll(const void* data, std::size_t count)
{
	const auto* bytes = static_cast<const unsigned char*>(data);
	while (count > 0)
	{
		const ssize_t written = ::write(m_descriptor, bytes, count);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return fail(systemError());
		bytes += written;
		count -= static_cast<std::size_t>(written);
	}
	return true;
}

bool FileSink::flush()
{
	if (m_buffered == 0)
		return true;
	const std::size_t count = m_buffered;
	m_buffered = 0;
	return writeAll(m_buffer.data(), count);
}

bool FileSink::write(const void* data, std::size_t count)
{
	if (m_descriptor < 0)
		return fail("the file is closed");
	if (count == 0)
		return true;
	if (m_buffered + count <= m_buffer.size())
	{
		std::memcpy(m_buffer.data() + m_buffered, data, count);
		m_buffered += count;
	}
	else
	{
		// Large pieces (mesh and image arrays) go straight to the file.
		if (!flush() || !writeAll(data, count))
			return false;
	}
	m_position += count;
	return true;
}

bool FileSink::patch(std::uint64_t offset, const void* data, std::size_t count)
{
	if (offset > m_position || count > m_position - offset)
		return fail("patch beyond the written bytes");
	if (!flush())
		return false;
	return Filesystem::transferAll(m_descriptor, const_cast<void*>(data), count, offset, true) || fail(systemError());
}

bool FileSink::readBack(std::uint64_t offset, void* out, std::size_t count)
{
	if (offset > m_position || count > m_position - offset)
		return fail("read beyond the written bytes");
	if (!flush())
		return false;
	return Filesystem::transferAll(m_descriptor, out, count, offset, false) || fail(systemError());
}

bool FileSink::seal()
{
	if (m_descriptor < 0)
		return fail("the file is closed");
	if (!flush())
		return false;
	const int descriptor = m_descriptor;
	m_descriptor = -1;
	// On the disk before the rename, and the rename itself on the disk before success is
	// reported: a crash then leaves the old file or the new one, never an empty one.
	const bool synced = Filesystem::keepModeOfReplaced(m_target, descriptor) && ::fdatasync(descriptor) == 0;
	if (!synced)
	{
		const std::string why = systemError();
		::close(descriptor);
		return fail(why);
	}
	if (::close(descriptor) != 0)
		return fail(systemError());
	return true;
}

bool FileSink::renameOverTarget()
{
	if (std::rename(m_temporaryPath.c_str(), m_target.c_str()) != 0)
		return fail(systemError());
	m_committed = true;
	m_unfinished.forget();
	return true;
}

bool FileSink::replaceTarget()
{
	if (!renameOverTarget())
		return false;
	if (!Filesystem::syncParentFolder(m_target))
		return failFolderSync(false);
	return true;
}

bool FileSink::failFolderSync(bool together)
{
	return fail(Filesystem::unsyncedFolderReason(together, systemError()));
}

bool FileSink::commit()
{
	return seal() && replaceTarget();
}

bool FileSink::commitTogether(const std::vector<FileSink*>& sinks, std::size_t& failed)
{
	for (failed = 0; failed < sinks.size(); ++failed)
		if (!sinks[failed]->seal())
			return false;
	if (!replaceTogether(sinks, failed))
		return false;
	for (failed = 0; failed < sinks.size(); ++failed)
		if (!Filesystem::syncParentFolder(sinks[failed]->m_target))
			return sinks[failed]->failFolderSync(true);
	return true;
}

bool FileSink::replaceTogether(const std::vector<FileSink*>& sinks, std::size_t& failed)
{
	// A signal that ends the program waits until every target is replaced or every one is put
	// back: it never leaves some of the new files beside former ones of the others.
	const Filesystem::EndingSignalsHeld held;
	// The former file at each target but the last is kept beside it until every target is
	// replaced, so that a target that cannot be replaced lets the earlier ones be put back. One
	// that cannot be kept is not replaced.
	std::vector<std::string> kept(sinks.size());
	std::vector<bool> existed(sinks.size(), false);
	// Puts back the former files of the targets up to `last`, which itself was not replaced.
	const auto putBack = [&](std::size_t last) {
		for (std::size_t i = 0; i <= last; ++i)
		{
			const std::string& target = sinks[i]->m_target;
			// A second name of the file still at the target goes too. A former file that cannot be
			// put back keeps its own name: it is not lost.
			if (!kept[i].empty())
			{
				if (std::rename(kept[i].c_str(), target.c_str()) == 0)
					::unlink(kept[i].c_str());
			}
			else if (!existed[i] && i < last)
				::unlink(target.c_str());
		}
	};
	struct stat status = {};
	for (failed = 0; failed < sinks.size(); ++failed)
	{
		FileSink& sink = *sinks[failed];
		existed[failed] = ::lstat(sink.m_target.c_str(), &status) == 0;
		std::string error;
		if (existed[failed] && failed + 1 < sinks.size() && !Filesystem::keepBeside(Filesystem::Path(sink.m_target), kept[failed], error))
			sink.fail(error);
		else if (sink.renameOverTarget())
			continue;
		putBack(failed);
		return false;
	}
	for (const std::string& path : kept)
		if (!path.empty())
			::unlink(path.c_str());
	return true;
}
}
