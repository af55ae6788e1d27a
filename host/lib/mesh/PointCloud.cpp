/*
 * Keeps the points of a cloud together with optional normals and colours, and guards each edit.
 * Constructor and setters check their input before they touch a list, so a refused call logs an
 * error and changes nothing. Normals and colours share one path through the two attribute
 * templates, which take the expected length from the point list. Successful edits raise the
 * modification count, by which a reader can notice that its copy is stale.
 */
#include "host/lib/mesh/PointCloud.h"

#include "host/core/Log.h"
#include "host/lib/mesh/AffineMap.h"

#include <limits>

namespace Kestrion
{
namespace
{
const char* const kCategory = PointCloud::logCategory;
}

PointCloud::PointCloud(const std::string& name)
	: UpdatableData(name)
{
}

PointCloud::PointCloud(std::vector<Eigen::Vector3d> points, const std::vector<Eigen::Vector3d>* normals,
					   const std::vector<Eigen::Vector4f>* colors, const std::string& name)
	: UpdatableData(name)
{
	// One NaN rejects the whole list before anything is stored; the attributes are then not looked
	// at either, and the cloud stays empty.
	for (std::size_t i = 0; i < points.size(); ++i)
		if (points[i].hasNaN())
		{
			Log::logf(Log::Error, kCategory, "Failed to create point cloud '{}': point {} has a NaN coordinate", name, i);
			return;
		}
	// The points go in first because the attributes are checked against their count.
	m_points = std::move(points);
	giveAttribute(m_normals, normals, "normals");
	giveAttribute(m_colors, colors, "colours");
}

template <typename T>
void PointCloud::giveAttribute(ElementAttribute<T>& target, const std::vector<T>* values, const char* what)
{
	// A null list means the attribute was not given and is no error.
	if (values && !target.replace(*values, m_points.size()))
		Log::logf(Log::Error, kCategory, "Failed to give point cloud '{}' {}: {} {} for {} points", name(), what, values->size(),
			what, m_points.size());
}

template <typename T>
bool PointCloud::setAttribute(ElementAttribute<T>& target, Index i, const T& value, const char* action)
{
	// The index is checked before the attribute is touched, so a bad index cannot bring a list of
	// normals or colours into being.
	if (!checkIndex(i, action))
		return false;
	target.set(i, value, m_points.size());
	++m_modifications;
	return true;
}

// Not defaulted: the count of modifications is the cloud's own history, and starts again.
PointCloud::PointCloud(const PointCloud& other)
	: UpdatableData(other)
	, m_points(other.m_points)
	, m_normals(other.m_normals)
	, m_colors(other.m_colors)
{
}

PointCloud::~PointCloud()
{
	// The destructor body runs before the members are destroyed, so the points and attributes
	// still exist during this call.
	announceDeletion();
}

Geometry::AlignedBox PointCloud::bounds() const
{
	const AffineMap toWorld(matrixToWorld());
	return boundsOfPoints(m_points, [](const Eigen::Vector3d& p) { return p; }, &toWorld);
}

Geometry::AlignedBox PointCloud::boundsLocal() const
{
	return boundsOfPoints(m_points, [](const Eigen::Vector3d& p) { return p; });
}

std::string PointCloud::describe() const
{
	return fmt::format("Point cloud '{}' ({} points)", name(), size());
}

bool PointCloud::checkIndex(Index i, const char* action) const
{
	// With 5 points, 0 to 4 pass while −1 and 5 are logged and refused. Testing the sign here lets
	// callers cast the index to an unsigned type.
	if (i >= 0 && i < size())
		return true;
	Log::logf(Log::Error, kCategory, "Failed to {} of point cloud '{}': point index {} is out of range ({} points)", action,
		name(), i, size());
	return false;
}

Eigen::Vector3d PointCloud::point(Index i) const
{
	if (!checkIndex(i, "read a point"))
		return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
	return m_points[static_cast<std::size_t>(i)];
}

bool PointCloud::setPoint(Index i, const Eigen::Vector3d& p)
{
	if (!checkIndex(i, "set a point"))
		return false;
	if (p.hasNaN())
	{
		Log::logf(Log::Error, kCategory, "Failed to set point {} of point cloud '{}': a coordinate is NaN", i, name());
		return false;
	}
	m_points[static_cast<std::size_t>(i)] = p;
	++m_modifications;
	return true;
}

PointCloud::Index PointCloud::addPoint(const Eigen::Vector3d& p)
{
	if (p.hasNaN())
	{
		Log::logf(Log::Error, kCategory, "Failed to add a point to point cloud '{}': a coordinate is NaN", name());
		return -1;
	}
	// Room in every list first: running out of memory then leaves the cloud as it was.
	reserveMore(m_points, 1);
	// Reserving changes no length, so the three lists still match if one of these calls throws.
	m_normals.reserveElement();
	m_colors.reserveElement();
	m_points.push_back(p);
	m_normals.append();
	m_colors.append();
	++m_modifications;
	return size() - 1;
}

Eigen::Vector3d PointCloud::normal(Index i) const
{
	return m_normals.get(i, [&] { return checkIndex(i, "read a normal"); });
}

bool PointCloud::setNormal(Index i, const Eigen::Vector3d& n)
{
	return setAttribute(m_normals, i, n, "set a normal");
}

Eigen::Vector4f PointCloud::color(Index i) const
{
	return m_colors.get(i, [&] { return checkIndex(i, "read a colour"); });
}

bool PointCloud::setColor(Index i, const Eigen::Vector4f& c)
{
	return setAttribute(m_colors, i, c, "set a colour");
}

PointCloud::PointData PointCloud::takeData()
{
	PointData data{std::move(m_points), m_normals.take(), m_colors.take()};
	// A moved-from vector is valid but unspecified; make "empty" explicit.
	m_points.clear();
	// Counted as a change too, so a reader holding a copy sees that the cloud was emptied.
	++m_modifications;
	return data;
}
}
