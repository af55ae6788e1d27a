/*
 * Keeps a running total of estimated heap bytes and tests it against a limit that a callback
 * supplies afresh each time. Callers charge what they take and release what they free. The static
 * helpers only compute sizes and never touch the total.
 */
#include "host/core/PropertiesBudget.h"

#include "host/core/Properties.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace Kestrion
{
const std::uint64_t PropertiesBudget::paramBytes = sizeof(std::string) + sizeof(std::optional<std::string>) + sizeof(void*);
const std::uint64_t PropertiesBudget::blockBytes = PropertiesBudget::heapBlock(sizeof(Properties)) + 2 * sizeof(void*);

PropertiesBudget::PropertiesBudget(std::function<std::uint64_t()> allowance, std::string source)
	: m_allowance(std::move(allowance))
	, m_source(std::move(source))
{
}

bool PropertiesBudget::charge(std::uint64_t bytes)
{
	// Stays counted even when the charge is refused.
	m_held += bytes;
	if (m_held <= m_allowance())
		return true;
	// Only the first refusal writes the reason; a later release does not clear the flag.
	if (!m_exceeded)
		m_reason = fmt::format("building it would take more than {} bytes, more than {} may", m_allowance(), m_source);
	m_exceeded = true;
	return false;
}

std::uint64_t PropertiesBudget::room() const
{
	const std::uint64_t allowed = m_allowance();
	return allowed > m_held ? allowed - m_held : 0;
}

void PropertiesBudget::release(std::uint64_t bytes)
{
	// Clamped, since an unsigned total would wrap below zero.
	m_held -= std::min(bytes, m_held);
}

std::uint64_t PropertiesBudget::heapBlock(std::uint64_t bytes)
{
	// 40 bytes give 48, 41 give 64.
	return bytes == 0 ? 0 : std::max<std::uint64_t>(32, (bytes + 8 + 15) & ~std::uint64_t(15));
}

std::uint64_t PropertiesBudget::heapOf(const std::string& text)
{
	static const std::size_t inside = std::string().capacity();
	// The extra byte is the terminator.
	return text.capacity() > inside ? heapBlock(text.capacity() + 1) : 0;
}

std::uint64_t PropertiesBudget::storedAllowance(std::uint64_t storedBytes)
{
	constexpr std::uint64_t perStoredByte = 512;
	constexpr std::uint64_t free = std::uint64_t(64) << 20;
	// 1 MiB stored allows 576 MiB.
	return perStoredByte * storedBytes + free;
}
}
