#pragma once

#include <cstddef>

namespace Kestrion::AnatomyPlugin::detail
{
/// One shader as the build stored it: nonce, tag and enciphered text.
struct EncipheredShader
{
	const char* name;
	const unsigned char* data;
	std::size_t size;
};

/// The module's shaders, made at build time from shaders/ (EncipheredShaders.cpp in the build
/// tree).
extern const EncipheredShader encipheredShaders[];
extern const std::size_t encipheredShaderCount;
}
