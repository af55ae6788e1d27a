/*
 * Carries a message from construction to the log, where each registration attempt reports it
 * before failing.
 */
#include "anatomy/registration/ReturnError.h"

#include "host/core/Log.h"

namespace Kestrion::ASCRegistrationMethods
{
ReturnError::ReturnError(const std::string& message)
	: m_message(message)
{
}

ReturnError::~ReturnError() = default;

bool ReturnError::computeRegistration(AnatomicalStructureCollection&, AnatomicalStructureCollection&)
{
	// The message is joined only if the log admits errors; the run fails either way.
	if (Log::admits(Log::Error, ""))
		Log::log(Log::Error, "", "Error: " + m_message);
	return false;
}

std::string ReturnError::identifier() const
{
	return "ReturnError";
}

std::string ReturnError::name() const
{
	return "Return an error";
}
}
