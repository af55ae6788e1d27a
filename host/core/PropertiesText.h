#pragma once

#include "host/core/EnumValues.h"

#include <Eigen/Core>

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/// Text forms of the values a `Properties` block stores. Every `write` result reads back with the
/// `read` of the same type; every `read` returns false and leaves its output untouched when the
/// text does not read as that type. Numbers ignore the process locale.
///
/// | type                         | text form                                                      |
/// |------------------------------|----------------------------------------------------------------|
/// | bool                         | "true" / "false"; also reads "1" / "0"                         |
/// | integers (any width), enums  | decimal; the whole text (a leading "+" is accepted); enums     |
/// |                              | read only their declared values (EnumValues.h)                 |
/// | double, float                | shortest round-trip form; "nan", "inf", "-inf"                 |
/// | std::string                  | the text itself                                                |
/// | fixed-size Eigen vectors and | numbers separated by single blanks, matrices row-major:        |
/// | matrices                     | "1 0 0" is a Vector3d                                          |
/// | lists of numbers             | numbers separated by single blanks; "" is the empty list        |
/// | lists of Eigen vectors       | vectors separated by ", ": "1 2 3, 4 5 6"; "" is the empty list |
/// | lists of texts               | each item in double quotes, `\"` and `\\` escaped, separated    |
/// |                              | by ", ": "\"a b\", \"c,d\""; "" is the empty list, "\"\"" the   |
/// |                              | list of one empty text. Reads also bare items: "a, b c" is      |
/// |                              | {"a", "b c"} (bare items are trimmed and must not be empty).    |
///
/// Numbers are read with blanks (space, tab, newline, carriage return, form and vertical feed)
/// allowed around them; anything else that is not part of the number makes the read fail.
namespace Kestrion::PropertiesText
{
template <typename T>
inline constexpr bool isInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <typename T>
struct IsEigenFixed : std::false_type
{
};
template <typename S, int R, int C, int O, int MR, int MC>
struct IsEigenFixed<Eigen::Matrix<S, R, C, O, MR, MC>> : std::bool_constant<(R > 0 && C > 0)>
{
};

/// True for the element types of blank-separated and comma-grouped number lists.
template <typename T>
inline constexpr bool isNumberListItem = isInteger<T> || std::is_floating_point_v<T> || IsEigenFixed<T>::value;

bool isBlank(char c);
std::string_view trimBlanks(std::string_view text);
/// The next blank-separated word from `position` on, which moves past it; empty at the end.
/// Lets long texts be read word by word without a list of all their words.
std::string_view nextWord(std::string_view text, std::size_t& position);

std::string write(bool value);
std::string write(double value);
std::string write(float value);
std::string write(const std::string& value);
std::string write(const std::vector<std::string>& items);

bool read(std::string_view text, bool& out);
bool read(std::string_view text, double& out);
bool read(std::string_view text, float& out);
bool read(std::string_view text, std::string& out);
bool read(std::string_view text, std::vector<std::string>& out);

/// Generic list-of-numbers read: any count of blank-separated numbers.
bool readNumbers(std::string_view text, std::vector<double>& out);

template <typename T, std::enable_if_t<isInteger<T>, int> = 0>
std::string write(T value)
{
	char buffer[32];
	const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
	return std::string(buffer, result.ptr);
}

template <typename T, std::enable_if_t<isInteger<T>, int> = 0>
bool read(std::string_view text, T& out)
{
	text = trimBlanks(text);
	if (text.size() > 1 && text.front() == '+' && text[1] != '-')
		text.remove_prefix(1);
	T value{};
	const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
	if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
		return false;
	out = value;
	return true;
}

/// Enumerations are stored as their integer values.
template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
std::string write(T value)
{
	return write(static_cast<std::underlying_type_t<T>>(value));
}

/// The declared values of an enumeration (KESTRION_ENUM_VALUES next to its definition); an
/// enumeration read from text without them does not compile.
template <typename T>
constexpr EnumValues enumValues()
{
	return kestrionEnumValues(T{});
}

/// Only the declared values read: any other integer, also one that fits the underlying type,
/// is refused.
template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
bool read(std::string_view text, T& out)
{
	std::underlying_type_t<T> value{};
	if (!read(text, value) || !enumValues<T>().holds(value))
		return false;
	out = static_cast<T>(value);
	return true;
}

template <typename S, int R, int C, int O, int MR, int MC>
std::string write(const Eigen::Matrix<S, R, C, O, MR, MC>& m)
{
	static_assert(R > 0 && C > 0, "only fixed-size matrices have a text form");
	std::string text;
	for (int r = 0; r < R; ++r)
		for (int c = 0; c < C; ++c)
		{
			if (!text.empty())
				text += ' ';
			text += write(m(r, c));
		}
	return text;
}

template <typename S, int R, int C, int O, int MR, int MC>
bool read(std::string_view text, Eigen::Matrix<S, R, C, O, MR, MC>& out)
{
	static_assert(R > 0 && C > 0, "only fixed-size matrices have a text form");
	Eigen::Matrix<S, R, C, O, MR, MC> value;
	std::size_t position = 0;
	for (int r = 0; r < R; ++r)
		for (int c = 0; c < C; ++c)
		{
			const std::string_view word = nextWord(text, position);
			if (word.empty() || !read(word, value(r, c)))
				return false;
		}
	if (!nextWord(text, position).empty())
		return false;
	out = value;
	return true;
}

template <typename T, std::enable_if_t<isNumberListItem<T>, int> = 0>
std::string write(const std::vector<T>& items)
{
	const char* separator = IsEigenFixed<T>::value ? ", " : " ";
	std::string text;
	for (std::size_t i = 0; i < items.size(); ++i)
	{
		if (i > 0)
			text += separator;
		text += write(items[i]);
	}
	return text;
}

template <typename T, std::enable_if_t<isNumberListItem<T>, int> = 0>
bool read(std::string_view text, std::vector<T>& out)
{
	std::vector<T> items;
	if constexpr (IsEigenFixed<T>::value)
	{
		if (!trimBlanks(text).empty())
		{
			std::size_t start = 0;
			for (;;)
			{
				const std::size_t comma = text.find(',', start);
				T item;
				if (!read(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start), item))
					return false;
				items.push_back(item);
				if (comma == std::string_view::npos)
					break;
				start = comma + 1;
			}
		}
	}
	else
	{
		// Word by word: a bad word stops the read before the rest is looked at.
		std::size_t position = 0;
		for (std::string_view word = nextWord(text, position); !word.empty(); word = nextWord(text, position))
		{
			T item{};
			if (!read(word, item))
				return false;
			items.push_back(item);
		}
	}
	out = std::move(items);
	return true;
}
}
