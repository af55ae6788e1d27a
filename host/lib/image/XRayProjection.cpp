/*
 * Stores the 3×4 projection matrices of an image set as one flat list of numbers in a parameter,
 * and maps between world points and pixels. `setMatrices` writes the list row by row and `matrix`
 * reads it back in the same order, which `project` then applies to a world point. `configure` and
 * `setMatrices` both check the numbers before the parameter changes, so a refusal leaves the old
 * matrices in place.
 */
#include "host/lib/image/XRayProjection.h"

#include "host/core/Properties.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/SharedImageSet.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Kestrion
{
namespace
{
constexpr int projectionNumbersPerFrame = 12;

// An empty list passes, since 0 is a multiple of twelve; that is how a component without matrices
// is accepted.
bool acceptableProjectionNumbers(const std::vector<double>& numbers)
{
	if (numbers.size() % projectionNumbersPerFrame != 0)
		return false;
	for (double number : numbers)
		if (!std::isfinite(number))
			return false;
	return true;
}

// Files bring the component back by id, like any registered component.
const bool xRayProjectionRegistered = DataComponentFactory::get().registerComponent(
	XRayProjection::componentId, [] { return std::make_unique<XRayProjection>(); });
}

const char* const XRayProjection::componentId = "XRayProjection";

XRayProjection::XRayProjection()
{
	(void)xRayProjectionRegistered;
	projections.setLabel("Projection matrices");
	projections.setAttribute("hidden", "true");
}

// Runs the default constructor first, so that the label and the attribute are set here; the
// assignment carries over just the numbers.
XRayProjection::XRayProjection(const XRayProjection& other)
	: XRayProjection()
{
	*this = other;
}

XRayProjection& XRayProjection::operator=(const XRayProjection& other)
{
	projections.setValue(other.projections.value());
	return *this;
}

bool XRayProjection::operator==(const XRayProjection& other) const
{
	return projections.value() == other.projections.value();
}

void XRayProjection::configure(const Properties* properties)
{
	// Checked before anything is taken: receivers of the change would read the refused numbers,
	// and one may drop the component before they could be put back.
	std::vector<double> numbers;
	// Missing properties or a missing entry are no error and fall through to the base class.
	if (properties && properties->param(projections.name(), numbers) && !acceptableProjectionNumbers(numbers))
	{
		Log::logf(Log::Error, "XRayProjection", "Skipping projection matrices: {} numbers are not twelve finite numbers per frame.",
			numbers.size());
		return;
	}
	DataComponent<XRayProjection>::configure(properties);
}

int XRayProjection::numFrames() const
{
	return static_cast<int>(projections.value().size() / projectionNumbersPerFrame);
}

std::optional<XRayProjection::Matrix34> XRayProjection::matrix(int frame) const
{
	if (frame < 0 || frame >= numFrames())
		return std::nullopt;
	Matrix34 m;
	// Frame 1 starts at number 12, so its last element, row 2 and column 3, is number 12 + 2 · 4 +
	// 3 = 23.
	const double* numbers = projections.value().data() + static_cast<std::size_t>(frame) * projectionNumbersPerFrame;
	for (int row = 0; row < 3; ++row)
		for (int column = 0; column < 4; ++column)
			m(row, column) = numbers[row * 4 + column];
	return m;
}

bool XRayProjection::setMatrices(const std::vector<Matrix34>& matrices)
{
	std::vector<double> numbers;
	numbers.reserve(matrices.size() * projectionNumbersPerFrame);
	for (const Matrix34& m : matrices)
		for (int row = 0; row < 3; ++row)
			for (int column = 0; column < 4; ++column)
				numbers.push_back(m(row, column));
	// The count is right by construction, so only a number that is not finite can fail here.
	if (!acceptableProjectionNumbers(numbers))
		return false;
	projections.setValue(numbers);
	return true;
}

std::optional<Eigen::Vector2d> XRayProjection::project(int frame, const Eigen::Vector3d& world) const
{
	const std::optional<Matrix34> m = matrix(frame);
	if (!m)
		return std::nullopt;
	const Eigen::Vector3d h = *m * world.homogeneous();
	// Written so that NaN fails too; it also keeps the division below away from zero.
	if (!(h.z() > 0.0))
		return std::nullopt;
	// For h = (200, 100, 2) the pixel is (100, 50).
	return Eigen::Vector2d(h.x() / h.z(), h.y() / h.z());
}

const XRayProjection* XRayProjection::of(const SharedImageSet& images)
{
	return images.components().get<XRayProjection>();
}

Eigen::Matrix4d XRayProjection::pixelToWorld(const SharedImage& image)
{
	const ImageDescriptor& descriptor = image.descriptor();
	const Eigen::Vector3d spacing = descriptor.spacing();
	const Eigen::Vector3i dims = descriptor.dimensions();
	Eigen::Matrix4d pixelToImage = Eigen::Matrix4d::Identity();
	for (int i = 0; i < 2; ++i)
	{
		pixelToImage(i, i) = spacing[i];
		// Puts the centre of the pixel grid at the image origin: 5 pixels of spacing 2 give an
		// offset of −0.5 · 4 · 2 = −4, so pixel 0 lies at −4 and pixel 2 at 0.
		pixelToImage(i, 3) = -0.5 * (dims[i] - 1) * spacing[i];
	}
	// Flattens the third coordinate onto the image plane z = 0. The resulting matrix is therefore
	// singular and cannot be inverted to get from world to pixels.
	pixelToImage(2, 2) = 0.0;
	return image.matrixToWorld() * pixelToImage;
}
}
