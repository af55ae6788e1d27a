#include "anatomy/keys/KeyTextList.h"

namespace Kestrion::Keys
{
bool registerKey(const std::string& text)
{
	allKeys().push_back(text);
	return true;
}

std::vector<std::string>& allKeys()
{
	// Function-local so that it exists before the first registration, whichever source file's
	// initialisers the loader happens to run first.
	static std::vector<std::string> keys;
	return keys;
}
}
