#pragma once

#include "anatomy/imagemath/ImageMath.h"

/// The expression types the module evaluates. Their assignments and sums are compiled once, in
/// ModuleExpressions*.cpp, for every element type.
namespace Kestrion::ImageMath::Expressions
{
using ImageLeaf = Array<SharedImage>;
using ConstImageLeaf = Array<const SharedImage>;
/// A mask leaf whose pixels are declared unsigned 8-bit.
using MaskLeaf = Array<SharedImage, unsigned char, 0>;
using SetLeaf = Array<SharedImageSet>;
using Number = Scalar<double>;
using WorldCoordinates = Coordinates<const SharedImage>;
/// (x, y, z, 1) per voxel.
using Homogeneous = internal::CombineChannelsTpl<const WorldCoordinates, const Number>;

template <typename E>
using View = internal::ChannelSwizzleViewTpl<E>;
template <typename Op, typename L, typename R>
using Binary = internal::BinaryOpTpl<Op, L, R>;
template <typename Op, typename E>
using Unary = internal::UnaryOpTpl<Op, E>;

/// float(d <= t): masking an image by a distance threshold, in place.
using DistanceMask = internal::CastWrapperTpl<Binary<ImgOps::lessEqual, ImageLeaf, Number>, float>;
/// select(resample(m) > 0.5, label, o): painting one label image into a multi-label image.
using LabelPaint = internal::SelectTpl<Binary<ImgOps::greater, internal::ResampleTpl<ConstImageLeaf, 0>, Number>,
	Scalar<float>, ImageLeaf>;
/// a · m: an image times an unsigned 8-bit mask, in place.
using ComponentProduct = Binary<ImgOps::mult, ImageLeaf, MaskLeaf>;
/// min(|a|, |b|) · sign(min(a, b)): the union of two signed distance images.
using DistanceUnion = Binary<ImgOps::mult, Binary<ImgOps::min, Unary<ImgOps::abs, ImageLeaf>, Unary<ImgOps::abs, ImageLeaf>>,
	Unary<ImgOps::sign, Binary<ImgOps::min, ImageLeaf, ImageLeaf>>>;

/// Σ (x, y, z, 1) · v: intensity-weighted centre of mass.
using CentreOfMass = Binary<ImgOps::mult, Homogeneous, View<ConstImageLeaf>>;
/// Σ (x, y, z, 1) · (v > t): thresholded centre of mass.
using ThresholdedCentreOfMass = Binary<ImgOps::mult, Homogeneous, View<Binary<ImgOps::greater, ConstImageLeaf, Number>>>;

/// 1 − clamp(d, 0, 4) / 4 per frame of a distance image set, in place.
using DistanceChannel = Binary<ImgOps::add,
	Binary<ImgOps::divide,
		Unary<ImgOps::unaryMinus, Binary<ImgOps::min, Binary<ImgOps::max, SetLeaf, Scalar<int>>, Number>>, Number>,
	Number>;
/// exp(k · select(d − m > 0, d, 0)): the weight of a distance image, in place.
using Weight = Unary<ImgOps::exp,
	Binary<ImgOps::mult, Number,
		internal::SelectTpl<Binary<ImgOps::greater, Binary<ImgOps::minus, ImageLeaf, Number>, Number>, ImageLeaf, Number>>>;
/// A weight image carried onto another grid, offered to the GPU whatever the target holds.
using WeightResample = internal::DeviceStrategyWrapperTpl<internal::ResampleTpl<ImageLeaf, 0>>;

/// The weighted moments of a displacement field: Σ w·(x, y, z, 1), Σ w·(x², y², z²),
/// Σ w·(xy, yz, zx) and Σ w·u_i·(x, y, z, 1).
using MomentS0 = Binary<ImgOps::mult, Homogeneous, View<ImageLeaf>>;
using MomentS1 = Binary<ImgOps::mult, Binary<ImgOps::mult, WorldCoordinates, WorldCoordinates>, View<ImageLeaf>>;
using MomentS2 = Binary<ImgOps::mult, Binary<ImgOps::mult, WorldCoordinates, View<WorldCoordinates>>, View<ImageLeaf>>;
using MomentT = Binary<ImgOps::mult, Binary<ImgOps::mult, View<View<ImageLeaf>>, Homogeneous>, View<ImageLeaf>>;
}
