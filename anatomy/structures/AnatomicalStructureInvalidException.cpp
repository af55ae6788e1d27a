/*
 * Holds a message composed once at construction and served by what(); moves use exchange because a
 * plain string move leaves the source's content unspecified.
 */
#include "anatomy/structures/AnatomicalStructureInvalidException.h"

#include <utility>

namespace Kestrion
{
// The default name gives "AnatomicalStructure does no longer point to valid data".
AnatomicalStructureInvalidException::AnatomicalStructureInvalidException(std::string name)
	: m_message(std::move(name) + " does no longer point to valid data")
{
}

// Moves leave the source's message empty, as the handle's callers expect of a moved-from value.
AnatomicalStructureInvalidException::AnatomicalStructureInvalidException(AnatomicalStructureInvalidException&& other) noexcept
	: std::exception()
	, m_message(std::exchange(other.m_message, std::string()))
{
}

AnatomicalStructureInvalidException& AnatomicalStructureInvalidException::operator=(
	AnatomicalStructureInvalidException&& other) noexcept
{
	if (this != &other)
		m_message = std::exchange(other.m_message, std::string());
	return *this;
}

AnatomicalStructureInvalidException::~AnatomicalStructureInvalidException() = default;

const char* AnatomicalStructureInvalidException::what() const noexcept
{
	// The pointer refers to m_message and must not outlive the exception.
	return m_message.c_str();
}
}
