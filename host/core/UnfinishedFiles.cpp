#include "host/core/UnfinishedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace Kestrion::Filesystem
{
namespace
{
/// A noted file. The signal handler reads it, so it is a fixed array claimed and released
/// through `state` alone: no allocation, no lock.
struct Slot
{
	enum : int
	{
		Free,
		Filling,
		Noted
	};
	std::atomic<int> state{Free};
	char path[PATH_MAX] = {};
	/// Bytes of `path` up to its file name.
	std::size_t folderLength = 0;
	bool andSuffixed = false;
	/// The path is a folder, removed with all it holds.
	bool folder = false;
	/// The process that noted it: a child made by fork leaves its parent's files alone.
	pid_t owner = 0;
};

// Enough for the files one command writes at once.
Slot g_slots[32];

// A broken pipe among them: a reader that stops early (`| head -1`) ends the program too.
constexpr int g_endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

/// The thread that holds the ending signals back (`EndingSignalsHeld`); 0 for none.
std::atomic<pid_t> g_holder{0};

pid_t currentThread()
{
	return static_cast<pid_t>(::syscall(SYS_gettid));
}

/// Removes the files of `folder` named `name.<anything>`, with system calls only (the caller is
/// a signal handler).
void removeSuffixed(const char* folder, const char* name)
{
	const int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (descriptor < 0)
		return;
	const std::size_t length = std::strlen(name);
	alignas(8) char entries[4096];
	long count;
	while ((count = ::syscall(SYS_getdents64, descriptor, entries, sizeof entries)) > 0)
		for (long at = 0; at < count;)
		{
			const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
			if (std::strncmp(entry->d_name, name, length) == 0 && entry->d_name[length] == '.' && entry->d_name[length + 1] != '\0')
				::unlinkat(descriptor, entry->d_name, 0);
			at += entry->d_reclen;
		}
	::close(descriptor);
}

/// Removes the folder `name` of the folder `parent` with everything in it, with system calls only;
/// links are removed, never followed.
void removeTree(int parent, const char* name, int depth)
{
	const int descriptor = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (descriptor < 0)
		return;
	alignas(8) char entries[2048];
	long count;
	while ((count = ::syscall(SYS_getdents64, descriptor, entries, sizeof entries)) > 0)
		for (long at = 0; at < count;)
		{
			const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
			at += entry->d_reclen;
			if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
				continue;
			if (::unlinkat(descriptor, entry->d_name, 0) != 0 && errno == EISDIR && depth < 16)
				removeTree(descriptor, entry->d_name, depth + 1);
		}
	::close(descriptor);
	::unlinkat(parent, name, AT_REMOVEDIR);
}

void removeAll()
{
	for (Slot& slot : g_slots)
	{
		if (slot.state.load(std::memory_order_acquire) != Slot::Noted || slot.owner != ::getpid())
			continue;
		if (slot.folder)
		{
			removeTree(AT_FDCWD, slot.path, 0);
			continue;
		}
		::unlink(slot.path);
		if (!slot.andSuffixed)
			continue;
		char folder[PATH_MAX];
		if (slot.folderLength == 0)
			std::strcpy(folder, ".");
		else
		{
			std::memcpy(folder, slot.path, slot.folderLength);
			folder[slot.folderLength] = '\0';
		}
		removeSuffixed(folder, slot.path + slot.folderLength);
	}
}

void onEndingSignal(int signal)
{
	const int savedErrno = errno;
	// Another thread is in the middle of steps that must not be cut: it acts on the signal once
	// they are done.
	if (const pid_t holder = g_holder.load(); holder != 0 && holder != currentThread() &&
		::syscall(SYS_tgkill, ::getpid(), holder, signal) == 0)
	{
		errno = savedErrno;
		return;
	}
	removeAll();
	// Ends the program as the signal would have: it is delivered again once the handler returns.
	std::signal(signal, SIG_DFL);
	std::raise(signal);
	errno = savedErrno;
}
}

void UnfinishedFile::note(const std::string& path, bool andSuffixed)
{
	claim(path, andSuffixed, false);
}

void UnfinishedFile::claim(const std::string& path, bool andSuffixed, bool folder)
{
	forget();
	if (path.empty() || path.size() >= PATH_MAX)
		return;
	for (int i = 0; i < static_cast<int>(std::size(g_slots)); ++i)
	{
		Slot& slot = g_slots[i];
		int expected = Slot::Free;
		if (!slot.state.compare_exchange_strong(expected, Slot::Filling, std::memory_order_acquire))
			continue;
		std::memcpy(slot.path, path.c_str(), path.size() + 1);
		const std::size_t slash = path.rfind('/');
		slot.folderLength = slash == std::string::npos ? 0 : slash + 1;
		slot.andSuffixed = andSuffixed;
		slot.folder = folder;
		slot.owner = ::getpid();
		slot.state.store(Slot::Noted, std::memory_order_release);
		m_slot = i;
		return;
	}
}

void UnfinishedFile::noteFolder(const std::string& path)
{
	claim(path, false, true);
}

void UnfinishedFile::forget()
{
	if (m_slot >= 0)
		g_slots[m_slot].state.store(Slot::Free, std::memory_order_release);
	m_slot = -1;
}

EndingSignalsHeld::EndingSignalsHeld()
{
	sigset_t held;
	sigemptyset(&held);
	for (const int signal : g_endingSignals)
		sigaddset(&held, signal);
	::pthread_sigmask(SIG_BLOCK, &held, &m_before);
	pid_t none = 0;
	m_holder = g_holder.compare_exchange_strong(none, currentThread());
}

EndingSignalsHeld::~EndingSignalsHeld()
{
	// Handed on no more before a held signal is let through.
	if (m_holder)
		g_holder.store(0);
	::pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
}

void removeUnfinishedFilesOnSignals()
{
	for (const int signal : g_endingSignals)
	{
		struct sigaction action = {};
		if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
			continue;
		action = {};
		action.sa_handler = &onEndingSignal;
		sigemptyset(&action.sa_mask);
		::sigaction(signal, &action, nullptr);
	}
}
}
