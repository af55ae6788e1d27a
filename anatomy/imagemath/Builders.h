#pragma once

#include "anatomy/imagemath/Array.h"
#include "anatomy/imagemath/ChannelViews.h"
#include "anatomy/imagemath/Coordinates.h"
#include "anatomy/imagemath/ImgOps.h"
#include "anatomy/imagemath/Operators.h"
#include "anatomy/imagemath/ReductionWrapper.h"
#include "anatomy/imagemath/Resample.h"
#include "anatomy/imagemath/Scalar.h"
#include "anatomy/imagemath/Select.h"
#include "anatomy/imagemath/Wrappers.h"

/// Builders of image expressions. Each copies its operands into a new node and returns it by
/// value; nothing is computed until the tree is assigned to an image or summed. Numbers become
/// `Scalar<double>` leaves (`Scalar<int>` for the integer bound of `max`).
namespace Kestrion::ImageMath
{
template <typename L, typename R>
internal::BinaryOpTpl<ImgOps::mult, L, R> operator*(const ExprBaseTpl<L>& a, const ExprBaseTpl<R>& b)
{
	return {a.derived(), b.derived(), ImgOps::mult()};
}

/// The number is the left operand.
template <typename E>
internal::BinaryOpTpl<ImgOps::mult, Scalar<double>, E> operator*(double v, const ExprBaseTpl<E>& e)
{
	return {Scalar<double>(v), e.derived(), ImgOps::mult()};
}

template <typename L, typename R>
internal::BinaryOpTpl<ImgOps::add, L, R> operator+(const ExprBaseTpl<L>& a, const ExprBaseTpl<R>& b)
{
	return {a.derived(), b.derived(), ImgOps::add()};
}

template <typename E>
internal::BinaryOpTpl<ImgOps::add, E, Scalar<double>> operator+(const ExprBaseTpl<E>& e, double v)
{
	return {e.derived(), Scalar<double>(v), ImgOps::add()};
}

template <typename E>
internal::BinaryOpTpl<ImgOps::minus, E, Scalar<double>> operator-(const ExprBaseTpl<E>& e, double v)
{
	return {e.derived(), Scalar<double>(v), ImgOps::minus()};
}

template <typename E>
internal::UnaryOpTpl<ImgOps::unaryMinus, E> operator-(const ExprBaseTpl<E>& e)
{
	return internal::UnaryOpTpl<ImgOps::unaryMinus, E>(e.derived());
}

template <typename E>
internal::BinaryOpTpl<ImgOps::divide, E, Scalar<double>> operator/(const ExprBaseTpl<E>& e, double v)
{
	return {e.derived(), Scalar<double>(v), ImgOps::divide()};
}

template <typename E>
internal::BinaryOpTpl<ImgOps::greater, E, Scalar<double>> operator>(const ExprBaseTpl<E>& e, double v)
{
	return {e.derived(), Scalar<double>(v), ImgOps::greater()};
}

template <typename E>
internal::BinaryOpTpl<ImgOps::lessEqual, E, Scalar<double>> operator<=(const ExprBaseTpl<E>& e, double v)
{
	return {e.derived(), Scalar<double>(v), ImgOps::lessEqual()};
}

template <typename L, typename R>
internal::BinaryOpTpl<ImgOps::min, L, R> min(const ExprBaseTpl<L>& a, const ExprBaseTpl<R>& b)
{
	return {a.derived(), b.derived(), ImgOps::min()};
}

template <typename E>
internal::BinaryOpTpl<ImgOps::min, E, Scalar<double>> min(const ExprBaseTpl<E>& e, double v)
{
	return {e.derived(), Scalar<double>(v), ImgOps::min()};
}

template <typename E>
internal::BinaryOpTpl<ImgOps::max, E, Scalar<int>> max(const ExprBaseTpl<E>& e, int v)
{
	return {e.derived(), Scalar<int>(v), ImgOps::max()};
}

template <typename E>
internal::BinaryOpTpl<ImgOps::max, E, Scalar<double>> max(const ExprBaseTpl<E>& e, double v)
{
	return {e.derived(), Scalar<double>(v), ImgOps::max()};
}

template <typename E>
internal::UnaryOpTpl<ImgOps::abs, E> abs(const ExprBaseTpl<E>& e)
{
	return internal::UnaryOpTpl<ImgOps::abs, E>(e.derived());
}

template <typename E>
internal::UnaryOpTpl<ImgOps::sign, E> sign(const ExprBaseTpl<E>& e)
{
	return internal::UnaryOpTpl<ImgOps::sign, E>(e.derived());
}

template <typename E>
internal::UnaryOpTpl<ImgOps::exp, E> exp(const ExprBaseTpl<E>& e)
{
	return internal::UnaryOpTpl<ImgOps::exp, E>(e.derived());
}

/// The constant v where the condition holds, b elsewhere.
template <typename C, typename B>
internal::SelectTpl<C, Scalar<float>, B> select(const ExprBaseTpl<C>& condition, float v, const ExprBaseTpl<B>& b)
{
	return {condition.derived(), Scalar<float>(v), b.derived()};
}

/// a where the condition holds, the constant v elsewhere.
template <typename C, typename A>
internal::SelectTpl<C, A, Scalar<double>> select(const ExprBaseTpl<C>& condition, const ExprBaseTpl<A>& a, double v)
{
	return {condition.derived(), a.derived(), Scalar<double>(v)};
}

template <typename C, typename A, typename B>
internal::SelectTpl<C, A, B> select(const ExprBaseTpl<C>& condition, const ExprBaseTpl<A>& a, const ExprBaseTpl<B>& b)
{
	return {condition.derived(), a.derived(), b.derived()};
}

/// The value converted to T (float or double).
template <typename T, typename E>
internal::CastWrapperTpl<E, T> cast(const ExprBaseTpl<E>& e)
{
	return internal::CastWrapperTpl<E, T>(e.derived());
}

/// e, defined on the source grid, evaluated on the target grid.
template <typename E>
internal::ResampleTpl<E, 0> resample(const ExprBaseTpl<E>& e, const ImageDescriptorWorld& source,
	const ImageDescriptorWorld& target)
{
	return internal::ResampleTpl<E, 0>(e.derived(), source, target);
}

/// n channels, each showing channel 0 of e. A negative n throws std::length_error.
template <typename E>
internal::ChannelSwizzleViewTpl<E> broadcastChannel(const ExprBaseTpl<E>& e, int n)
{
	return internal::ChannelSwizzleViewTpl<E>(e.derived(), std::vector<std::size_t>(static_cast<std::size_t>(n), 0));
}

/// Output channel k shows channel indices[k] of e.
template <typename E>
internal::ChannelSwizzleViewTpl<E> channelView(const ExprBaseTpl<E>& e, const std::vector<std::size_t>& indices)
{
	return internal::ChannelSwizzleViewTpl<E>(e.derived(), indices);
}

/// The coordinates followed by one constant channel: homogeneous coordinates for v = 1.
template <typename Image>
internal::CombineChannelsTpl<const Coordinates<Image>, const Scalar<double>> combineChannels(
	const Coordinates<Image>& coordinates, double v)
{
	return {coordinates, Scalar<double>(v)};
}

template <typename Image>
internal::CombineChannelsTpl<const Coordinates<Image>, const Scalar<double>> combineChannels(
	const Coordinates<Image>& coordinates, const Scalar<double>& v)
{
	return {coordinates, v};
}

/// The sum of each channel of e over every voxel of its grid.
template <typename E>
Eigen::VectorXd sum(const ExprBaseTpl<E>& e)
{
	return internal::ReductionWrapperTpl<ImgOps::add, E>(e.derived(), ImgOps::add(), Selection()).eval(nullptr);
}

template <typename Image, typename Elem, int N>
template <typename E>
Array<Image, Elem, N>& Array<Image, Elem, N>::operator*=(const ExprBaseTpl<E>& factor)
{
	m_failed = !assign(*this * factor);
	return *this;
}
}
