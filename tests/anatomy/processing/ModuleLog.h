#pragma once

#include "tests/support/LogCapture.h"

#include <ostream>
#include <string>
#include <vector>

/// The messages the module itself logged, for tables that pin level, category and text.
namespace Kestrion::ModuleLog
{
struct Logged
{
	int level;
	std::string category;
	std::string text;

	bool operator==(const Logged& other) const { return level == other.level && category == other.category && text == other.text; }
};

inline void PrintTo(const Logged& logged, std::ostream* out)
{
	static const char* const names[] = {"?", "Detail", "Progress", "Warning", "Error"};
	*out << (logged.level >= 1 && logged.level <= 4 ? names[logged.level] : names[0]) << " \"" << logged.category << "\": " << logged.text;
}

/// The records of the module's own categories: the empty one and those of the module's areas.
/// The host's libraries log under categories of their own.
inline std::vector<Logged> moduleRecords(const Log::ScopedCapture& capture)
{
	std::vector<Logged> out;
	for (const Log::Record& r : capture.records())
		if (r.category.empty() || r.category.rfind("Anatomy", 0) == 0 || r.category == "ConvertToMultiLabelMap")
			out.push_back({r.level, r.category, r.text});
	return out;
}
}
