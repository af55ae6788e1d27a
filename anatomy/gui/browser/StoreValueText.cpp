/*
 * Turns stored values into short table text: vectors through one shared formatter, splines by
 * their point count, other kinds as an empty string.
 */
#include "anatomy/gui/browser/StoreValueText.h"

#include "host/lib/mesh/Spline.h"

#include <Eigen/Core>

#include <locale>
#include <sstream>

namespace Kestrion::internal
{
namespace
{
template <typename V>
std::string columnText(const V& value, int precision)
{
	// Each coefficient of a column vector is a row of its own, so the comma never appears: (1, 2,
	// 3) gives " 1   2   3 ", and shorter numbers are padded to the widest.
	const Eigen::IOFormat format(precision, 0, ", ", " ", " ", " ", "", "", ' ');
	std::stringstream stream;
	// The decimal point stays a point whatever locale the application runs under.
	stream.imbue(std::locale::classic());
	stream << value.format(format);
	return stream.str();
}
}

std::string storeValueText(const Eigen::Vector3d& point)
{
	return columnText(point, 3);
}

std::string storeValueText(const Eigen::Vector4d& plane)
{
	return columnText(plane, 4);
}

std::string storeValueText(const std::unique_ptr<Spline>& spline)
{
	// The count below dereferences the pointer.
	if (!spline)
		return {};
	return "Spline with " + std::to_string(spline->getPoints().size()) + " points";
}

std::string storeValueText(const std::unique_ptr<Mesh>&)
{
	return {};
}

std::string storeValueText(const std::unique_ptr<PointCloud>&)
{
	return {};
}

std::string storeValueText(const std::unique_ptr<SharedImageSet>&)
{
	return {};
}

std::string storeValueText(const std::unique_ptr<Graph>&)
{
	return {};
}
}
