/*
 * Rewrites a name byte by byte until it can stand as a single file name. The device name test
 * comes last because it must judge the text that is returned, after the earlier steps have
 * replaced or filled characters.
 */
#include "host/core/PortableFilename.h"

#include "host/core/String.h"

#include <array>

namespace Kestrion::Filesystem
{
namespace
{
bool isForbidden(char c)
{
	// Unsigned, so that UTF-8 bytes from 0x80 up do not compare as control characters where char
	// is signed.
	const auto u = static_cast<unsigned char>(c);
	if (u < 0x20 || u == 0x7f)
		return true;
	switch (c)
	{
		case '/':
		case '\\':
		case ':':
		case '*':
		case '?':
		case '"':
		case '<':
		case '>':
		case '|':
			return true;
		default:
			return false;
	}
}

bool isReservedDeviceName(std::string_view name)
{
	// The reservation covers the part before the first dot, in any letter case.
	const std::string base = String::toLowerCopy(name.substr(0, name.find('.')));
	static const std::array<const char*, 4> plain = {"con", "prn", "aux", "nul"};
	for (const char* reserved : plain)
		if (base == reserved)
			return true;
	return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' && base[3] <= '9';
}
}

std::string makePortableFilename(std::string_view name, char replacement)
{
	if (isForbidden(replacement) || replacement == '.' || replacement == ' ')
		replacement = '_';
	std::string out(name);
	for (char& c : out)
		if (isForbidden(c))
			c = replacement;
	// Walks back from the end and stops at the first other character: "a.b. ." becomes "a.b___".
	for (auto it = out.rbegin(); it != out.rend() && (*it == '.' || *it == ' '); ++it)
		*it = replacement;
	if (out.empty())
		out = std::string(1, replacement);
	if (isReservedDeviceName(out))
		out.insert(out.begin(), replacement);
	return out;
}
}
