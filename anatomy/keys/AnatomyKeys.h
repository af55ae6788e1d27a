#pragma once

// The anatomy key constants, generated from KeyList.inc. The constants have internal linkage, and
// every source file that includes this header also registers all keys once in the key-text list
// while the library loads (in the order of KeyList.inc).

#include "anatomy/keys/Key.h"
#include "anatomy/keys/KeyTextList.h"

namespace Kestrion::Keys
{
#define KESTRION_KEY(identifier, text) static constexpr Key<sizeof(text) - 1> identifier{text};
#include "anatomy/keys/KeyList.inc"
#undef KESTRION_KEY

namespace Registration
{
// Initialised in definition order, so the list receives the keys in that order.
#define KESTRION_KEY(identifier, text) [[maybe_unused]] static const bool identifier = registerKey(Keys::identifier.str());
#include "anatomy/keys/KeyList.inc"
#undef KESTRION_KEY
}
}
