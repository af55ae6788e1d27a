#pragma once

#include "anatomy/imagemath/CpuEvaluation.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/imagemath/CoordinatesImpl.h"

#include <algorithm>

namespace Kestrion
{
class SharedImage;
}

namespace Kestrion::ImageMath
{
/// A leaf whose value at a voxel is a coordinate of that voxel, one channel per axis, channels
/// from 3 on reading 1. Image is `const SharedImage` or, in typed forms, `const TypedImage<T>`;
/// the leaf reads no image memory either way.
template <typename Image>
class Coordinates final
	: public internal::CoordinatesImpl
	, public ExprBaseTpl<Coordinates<Image>>
	, public ExprInterface
	, public internal::CoordinatesGl
{
public:
	static constexpr bool typed = true;
	static constexpr bool cpuReady = !std::is_same_v<std::remove_const_t<Image>, SharedImage>;
	static constexpr bool linearOnly = false;
	static constexpr int sliceDegree = 1;
	template <typename T>
	using Typed = Coordinates<const TypedImage<T>>;

	Coordinates(std::vector<ImageDescriptor> descriptors, internal::MatrixList matrices,
		internal::MatrixList inverseMatrices, Eigen::Vector4d vector, bool linearForm, CoordinateType type)
		: CoordinatesImpl(std::move(descriptors), std::move(matrices), std::move(inverseMatrices), std::move(vector),
			  linearForm, type)
		, m_valueMatrix(pixelToValueMatrix())
	{
	}
	explicit Coordinates(internal::CoordinatesData data)
		: Coordinates(std::move(data.descriptors), std::move(data.matrices), std::move(data.inverseMatrices), data.vector,
			  data.linearForm, data.type)
	{
	}
	Coordinates(const Coordinates&) = default;
	Coordinates& operator=(const Coordinates&) = delete;

	/// The first descriptor: three double channels on the image's grid.
	ImageDescriptor imgDesc() const override { return descriptors().empty() ? ImageDescriptor() : descriptors().front(); }
	int numImages() const override { return static_cast<int>(descriptors().size()); }
	int deviceStrategy() const override { return GpuIfTargetHasGl; }

	template <typename T>
	Typed<T> toTyped() const
	{
		return Typed<T>(descriptors(), matrices(), inverseMatrices(), vector(), linearForm(), coordinateType());
	}

	template <bool Mapped = true, bool Unit = false>
	double evalAt(internal::Pos p) const { return valueAt(p.x, p.y, p.z, p.c); }
	/// Channel c over slice z: a + b · y + d · x with the terms of `valueAt` (coefficients a, b,
	/// d, 0 in the layout of `internal::slicePolynomialSize`).
	void slicePolynomial(int z, int c, double* coefficients) const
	{
		const Eigen::Matrix4d& m = m_valueMatrix;
		const int row = std::min(c, 3);
		coefficients[0] = m(row, 2) * z + m(row, 3);
		coefficients[1] = m(row, 1);
		coefficients[2] = m(row, 0);
		coefficients[3] = 0.0;
	}
	bool sameChannels(int a, int b) const { return linearForm() || std::min(a, 3) == std::min(b, 3); }
	bool unitStride(int) const { return true; }
	void checkCpu(internal::CpuCheck& check, const internal::ReadGrid&) const
	{
		if (descriptors().empty())
			check.fail("a coordinate leaf has no grid");
	}

private:
	/// `pixelToValueMatrix`, read by `slicePolynomial` once per slice and channel.
	Eigen::Matrix4d m_valueMatrix;
};

/// The coordinate leaf of an image's grid.
inline Coordinates<const SharedImage> makeCoordinates(const SharedImage& image, CoordinateType type)
{
	return Coordinates<const SharedImage>(internal::makeCoordinatesData(image, type));
}
}
