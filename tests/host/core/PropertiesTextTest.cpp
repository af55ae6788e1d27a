/*
 * Checks the conversion between values and their property texts in both directions: scalars,
 * enumerations, Eigen vectors and matrices, and lists of numbers, vectors and strings. For
 * exactness, roundTrip writes a value and reads it back; for hand-written texts, reads also checks
 * that a refused text leaves the output as it was. The last test repeats some conversions under a
 * German locale, where the decimal sign is a comma, and expects the same texts.
 */
#include "host/core/PropertiesText.h"

#include "tests/support/GermanLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Kestrion;

namespace
{
template <typename T>
T roundTrip(const T& value)
{
	T out{};
	EXPECT_TRUE(PropertiesText::read(PropertiesText::write(value), out)) << PropertiesText::write(value);
	return out;
}

// Starts the output at the sentinel, so a refused read that wrote to it anyway is noticed. This
// works only if the sentinel differs from what a partial read would store.
template <typename T>
bool reads(const std::string& text, const T& sentinel = T{})
{
	T out = sentinel;
	const bool ok = PropertiesText::read(text, out);
	if (!ok)
	{
		EXPECT_EQ(out, sentinel) << "output touched by failed read of '" << text << "'";
	}
	return ok;
}

// The number is written, not the name, so Third becomes "3".
enum class TextMode : int
{
	First = 0,
	Third = 3
};
KESTRION_ENUM_VALUES(TextMode, TextMode::First, TextMode::Third)
}

TEST(PropertiesTextTest, ScalarTextsAreShortestAndExact)
{
	// Negative zero keeps its sign, but NaN loses it, so both NaN rows expect the same text.
	const std::pair<double, std::string> doubles[] = {
		{1.5, "1.5"},
		{0.1, "0.1"},
		{-0.0, "-0"},
		{1e20, "1e+20"},
		{std::numeric_limits<double>::infinity(), "inf"},
		{-std::numeric_limits<double>::infinity(), "-inf"},
		{std::numeric_limits<double>::quiet_NaN(), "nan"},
		{-std::numeric_limits<double>::quiet_NaN(), "nan"},
	};
	for (const auto& [value, text] : doubles)
		EXPECT_EQ(PropertiesText::write(value), text);
	// A float must not be widened first: as a double, 0.1f would print as 0.10000000149011612.
	EXPECT_EQ(PropertiesText::write(0.1f), "0.1");
	EXPECT_EQ(PropertiesText::write(true), "true");
	EXPECT_EQ(PropertiesText::write(false), "false");
	EXPECT_EQ(PropertiesText::write(-42), "-42");
	EXPECT_EQ(PropertiesText::write(TextMode::Third), "3");
	EXPECT_EQ(PropertiesText::write(Eigen::Vector3d(1, 0, 0)), "1 0 0");
}

TEST(PropertiesTextTest, EveryWrittenValueReadsBackExactly)
{
	for (const double d : {0.1, 1.0 / 3.0, -2.5e-300, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
						   std::numeric_limits<double>::lowest(), -0.0})
	{
		const double back = roundTrip(d);
		// Compared by bytes, because == takes -0.0 and 0.0 as equal and would miss a lost sign.
		EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << d;
	}
	for (const float f : {0.1f, 1.0f / 3.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()})
		EXPECT_EQ(roundTrip(f), f);
	EXPECT_TRUE(std::isnan(roundTrip(std::numeric_limits<double>::quiet_NaN())));
	EXPECT_EQ(roundTrip(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
	// The minimum has no positive counterpart in int, so parsing the digits first and negating
	// afterwards would overflow.
	EXPECT_EQ(roundTrip(std::numeric_limits<int>::min()), std::numeric_limits<int>::min());
	EXPECT_EQ(roundTrip(std::numeric_limits<unsigned long long>::max()), std::numeric_limits<unsigned long long>::max());
	EXPECT_EQ(roundTrip(TextMode::Third), TextMode::Third);

	Eigen::Matrix3d m;
	// Eigen stores columns first by default, so writing the raw storage in order would give 1 4 7
	// 2 5 8 3 6 9.5.
	m << 1, 2, 3, 4, 5, 6, 7, 8, 9.5;
	EXPECT_EQ(PropertiesText::write(m), "1 2 3 4 5 6 7 8 9.5");  // row-major
	EXPECT_EQ(roundTrip(m), m);
	const Eigen::Matrix4d m4 = Eigen::Matrix4d::Random();
	EXPECT_EQ(roundTrip(m4), m4);
	EXPECT_EQ(roundTrip(Eigen::Vector4f(0.1f, 0.2f, 0.3f, 1.0f)), Eigen::Vector4f(0.1f, 0.2f, 0.3f, 1.0f));
	EXPECT_EQ(roundTrip(Eigen::Vector2d(-1, 1e-9)), Eigen::Vector2d(-1, 1e-9));

	const std::vector<double> doubles{1.5, -0.25, 1e300};
	EXPECT_EQ(roundTrip(doubles), doubles);
	const std::vector<int> ints{3, -7, 0};
	EXPECT_EQ(PropertiesText::write(ints), "3 -7 0");
	EXPECT_EQ(roundTrip(ints), ints);
	// A comma parts the vectors and blanks part the numbers within one, whereas a list of plain
	// numbers has blanks only.
	const std::vector<Eigen::Vector4d> planes{{0, 0, 1, -2}, {1, 0, 0, 0.5}};
	EXPECT_EQ(PropertiesText::write(planes), "0 0 1 -2, 1 0 0 0.5");
	EXPECT_EQ(roundTrip(planes), planes);
	EXPECT_EQ(roundTrip(std::vector<Eigen::Vector3d>{}), std::vector<Eigen::Vector3d>{});
}

TEST(PropertiesTextTest, ScalarReadsAcceptOnlyTheWholeText)
{
	struct Case
	{
		std::string text;
		bool asBool, asInt, asUInt64, asDouble;
	};
	// 99999999999 is beyond a 32-bit int but fits 64 bits, "-1" is refused for unsigned rather
	// than wrapped, and 1e400 is refused rather than read as infinity. Blanks around a number and
	// a single plus are allowed.
	const Case cases[] = {
		{"true", true, false, false, false},
		{"1", true, true, true, true},
		{"0", true, true, true, true},
		{"yes", false, false, false, false},
		{"True", false, false, false, false},
		{" 7 ", false, true, true, true},
		{"+5", false, true, true, true},
		{"+-5", false, false, false, false},
		{"-1", false, true, false, true},
		{"12abc", false, false, false, false},
		{"1.0", false, false, false, true},
		{"1,5", false, false, false, false},
		{"1 2", false, false, false, false},
		{"", false, false, false, false},
		{"   ", false, false, false, false},
		{"99999999999", false, false, true, true},
		{"1e400", false, false, false, false},
		{"0x10", false, false, false, false},
		{"inf", false, false, false, true},
		{"-inf", false, false, false, true},
		{"nan", false, false, false, true},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(reads<bool>(c.text), c.asBool) << c.text;
		// No row contains 77, so a partial result such as 12 from "12abc" would show.
		EXPECT_EQ(reads<int>(c.text, 77), c.asInt) << c.text;
		EXPECT_EQ(reads<unsigned long long>(c.text, 77), c.asUInt64) << c.text;
		EXPECT_EQ(reads<double>(c.text, 77.0), c.asDouble) << c.text;
	}
	// The table tells only that "0" reads as a bool; starting from true shows that false is really
	// stored.
	bool b = true;
	EXPECT_TRUE(PropertiesText::read("0", b));
	EXPECT_FALSE(b);
	float f = 0;
	EXPECT_FALSE(PropertiesText::read("1e39", f));  // beyond float
	EXPECT_EQ(f, 0.0f);
}

TEST(PropertiesTextTest, EnumerationsReadOnlyTheirDeclaredValues)
{
	// Any integer of the underlying type used to read, making a value the enumeration has not.
	EXPECT_TRUE(reads<TextMode>("0", TextMode::Third));
	EXPECT_TRUE(reads<TextMode>("3", TextMode::First));
	// The long numbers lie just outside int and 64 unsigned bits. A reader that narrowed before
	// checking could wrap 18446744073709551616, which is 2^64, to 0 and accept it as First.
	for (const char* text : {"4", "-1", "7", "2147483647", "2147483648", "-2147483649", "18446744073709551616", "1.0", ""})
		EXPECT_FALSE(reads<TextMode>(text, TextMode::Third)) << text;
	TextMode mode = TextMode::First;
	ASSERT_TRUE(PropertiesText::read("3", mode));
	EXPECT_EQ(mode, TextMode::Third);
}

TEST(PropertiesTextTest, VectorAndMatrixReadsNeedTheExactCount)
{
	const Eigen::Vector3d sentinel(7, 7, 7);
	EXPECT_TRUE(reads<Eigen::Vector3d>("1 0 0", sentinel));
	// Tabs and newlines part components as blanks do; a comma does not, as it parts the items of a
	// list.
	EXPECT_TRUE(reads<Eigen::Vector3d>("  1\t0\n0 ", sentinel));
	EXPECT_FALSE(reads<Eigen::Vector3d>("1 0", sentinel));
	EXPECT_FALSE(reads<Eigen::Vector3d>("1 0 0 0", sentinel));
	EXPECT_FALSE(reads<Eigen::Vector3d>("1,0,0", sentinel));
	EXPECT_FALSE(reads<Eigen::Vector3d>("1 x 0", sentinel));
	EXPECT_FALSE(reads<Eigen::Matrix3d>("1 2 3 4 5 6 7 8", Eigen::Matrix3d::Zero()));

	// Starts with one item: a reader that appended "1 2 3" before failing at "4 5" would leave
	// two.
	std::vector<Eigen::Vector3d> out{{9, 9, 9}};
	EXPECT_FALSE(PropertiesText::read("1 2 3, 4 5", out));
	EXPECT_FALSE(PropertiesText::read("1 2 3,", out));
	ASSERT_EQ(out.size(), 1u);
	std::vector<Eigen::Vector4d> four;
	EXPECT_FALSE(PropertiesText::read("1 2 3, 4 5 6", four));  // vectors of three are not vectors of four
	std::vector<int> ints{1};
	EXPECT_FALSE(PropertiesText::read("1 2.5", ints));
	EXPECT_EQ(ints, std::vector<int>{1});

	// Unlike a fixed-size vector, this takes whatever count it finds; the empty text succeeds and
	// clears the four numbers of the call before.
	std::vector<double> numbers;
	EXPECT_TRUE(PropertiesText::readNumbers("1 0 0 1", numbers));
	EXPECT_EQ(numbers.size(), 4u);
	EXPECT_TRUE(PropertiesText::readNumbers("", numbers));
	EXPECT_TRUE(numbers.empty());
}

TEST(PropertiesTextTest, TextListsSurviveBlanksCommasQuotesAndBackslashes)
{
	// Each item holds something that could be mistaken for list syntax or lost in trimming: a
	// blank, a comma, a quote, a backslash, nothing at all, or a leading blank.
	const std::vector<std::string> tricky{"a b", "c,d", "e\"f", "g\\h", "", " lead", "'"};
	EXPECT_EQ(roundTrip(tricky), tricky);
	EXPECT_EQ(PropertiesText::write(std::vector<std::string>{}), "");
	// The quotes keep a list with one empty string apart from an empty list, which writes nothing.
	EXPECT_EQ(PropertiesText::write(std::vector<std::string>{""}), "\"\"");
	EXPECT_EQ(PropertiesText::write(std::vector<std::string>{"x", "y z"}), "\"x\", \"y z\"");
	EXPECT_EQ(roundTrip(std::vector<std::string>{""}), std::vector<std::string>{""});
	EXPECT_TRUE(roundTrip(std::vector<std::string>{}).empty());

	// Bare items, as typed on a command line.
	std::vector<std::string> out;
	ASSERT_TRUE(PropertiesText::read(" a, b c ,\"d\"", out));
	EXPECT_EQ(out, (std::vector<std::string>{"a", "b c", "d"}));

	// In order: an unclosed quote, an empty bare item, a trailing comma, two quoted items without
	// a comma, a quote inside a bare item, an escape cut off by the end, and a leading comma.
	for (const char* malformed : {"\"abc", "a,,b", "a,", "\"a\" \"b\"", "a\"b", "\"a\\", ",a"})
	{
		std::vector<std::string> kept{"kept"};
		EXPECT_FALSE(PropertiesText::read(malformed, kept)) << malformed;
		EXPECT_EQ(kept, std::vector<std::string>{"kept"}) << malformed;
	}
}

TEST(PropertiesTextTest, NumbersIgnoreTheProcessLocale)
{
	Kestrion::Test::GermanLocale locale;
	if (!locale.active())
		GTEST_SKIP() << "de_DE.UTF-8 not available";
	EXPECT_EQ(PropertiesText::write(1.5), "1.5");
	EXPECT_EQ(PropertiesText::write(1234567.0f), "1234567");
	EXPECT_EQ(PropertiesText::write(Eigen::Vector2d(0.5, -2.25)), "0.5 -2.25");
	double d = 0;
	EXPECT_TRUE(PropertiesText::read("1.5", d));
	EXPECT_EQ(d, 1.5);
	// Here "2,5" would be two and a half to a locale-aware parser. It must fail and leave the 1.5
	// read before.
	EXPECT_FALSE(PropertiesText::read("2,5", d));
	EXPECT_EQ(d, 1.5);
}
