#pragma once

#include "host/core/AlignedBox.h"
#include "host/core/SignalImpl.h"
#include "host/lib/math/PoseConvention.h"

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Kestrion
{
class DataComponentList;

/// Base of every data object: a name, a placement matrix, a list of data components and the
/// signals views and stores listen to.
///
/// The matrix is stored in the object's own convention (`matrixConvention`, to-world unless a
/// class says otherwise); `matrixToWorld` and `matrixFromWorld` derive the other view from it, so
/// the two can never diverge. Both setters route through the virtual `setMatrix`, so a class that
/// reacts to a new placement overrides one function.
///
/// A copy takes name, matrix and a deep copy of the components; its signals start unconnected.
///
/// `signalDeleted` fires exactly once, before any member of the most-derived class is gone: each
/// concrete class calls `announceDeletion` first in its destructor; `~Data` calls it only as a
/// fallback for classes that forget (by then their members are already destroyed).
class Data
{
public:
	/// What a data object is. In list filters, `UnknownKind` (0) matches every kind. The names
	/// carry a suffix so that they never hide the classes (`Mesh`, `Graph`, ...) inside classes
	/// derived from `Data`.
	enum Kind
	{
		UnknownKind = 0,
		CompoundKind = 1,
		ImageSetKind = 2,
		PointCloudKind = 3,
		GraphKind = 4,
		TreeKind = 5,
		MeshKind = 8
	};

	/// How an image was acquired or what it holds. In list filters, `NoModality` (0) matches every
	/// modality.
	enum Modality
	{
		NoModality = 0,
		XRayModality = 1,
		CTModality = 2,
		MRIModality = 3,
		UltrasoundModality = 4,
		LabelMapModality = 8
	};

	Data();
	/// Name, matrix and a deep copy of the components; new, unconnected signals.
	Data(const Data& other);
	/// Name, matrix (through `setMatrix`, so a change is announced) and a deep copy of the
	/// components; the target keeps its connections.
	Data& operator=(const Data& other);
	virtual ~Data();

	// The virtuals below keep this slot order: derived classes and their callers rely on it.
	virtual Kind kind() const = 0;
	/// `NoModality` unless a class says otherwise.
	virtual Modality modality() const;
	/// `Pose::ToWorld` unless a class says otherwise.
	virtual Pose::TransformationConvention matrixConvention() const;
	virtual void setMatrixFromWorld(const Eigen::Matrix4d& m);
	virtual void setMatrixToWorld(const Eigen::Matrix4d& m);
	/// The inverse of `matrixToWorld` (or the stored matrix, for from-world objects). A singular
	/// matrix gives non-finite entries; callers that invert must check.
	virtual Eigen::Matrix4d matrixFromWorld() const;
	virtual Eigen::Matrix4d matrixToWorld() const;
	/// The stored matrix, in the object's own convention.
	virtual Eigen::Matrix4d matrix() const;
	/// Stores the matrix; emits `signalTransformationChanged(this)` when it differs from the old one.
	virtual void setMatrix(const Eigen::Matrix4d& m);
	virtual bool isAnnotationType() const;
	/// World bounds; empty unless a class says otherwise.
	virtual Geometry::AlignedBox bounds() const;
	/// A short text for people: the name unless a class says otherwise.
	virtual std::string describe() const;

	/// True once `signalDeleted` was emitted: the object is being destroyed, and whoever ties
	/// something to it now would never hear of its end.
	bool isBeingDeleted() const { return m_deletionAnnounced; }

	const std::string& name() const { return m_name; }
	void setName(const std::string& name) { m_name = name; }

	DataComponentList& components() { return *m_components; }
	const DataComponentList& components() const { return *m_components; }

	SignalImpl<0, const Data*> signalTransformationChanged;
	SignalImpl<0, const Data*> signalDeleted;

protected:
	/// Emits `signalDeleted(this)` the first time it is called; later calls do nothing.
	void announceDeletion();

private:
	std::string m_name;
	Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
	std::unique_ptr<DataComponentList> m_components;
	bool m_deletionAnnounced = false;
};
}
