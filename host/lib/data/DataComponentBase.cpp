/*
 * Defines the component base's virtual destructor once, outside the header.
 */
#include "host/lib/data/DataComponentBase.h"

namespace Kestrion
{
DataComponentBase::~DataComponentBase() = default;
}
