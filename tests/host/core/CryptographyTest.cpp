/*
 * Exercises authenticated encryption of byte buffers. Encrypting puts the nonce in front and adds
 * a fixed overhead; decrypting takes the nonce from there and returns nothing if any check fails.
 * A nonce can also be derived from the text, so equal texts give equal nonces.
 */
#include "host/core/Cryptography.h"

#include <gtest/gtest.h>

namespace Kestrion::Cryptography::MonoCypher
{
namespace
{
// Fills a key with seed + 7 * i, cut to a byte: seed 1 gives 1, 8, 15 and so on. Different seeds
// below 256 differ in every byte.
Key keyOf(unsigned char seed)
{
	Key key{};
	for (std::size_t i = 0; i < key.size(); ++i)
		key[i] = static_cast<unsigned char>(seed + 7 * i);
	return key;
}

TEST(MonoCypher, RoundTripsAndRefusesAlteredBytesOrOtherKeys)
{
	const Key key = keyOf(1);
	Nonce nonce{};
	nonce[0] = 9;
	for (const std::string& text : {std::string(), std::string("void main() {}\n"), std::string(3000, 'x')})
	{
		const ByteBuffer enciphered = encrypt(ByteBufferView::fromString(text), key, nonce);
		ASSERT_EQ(enciphered.size(), text.size() + overhead);
		EXPECT_EQ(enciphered[0], 9) << "the nonce leads";
		const std::optional<ByteBuffer> plain = decrypt(enciphered, key);
		ASSERT_TRUE(plain);
		EXPECT_EQ(plain->toString(), text);

		EXPECT_FALSE(decrypt(enciphered, keyOf(2)));
		// Index 30 must lie within the overhead, since the empty text yields no further bytes.
		for (std::size_t at : {std::size_t(0), std::size_t(30), enciphered.size() - 1})
		{
			ByteBuffer altered = enciphered;
			altered[at] ^= 0x01;
			EXPECT_FALSE(decrypt(altered, key)) << "byte " << at;
		}
		EXPECT_FALSE(decrypt(enciphered.view().subView(0, enciphered.size() - 1), key));
	}
	EXPECT_FALSE(decrypt(ByteBufferView(), key));
}

TEST(MonoCypher, TheSameTextUnderAnotherNonceLooksDifferent)
{
	Nonce a{};
	Nonce b{};
	b[23] = 1;
	const ByteBuffer text = ByteBuffer::fromString("uniform int u_bufferSize;");
	// The leading nonces differ anyway, so the comparison starts behind the overhead.
	EXPECT_NE(encrypt(text, keyOf(3), a).view().subView(overhead), encrypt(text, keyOf(3), b).view().subView(overhead));
	EXPECT_EQ(encrypt(text, keyOf(3), a), encrypt(text, keyOf(3), a));

	EXPECT_EQ(deriveNonce(text), deriveNonce(ByteBuffer::fromString("uniform int u_bufferSize;")));
	EXPECT_NE(deriveNonce(text), deriveNonce(ByteBuffer::fromString("uniform int u_bufferSize; ")));
}
}
}
