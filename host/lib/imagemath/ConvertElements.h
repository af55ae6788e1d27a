#pragma once

#include "host/lib/image/MemImage.h"

#include <memory>
#include <string>

namespace Kestrion::ImageMath::internal
{
/// A copy of `source` with elements of pixel type `type` (one with a memory image), made only
/// when every stored value is exactly representable in it; spacing and intensity mapping are
/// kept, so every element keeps its intensity. Null, with the reason in `error`, otherwise.
std::shared_ptr<const MemImage> convertElementsExactly(const MemImage& source, PixelType type, std::string& error);
}
