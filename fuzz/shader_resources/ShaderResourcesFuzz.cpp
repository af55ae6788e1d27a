// The decoding of the enciphered shader resources: outside bytes never decipher, and every text
// that was enciphered comes back exactly, also after one byte of it changed (it must not).
#include "host/core/Cryptography.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion::Cryptography::MonoCypher;
	Key key = {};
	for (std::size_t i = 0; i < key.size(); ++i)
		key[i] = static_cast<unsigned char>(i * 7 + 1);
	const Kestrion::ByteBufferView bytes(data, size);
	// Random bytes that decipher would mean a forged tag.
	if (size > overhead && decrypt(bytes, key))
		__builtin_trap();
	const Kestrion::ByteBuffer sealed = encrypt(bytes, key, deriveNonce(bytes));
	const std::optional<Kestrion::ByteBuffer> plain = decrypt(Kestrion::ByteBufferView(sealed.data(), sealed.size()), key);
	if (!plain || plain->size() != size || (size && std::memcmp(plain->data(), data, size) != 0))
		__builtin_trap();
	Kestrion::ByteBuffer altered = sealed;
	altered[size % altered.size()] ^= 0x01;
	if (decrypt(Kestrion::ByteBufferView(altered.data(), altered.size()), key))
		__builtin_trap();
	return 0;
}
