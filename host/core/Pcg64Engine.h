#pragma once

#include <cstdint>
#include <limits>

namespace Kestrion::Random
{
/// 128-bit linear congruential state with the xor-shift-low, random-rotation output to 64 bits.
/// Written out here rather than taken from the standard library so that a seed gives the same
/// sequence with every compiler and library. Meets the UniformRandomBitGenerator requirements.
class Pcg64Engine
{
public:
	using result_type = std::uint64_t;

	explicit Pcg64Engine(std::uint64_t seed = 0) { this->seed(seed); }

	void seed(std::uint64_t seed)
	{
		m_state = 0;
		step();
		m_state += seed;
		step();
	}

	result_type operator()()
	{
		step();
		const auto hi = static_cast<std::uint64_t>(m_state >> 64);
		const auto lo = static_cast<std::uint64_t>(m_state);
		const unsigned rotation = static_cast<unsigned>(m_state >> 122);
		const std::uint64_t x = hi ^ lo;
		return rotation == 0 ? x : (x >> rotation) | (x << (64u - rotation));
	}

	static constexpr result_type min() { return 0; }
	static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

	bool operator==(const Pcg64Engine& other) const { return m_state == other.m_state; }
	bool operator!=(const Pcg64Engine& other) const { return m_state != other.m_state; }

private:
	__extension__ using State = unsigned __int128;

	void step() { m_state = m_state * multiplier() + increment(); }
	static State multiplier() { return (State(0x2360ED051FC65DA4ull) << 64) | 0x4385DF649FCCF645ull; }
	static State increment() { return (State(0x5851F42D4C957F2Dull) << 64) | 0x14057B7EF767814Full; }

	State m_state = 0;
};
}
