/*
 * Holds the single instantiation that the header's extern template declaration refers to.
 */
#include "anatomy/structures/DependentKeypointStore.h"

namespace Kestrion
{
template class KeyValueStore<DependentKeypoint>;
}
