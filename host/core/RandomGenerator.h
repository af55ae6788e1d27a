#pragma once

#include "host/core/Pcg64Engine.h"

#include <cstdint>
#include <type_traits>

namespace Kestrion::Random
{
/// Seeded source of random numbers. The engine and the mappings to ranges are our own, so a
/// seed gives the same draws on every platform (the standard distributions differ between
/// library implementations).
class Generator
{
public:
	using result_type = std::uint64_t;

	explicit Generator(std::uint64_t seed = 0)
		: m_engine(seed)
	{
	}

	void seed(std::uint64_t seed) { m_engine.seed(seed); }

	/// The next raw 64-bit output of the engine.
	std::uint64_t next() { return m_engine(); }
	result_type operator()() { return m_engine(); }
	static constexpr result_type min() { return Pcg64Engine::min(); }
	static constexpr result_type max() { return Pcg64Engine::max(); }

	Pcg64Engine& engine() { return m_engine; }

	/// Uniform integer in [low, high], both inclusive, without modulo bias. When high < low an
	/// error is logged and low is returned.
	template <typename T>
	T getUniformInteger(T low, T high)
	{
		static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "getUniformInteger needs an integer type");
		using U = std::make_unsigned_t<T>;
		if (high < low)
		{
			reportBadRange(static_cast<double>(low), static_cast<double>(high));
			return low;
		}
		const std::uint64_t span = static_cast<std::uint64_t>(static_cast<U>(static_cast<U>(high) - static_cast<U>(low)));
		return static_cast<T>(static_cast<U>(static_cast<U>(low) + static_cast<U>(uniformBelowOrEqual(span))));
	}

	/// Uniform double in [low, high); `low` when both are equal. When the bounds are not finite or
	/// high < low an error is logged and low is returned.
	double getUniformReal(double low, double high);

	/// Uniform double in [0, 1) with 53 random bits.
	double getUniformUnit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
	/// Uniform in [0, span] by multiply-and-reject.
	std::uint64_t uniformBelowOrEqual(std::uint64_t span);
	static void reportBadRange(double low, double high);

	Pcg64Engine m_engine;
};
}
