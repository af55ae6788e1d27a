#pragma once

#include "host/gl/Context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

/// Skips the current test, with the reason, when no headless GL context can be made. Where GL
/// must work (CI sets KESTRION_REQUIRE_GL=1), the missing context fails the test instead.
#define KESTRION_REQUIRE_GL()                                                                                                          \
	do                                                                                                                                 \
	{                                                                                                                                  \
		if (!::Kestrion::GL::Context::makeCurrent())                                                                                   \
		{                                                                                                                              \
			const char* required = std::getenv("KESTRION_REQUIRE_GL");                                                                 \
			if (required && std::strcmp(required, "1") == 0)                                                                           \
				FAIL() << "No headless GL context: " << ::Kestrion::GL::Context::unavailableReason();                               \
			else                                                                                                                       \
				GTEST_SKIP() << "No headless GL context: " << ::Kestrion::GL::Context::unavailableReason();                         \
		}                                                                                                                              \
	} while (0)
