#pragma once

#include <cstddef>
#include <string>

/// An anatomy key: a constant dotted text such as "Kestrion.Spine.Vertebra". Its text is only
/// ever obtained through str(). Key objects are compile-time constants that live for the whole
/// process, so there is no virtual destructor; the protected one keeps anyone from deleting a key
/// through this base.
class KeyBase
{
public:
	virtual std::string str() const = 0;

protected:
	constexpr KeyBase() = default;
	~KeyBase() = default;
};

/// A key whose text has N characters, stored in the object itself (N + 1 with the terminator), so
/// that a key constant is built at compile time and needs no code to exist.
template <std::size_t N>
class Key final : public KeyBase
{
public:
	constexpr Key(const char (&text)[N + 1])
	{
		for (std::size_t i = 0; i <= N; ++i)
			m_text[i] = text[i];
	}

	/// The whole text: the characters up to the first NUL.
	std::string str() const override { return std::string(m_text); }

private:
	char m_text[N + 1] = {};
};
