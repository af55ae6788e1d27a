/*
 * Builds, copies and compares a component whose state is one synchronisation flag. Copying and
 * assignment both go through `configureFrom`, while equality looks at the flag alone.
 */
#include "anatomy/display/ASCSetDisplayOptions.h"

namespace Kestrion
{
ASCSetDisplayOptions::ASCSetDisplayOptions()
{
	syncDisplayOptions.setLabel("Synchronize display options");
}

// Runs the default constructor first, so the label is set before the configuration is taken over.
ASCSetDisplayOptions::ASCSetDisplayOptions(const ASCSetDisplayOptions& other)
	: ASCSetDisplayOptions()
{
	*this = other;
}

ASCSetDisplayOptions& ASCSetDisplayOptions::operator=(const ASCSetDisplayOptions& other)
{
	configureFrom(other);
	return *this;
}

ASCSetDisplayOptions::~ASCSetDisplayOptions() = default;

bool ASCSetDisplayOptions::operator==(const ASCSetDisplayOptions& other) const
{
	return syncDisplayOptions.value() == other.syncDisplayOptions.value();
}

std::string ASCSetDisplayOptions::id() const
{
	return "ASCSetDisplayOptions";
}
}
