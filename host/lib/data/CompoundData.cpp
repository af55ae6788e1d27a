/*
 * Gives the abstract base one out-of-line definition of its virtual destructor.
 */
#include "host/lib/data/CompoundData.h"

namespace Kestrion
{
CompoundData::~CompoundData() = default;
}
