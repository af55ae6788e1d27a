#include "host/lib/data/Data.h"

#include "host/core/SignalConnection.h"
#include "host/lib/data/DataComponentList.h"

#include <Eigen/Geometry>

namespace Kestrion
{
Data::Data()
	: m_components(std::make_unique<DataComponentList>(this))
{
}

Data::Data(const Data& other)
	: m_name(other.m_name)
	, m_matrix(other.m_matrix)
	, m_components(std::make_unique<DataComponentList>(this))
{
	m_components->assign(*other.m_components);
}

Data& Data::operator=(const Data& other)
{
	if (this == &other)
		return *this;
	m_name = other.m_name;
	// Taken before the components' change, whose receivers may delete the source.
	const Eigen::Matrix4d matrix = other.m_matrix;
	// The components first, so that receivers of the placement see the new ones; a receiver of
	// the components' change may delete this object, and the placement is then left.
	bool gone = false;
	const auto watch = signalDeleted.connect([&gone](const Data*) { gone = true; });
	m_components->assign(*other.m_components);
	// Cutting the connection is safe once this object is gone.
	watch->disconnect();
	if (!gone)
		setMatrix(matrix);
	return *this;
}

Data::~Data()
{
	announceDeletion();
}

void Data::announceDeletion()
{
	if (m_deletionAnnounced)
		return;
	m_deletionAnnounced = true;
	signalDeleted.emitSignal(this);
}

Data::Modality Data::modality() const
{
	return NoModality;
}

Pose::TransformationConvention Data::matrixConvention() const
{
	return Pose::ToWorld;
}

void Data::setMatrixFromWorld(const Eigen::Matrix4d& m)
{
	setMatrix(matrixConvention() == Pose::FromWorld ? m : Eigen::Matrix4d(m.inverse()));
}

void Data::setMatrixToWorld(const Eigen::Matrix4d& m)
{
	setMatrix(matrixConvention() == Pose::ToWorld ? m : Eigen::Matrix4d(m.inverse()));
}

Eigen::Matrix4d Data::matrixFromWorld() const
{
	const Eigen::Matrix4d m = matrix();
	return matrixConvention() == Pose::FromWorld ? m : Eigen::Matrix4d(m.inverse());
}

Eigen::Matrix4d Data::matrixToWorld() const
{
	const Eigen::Matrix4d m = matrix();
	return matrixConvention() == Pose::ToWorld ? m : Eigen::Matrix4d(m.inverse());
}

Eigen::Matrix4d Data::matrix() const
{
	return m_matrix;
}

void Data::setMatrix(const Eigen::Matrix4d& m)
{
	// Exact comparison: any change, however small, must reach the listeners.
	if (m == m_matrix)
		return;
	m_matrix = m;
	signalTransformationChanged.emitSignal(this);
}

bool Data::isAnnotationType() const
{
	return false;
}

Geometry::AlignedBox Data::bounds() const
{
	return {};
}

std::string Data::describe() const
{
	return m_name;
}
}
