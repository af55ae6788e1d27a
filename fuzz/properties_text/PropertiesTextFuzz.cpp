// Parameter texts read as every value kind: reads never crash, an enumeration never takes a
// value outside its own, and every successful read writes a text that reads back to the same.
#include "host/core/EnumValues.h"
#include "host/core/PropertiesText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{
enum class Mode : std::uint32_t
{
	First = 0,
	Last = 4
};
KESTRION_ENUM_VALUES(Mode, Mode::First, Mode::Last)

/// A value read writes a text that reads back to a value written the same (NaN included).
template <typename T>
void roundTrip(std::string_view text)
{
	using namespace Kestrion;
	T value{};
	if (!PropertiesText::read(text, value))
		return;
	const std::string written = PropertiesText::write(value);
	T back{};
	if (!PropertiesText::read(written, back) || PropertiesText::write(back) != written)
		std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	const std::string_view text(reinterpret_cast<const char*>(data), size);
	roundTrip<bool>(text);
	roundTrip<int>(text);
	roundTrip<std::int64_t>(text);
	roundTrip<std::uint64_t>(text);
	roundTrip<double>(text);
	roundTrip<float>(text);
	roundTrip<std::vector<int>>(text);
	roundTrip<std::vector<std::string>>(text);
	roundTrip<Eigen::Vector3d>(text);
	roundTrip<Eigen::Matrix4d>(text);
	roundTrip<Eigen::Vector4f>(text);

	Mode mode = Mode::First;
	if (PropertiesText::read(text, mode) && static_cast<std::uint32_t>(mode) > 4)
		std::abort();
	std::vector<double> numbers;
	PropertiesText::readNumbers(text, numbers);
	std::vector<Eigen::Vector3d> points;
	PropertiesText::read(text, points);
	return 0;
}
