#pragma once

// Cases of a run in a death test's child whose memory is capped: each says whether the run failed
// soundly, and the child exits with that answer.

#include "tests/support/MemoryCap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

namespace Kestrion::Testing
{
struct CappedRunCase
{
	const char* name;
	/// True when the run failed with its error and left what it was given as it was.
	std::function<bool()> run;
};

inline void PrintTo(const CappedRunCase& c, std::ostream* out)
{
	*out << c.name;
}

inline std::string cappedRunCaseName(const ::testing::TestParamInfo<CappedRunCase>& info)
{
	return info.param.name;
}

/// Runs the case in a child of its own, where the cap it sets ends with it.
inline void expectCappedRunFails(const CappedRunCase& c)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(_exit(c.run() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
}
