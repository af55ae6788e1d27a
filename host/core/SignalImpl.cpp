/*
 * Holds the one instantiation of SignalImpl<0> that the header declares extern.
 */
#include "host/core/SignalImpl.h"

namespace Kestrion
{
template class SignalImpl<0>;
}
