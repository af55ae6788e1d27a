/*
 * Saves both global locales, tries two spellings of one locale name and restores the saved state
 * on destruction.
 */
#pragma once

#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>

namespace Kestrion::Test
{
/// Switches the C and C++ global locales to German (decimal comma) for a scope, when installed.
class GermanLocale
{
public:
	GermanLocale()
		: m_previousC(std::setlocale(LC_ALL, nullptr))
		, m_previousGlobal()
	{
		for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
		{
			try
			{
				std::locale::global(std::locale(name));
			}
			catch (const std::runtime_error&)
			{
				// The constructor of std::locale threw before global() ran, so nothing has changed
				// yet.
				continue;
			}
			std::setlocale(LC_ALL, name);
			m_active = true;
			break;
		}
	}
	~GermanLocale()
	{
		std::locale::global(m_previousGlobal);
		// Comes last, since std::locale::global also sets the C locale when its argument has a
		// name.
		std::setlocale(LC_ALL, m_previousC.c_str());
	}
	GermanLocale(const GermanLocale&) = delete;
	GermanLocale& operator=(const GermanLocale&) = delete;

	bool active() const { return m_active; }

private:
	// A copy, because later setlocale calls may overwrite the returned string.
	std::string m_previousC;
	std::locale m_previousGlobal;
	bool m_active = false;
};
}
