#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace Kestrion::Fuzz
{
/// An input that stands for a large, repetitive one: a head, a fill repeated `count` times and a
/// tail, so that a few bytes of corpus reach readers with hundreds of megabytes that compress a
/// thousandfold, as a hostile file brings them. Layout: u8 kind, u32 count, u16 head length,
/// u16 fill length (little-endian), the head, the fill, the rest as tail.
struct RepeatedInput
{
	/// What the target makes of it; each target says what its kinds are.
	std::uint8_t kind = 0;
	std::uint64_t count = 0;
	std::string head, fill, tail;

	/// Repetitions beyond this many bytes in all are cut: more than any reader's cap, and every
	/// run stays short.
	static constexpr std::uint64_t maxRepeatedBytes = std::uint64_t(320) << 20;

	static std::optional<RepeatedInput> parse(const std::uint8_t* data, std::size_t size)
	{
		constexpr std::size_t fixed = 1 + 4 + 2 + 2;
		if (size < fixed)
			return std::nullopt;
		RepeatedInput input;
		input.kind = data[0];
		std::uint32_t count = 0;
		std::uint16_t headLength = 0, fillLength = 0;
		std::memcpy(&count, data + 1, 4);
		std::memcpy(&headLength, data + 5, 2);
		std::memcpy(&fillLength, data + 7, 2);
		const char* rest = reinterpret_cast<const char*>(data + fixed);
		std::size_t left = size - fixed;
		const std::size_t head = std::min<std::size_t>(headLength, left);
		input.head.assign(rest, head);
		const std::size_t fill = std::min<std::size_t>(fillLength, left - head);
		input.fill.assign(rest + head, fill);
		input.tail.assign(rest + head + fill, left - head - fill);
		input.count = input.fill.empty() ? 0 : std::min<std::uint64_t>(count, maxRepeatedBytes / input.fill.size());
		return input;
	}

	/// The input's own bytes for a seed: the inverse of `parse`.
	static std::string make(std::uint8_t kind, std::uint32_t count, const std::string& head, const std::string& fill, const std::string& tail)
	{
		std::string out(1, static_cast<char>(kind));
		const auto put = [&out](const void* value, std::size_t bytes) { out.append(static_cast<const char*>(value), bytes); };
		const auto headLength = static_cast<std::uint16_t>(head.size());
		const auto fillLength = static_cast<std::uint16_t>(fill.size());
		put(&count, 4);
		put(&headLength, 2);
		put(&fillLength, 2);
		return out + head + fill + tail;
	}
};
}
