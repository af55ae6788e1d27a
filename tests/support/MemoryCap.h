#pragma once

// Bounds on what a piece of work may allocate, for tests of readers of hostile files.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace Kestrion::Testing
{
/// A sanitizer reserves and keeps memory of its own, so caps and peaks say nothing under one.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool memoryIsMeasurable = false;
#else
inline constexpr bool memoryIsMeasurable = true;
#endif

/// Caps this process's address space at what it maps now plus `extraBytes`: any attempt to take
/// more fails (an allocation throws or returns null). Only for the child of a death test, which
/// ends with the test.
inline void capAddressSpace(std::uint64_t extraBytes)
{
	std::uint64_t pages = 0;
	std::ifstream("/proc/self/statm") >> pages;
	rlimit limit = {};
	getrlimit(RLIMIT_AS, &limit);
	limit.rlim_cur = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + extraBytes;
	setrlimit(RLIMIT_AS, &limit);
}

/// Lifts the cap `capAddressSpace` set, for a child that runs on once the step under test is done.
inline void liftAddressSpaceCap()
{
	rlimit limit = {};
	getrlimit(RLIMIT_AS, &limit);
	limit.rlim_cur = limit.rlim_max;
	setrlimit(RLIMIT_AS, &limit);
}
}
