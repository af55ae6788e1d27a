#pragma once

#include "anatomy/registration/ASCRegistrationMethod.h"
#include "host/core/SignalReceiver.h"

#include <string>

namespace Kestrion::ASCRegistrationMethods
{
/// Stands in for a method that cannot be made: every run fails with its message. Registered in
/// no factory.
class ReturnError : public ASCRegistrationMethod, public SignalReceiver
{
public:
	explicit ReturnError(const std::string& message);
	~ReturnError() override;

	/// Logs "Error: " + the message and returns false; both collections stay untouched.
	bool computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving) override;
	/// "ReturnError".
	std::string identifier() const override;
	/// "Return an error".
	std::string name() const override;

	const std::string& message() const { return m_message; }

private:
	std::string m_message;
};
}
