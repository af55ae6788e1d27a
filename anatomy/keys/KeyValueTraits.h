#pragma once

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/transform/TransformHelpers.h"
#include "host/graph/Graph.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Core>

#include <functional>
#include <limits>
#include <memory>

namespace Kestrion
{
/// What differs between the value kinds of `KeyValueStore<T>`: one specialisation per kind.
/// Members every specialisation provides:
/// - `Local`: the value in the owner's frame; `Ref`: how the removed/changed signals pass a value;
/// - `CloneFunction`: the caller's copy function for `clone`;
/// - `hasValueTest`, `isObject` (held through `std::unique_ptr`), `isDataObject` (a host `Data`
///   whose transformation signal the entry follows);
/// - `emptyValue()`, `emptyLocal()`: the contents of an entry that has not received a value;
/// - `isValid(v)`: the value test; `hasObject(v)`: false only for an object kind without object;
/// - `ref(v)`, `clone(v, fn)`, `worldToLocal(v, owner, local)`, `localToWorld(local, owner, v)`
///   (false when the owner matrix cannot be used; the output is then untouched).
template <typename T>
struct KeyValueTraits;

/// A value kind copied by value, with no value test and a local value that the conversions leave
/// as constructed. A new kind of this sort needs only
/// `template <> struct KeyValueTraits<X> : PassThroughValueTraits<X> {};`.
template <typename T>
struct PassThroughValueTraits
{
	using Local = T;
	using Ref = const T&;
	using CloneFunction = std::function<T(const T&)>;

	static constexpr bool hasValueTest = false;
	static constexpr bool isObject = false;
	static constexpr bool isDataObject = false;

	static T emptyValue() { return T(); }
	static Local emptyLocal() { return Local(); }
	static bool isValid(const T&) { return true; }
	static bool hasObject(const T&) { return true; }
	static Ref ref(const T& value) { return value; }
	static T clone(const T& value, const CloneFunction& function) { return function ? function(value) : T(value); }
	static bool worldToLocal(const T&, const Eigen::Matrix4d*, Local&) { return true; }
	static bool localToWorld(const Local&, const Eigen::Matrix4d*, T&) { return true; }
};

/// A value kind whose local value is the same kind, converted by the transform helpers.
template <typename T>
struct ConvertedValueTraits : PassThroughValueTraits<T>
{
	static bool worldToLocal(const T& value, const Eigen::Matrix4d* owner, T& local)
	{
		return TransformHelpers::worldToLocal(value, owner, local);
	}
	static bool localToWorld(const T& local, const Eigen::Matrix4d* owner, T& value)
	{
		return TransformHelpers::localToWorld(local, owner, value);
	}
};

/// Keypoints. Empty entries hold quiet NaN, which fails the value test where a zero would pass
/// as a real point at the origin. An infinite coordinate fails it too: it is no position, and the
/// frame conversions turn it into NaN (0 times infinity).
template <>
struct KeyValueTraits<Eigen::Vector3d> : ConvertedValueTraits<Eigen::Vector3d>
{
	static constexpr bool hasValueTest = true;
	static Eigen::Vector3d emptyValue() { return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN()); }
	static Eigen::Vector3d emptyLocal() { return emptyValue(); }
	static bool isValid(const Eigen::Vector3d& value) { return value.allFinite(); }
};

/// Planes: never tested; empty entries hold quiet NaN.
template <>
struct KeyValueTraits<Eigen::Vector4d> : ConvertedValueTraits<Eigen::Vector4d>
{
	static Eigen::Vector4d emptyValue() { return Eigen::Vector4d::Constant(std::numeric_limits<double>::quiet_NaN()); }
	static Eigen::Vector4d emptyLocal() { return emptyValue(); }
};

/// Deformations: never tested; empty entries hold the identity deformation.
template <>
struct KeyValueTraits<AnatomicalStructureDeformation> : ConvertedValueTraits<AnatomicalStructureDeformation>
{
};

/// Objects owned through `std::unique_ptr`: a null pointer fails the value test.
template <typename X>
struct ObjectTraits
{
	using Value = std::unique_ptr<X>;
	using CloneFunction = std::function<std::unique_ptr<X>(const X&)>;

	static constexpr bool hasValueTest = true;
	static constexpr bool isObject = true;

	static Value emptyValue() { return nullptr; }
	static bool isValid(const Value& value) { return value != nullptr; }
	static bool hasObject(const Value& value) { return value != nullptr; }
	static Value clone(const Value& value, const CloneFunction& function)
	{
		return function ? function(*value) : std::make_unique<X>(*value);
	}
};

/// Splines: the local value is a second spline holding the local control points.
template <>
struct KeyValueTraits<std::unique_ptr<Spline>> : ObjectTraits<Spline>
{
	using Local = Spline;
	using Ref = const Spline&;
	static constexpr bool isDataObject = false;

	static Local emptyLocal() { return Spline(); }
	static Ref ref(const Value& value) { return *value; }
	static bool worldToLocal(const Value& value, const Eigen::Matrix4d* owner, Local& local)
	{
		return TransformHelpers::worldToLocal(*value, owner, local);
	}
	static bool localToWorld(const Local& local, const Eigen::Matrix4d* owner, Value& value)
	{
		return TransformHelpers::localToWorld(local, owner, *value);
	}
};

/// Host data objects with a matrix of their own: the local value is their matrix relative to the
/// owner, starting as the identity.
template <typename X>
struct DataObjectTraits : ObjectTraits<X>
{
	using Value = std::unique_ptr<X>;
	using Local = Eigen::Matrix4d;
	using Ref = X&;
	static constexpr bool isDataObject = true;

	static Local emptyLocal() { return Eigen::Matrix4d::Identity(); }
	static Ref ref(const Value& value) { return *value; }
	static bool worldToLocal(const Value& value, const Eigen::Matrix4d* owner, Local& local)
	{
		return TransformHelpers::worldToLocal(*value, owner, local);
	}
	static bool localToWorld(const Local& local, const Eigen::Matrix4d* owner, Value& value)
	{
		// The object's transformation handler overwrites the entry's local matrix during the call.
		const Eigen::Matrix4d copy = local;
		return TransformHelpers::localToWorld(copy, owner, *value);
	}
};

template <>
struct KeyValueTraits<std::unique_ptr<SharedImageSet>> : DataObjectTraits<SharedImageSet>
{
};
template <>
struct KeyValueTraits<std::unique_ptr<Mesh>> : DataObjectTraits<Mesh>
{
};
template <>
struct KeyValueTraits<std::unique_ptr<PointCloud>> : DataObjectTraits<PointCloud>
{
};
template <>
struct KeyValueTraits<std::unique_ptr<Graph>> : DataObjectTraits<Graph>
{
};
}
