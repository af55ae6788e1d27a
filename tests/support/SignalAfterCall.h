#pragma once

// Acts on a process at an exact point of its work, right after a chosen system call: sends it a
// signal, or changes a file under it.

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

namespace Kestrion::Testing
{
/// A system call that has returned: its process, number, result and first arguments.
struct SystemCall
{
	pid_t process = 0;
	long number = -1, result = 0;
	unsigned long long arguments[3] = {};

	/// The text at an address of the process (a path argument), up to its NUL.
	std::string text(unsigned long long address) const
	{
		char buffer[4096] = {};
		const iovec local = {buffer, sizeof buffer - 1}, remote = {reinterpret_cast<void*>(address), sizeof buffer - 1};
		return ::process_vm_readv(process, &local, 1, &remote, 1, 0) > 0 ? std::string(buffer) : std::string();
	}
};

/// A rename of any form.
inline bool isRename(const SystemCall& call)
{
#if defined(SYS_rename)
	if (call.number == SYS_rename)
		return true;
#endif
	return call.number == SYS_renameat || call.number == SYS_renameat2;
}

/// Whether system calls of another process can be followed on this machine.
#if defined(__x86_64__)
constexpr bool canSignalAfterCall = true;
#else
constexpr bool canSignalAfterCall = false;
#endif

/// What `actAfterCall` returns for a child that had not ended when the time was up (it is killed).
constexpr int stillRunning = -2;

/// Runs `body` in a child process and calls `act` with the child's id as soon as the `count`-th
/// system call that `chosen` picks has returned, the child held there until `act` is done; `body`
/// may replace the process (exec). How the child ended, as waitpid reports it, or `stillRunning`
/// when it had not ended `seconds` later.
inline int actAfterCall(const std::function<void()>& body, const std::function<bool(const SystemCall&)>& chosen, int count,
	const std::function<void(pid_t)>& act, int seconds = 60)
{
	if (!canSignalAfterCall)
		return -1;
	const pid_t child = ::fork();
	if (child == 0)
	{
		::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		::raise(SIGSTOP);
		body();
		std::_Exit(0);
	}
	int status = 0;
	::waitpid(child, &status, 0);
	::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC);
	long pass = 0;
	for (bool acted = false; !acted;)
	{
		::ptrace(PTRACE_SYSCALL, child, nullptr, pass);
		pass = 0;
		::waitpid(child, &status, 0);
		if (!WIFSTOPPED(status))
			return status;
		// An event stop (the exec) is the tracer's own; any other signal goes on to the child.
		if (WSTOPSIG(status) != (SIGTRAP | 0x80))
		{
			if (status >> 16 == 0)
				pass = WSTOPSIG(status);
			continue;
		}
		SystemCall call;
#if defined(__x86_64__)
		user_regs_struct registers = {};
		::ptrace(PTRACE_GETREGS, child, nullptr, &registers);
		call = {child, static_cast<long>(registers.orig_rax), static_cast<long>(registers.rax), {registers.rdi, registers.rsi, registers.rdx}};
#endif
		// At the entry of a call its result is -ENOSYS.
		if (call.result != -ENOSYS && chosen(call) && --count == 0)
		{
			act(child);
			acted = true;
		}
	}
	::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
	for (int waited = 0; waited < seconds * 100; ++waited)
	{
		if (::waitpid(child, &status, WNOHANG) == child)
			return status;
		::usleep(10000);
	}
	::kill(child, SIGKILL);
	::waitpid(child, &status, 0);
	return stillRunning;
}

/// `actAfterCall` that sends the child `signal`.
inline int signalAfterCall(const std::function<void()>& body, const std::function<bool(const SystemCall&)>& chosen, int count,
	int signal)
{
	return actAfterCall(body, chosen, count, [signal](pid_t child) { ::kill(child, signal); });
}
}
