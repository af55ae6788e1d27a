/*
 * Seals and opens byte buffers with libsodium in one layout: 24 bytes of nonce, the enciphered
 * text, a 16-byte tag. `encrypt` stores the nonce in front, so `decrypt` needs only the key
 * besides the bytes. The public functions run `initialise` before they call the library.
 */
#include "host/core/Cryptography.h"

#include <sodium.h>

#include <algorithm>

namespace Kestrion::Cryptography::MonoCypher
{
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == sizeof(Key), "key size");
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == sizeof(Nonce), "nonce size");
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES + sizeof(Nonce) == overhead, "overhead");

namespace
{
void initialise()
{
	// Thread-safe and idempotent; fails only when the system offers no randomness, which the
	// functions here do not use.
	static const int once = sodium_init();
	(void)once;
}
}

Nonce deriveNonce(ByteBufferView bytes)
{
	initialise();
	Nonce nonce{};
	crypto_generichash(nonce.data(), nonce.size(), bytes.data(), bytes.size(), nullptr, 0);
	return nonce;
}

ByteBuffer encrypt(ByteBufferView plain, const Key& key, const Nonce& nonce)
{
	initialise();
	ByteBuffer out(overhead + plain.size());
	std::copy(nonce.begin(), nonce.end(), out.data());
	unsigned long long written = 0;
	// A 5-byte text makes `out` 45 bytes: 24 of nonce, then 21 of text and tag, written here.
	crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + nonce.size(), &written, plain.data(), plain.size(), nullptr, 0, nullptr,
		nonce.data(), key.data());
	return out;
}

std::optional<ByteBuffer> decrypt(ByteBufferView enciphered, const Key& key)
{
	initialise();
	// Keeps the subtraction below from wrapping: 39 bytes are refused, 40 can hold an empty text.
	if (enciphered.size() < overhead)
		return std::nullopt;
	ByteBuffer plain(enciphered.size() - overhead);
	unsigned long long written = 0;
	const unsigned char* nonce = enciphered.data();
	if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, enciphered.data() + sizeof(Nonce),
			enciphered.size() - sizeof(Nonce), nullptr, 0, nonce, key.data()) != 0)
		return std::nullopt;
	return plain;
}
}
