#pragma once

#include "host/core/ByteBuffer.h"

#include <array>
#include <optional>

namespace Kestrion::Cryptography::MonoCypher
{
/// A 256-bit key.
using Key = std::array<unsigned char, 32>;
/// A 192-bit nonce; never use one twice with the same key for different texts.
using Nonce = std::array<unsigned char, 24>;

/// Bytes added to a text by `encrypt`: the nonce in front, the authentication tag after it.
constexpr std::size_t overhead = 24 + 16;

/// A nonce derived from bytes (BLAKE2b): equal bytes give equal nonces, so texts enciphered under
/// a nonce derived from themselves give reproducible output and reveal only their equality.
Nonce deriveNonce(ByteBufferView bytes);

/// Authenticated encryption (XChaCha20-Poly1305): the nonce, then the enciphered
/// text followed by its tag.
ByteBuffer encrypt(ByteBufferView plain, const Key& key, const Nonce& nonce);

/// The plain text of what `encrypt` made with that key; empty when the bytes are too short,
/// were altered, or belong to another key. Reports nothing: callers know what the bytes are.
std::optional<ByteBuffer> decrypt(ByteBufferView enciphered, const Key& key);
}
