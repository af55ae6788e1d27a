/*
 * Holds the out-of-line destructor, the node interface's one virtual that is not pure.
 */
#include "host/lib/imagemath/ExprInterface.h"

namespace Kestrion::ImageMath
{
ExprInterface::~ExprInterface() = default;
}
