#pragma once

#include "host/core/Properties.h"
#include "host/lib/algorithm/Algorithm.h"

#include <string>

namespace Kestrion
{
/// An algorithm that reads data from, or writes data to, a location (a file or a folder).
class IoAlgorithm : public Algorithm
{
public:
	IoAlgorithm() = default;

	const std::string& location() const { return m_location; }
	void setLocation(std::string location) { m_location = std::move(location); }

	/// Lets the parameters read the process-wide input/output settings (those whose key they
	/// carry), so that every file operation honours the user's choices. The host calls it on
	/// each IO algorithm it creates.
	void configureFromGlobalSettings();

	/// The process-wide input/output settings; empty until the application sets them.
	static Properties globalSettings();
	static void setGlobalSettings(const Properties& settings);

private:
	std::string m_location;
};
}
