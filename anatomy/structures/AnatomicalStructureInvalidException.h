#pragma once

#include <exception>
#include <string>

namespace Kestrion
{
/// Thrown on access through a handle whose anatomical structure has been deleted.
class AnatomicalStructureInvalidException : public std::exception
{
public:
	/// The message is `name` followed by " does no longer point to valid data".
	explicit AnatomicalStructureInvalidException(std::string name = "AnatomicalStructure");
	AnatomicalStructureInvalidException(const AnatomicalStructureInvalidException& other) = default;
	AnatomicalStructureInvalidException(AnatomicalStructureInvalidException&& other) noexcept;
	AnatomicalStructureInvalidException& operator=(const AnatomicalStructureInvalidException& other) = default;
	AnatomicalStructureInvalidException& operator=(AnatomicalStructureInvalidException&& other) noexcept;
	~AnatomicalStructureInvalidException() override;

	const char* what() const noexcept override;

private:
	std::string m_message;
};
}
