#pragma once

namespace Kestrion
{
/// Log category of every deformation message.
inline constexpr const char* deformationLogCategory = "AnatomyPlugin.ASCDeformation";
}
