#include "host/lib/mesh/PointCloud.h"

#include "host/core/Log.h"
#include "host/lib/mesh/AffineMap.h"

#include <limits>

namespace Kestrion
{
namespace
{
const char* const kCategory = "Lib.PointCloud";
}

PointCloud::PointCloud(const std::string& name)
{
	setName(name);
}

PointCloud::PointCloud(std::vector<Eigen::Vector3d> points, const std::vector<Eigen::Vector3d>* normals,
					   const std::vector<Eigen::Vector4f>* colors, const std::string& name)
{
	setName(name);
	for (std::size_t i = 0; i < points.size(); ++i)
		if (points[i].hasNaN())
		{
			Log::logf(Log::Error, kCategory, "Failed to create point cloud '{}': point {} has a NaN coordinate", name, i);
			return;
		}
	m_points = std::move(points);
	if (normals)
	{
		if (normals->size() == m_points.size())
		{
			m_normals = *normals;
			m_hasNormals = true;
		}
		else
			Log::logf(Log::Error, kCategory, "Failed to give point cloud '{}' normals: {} normals for {} points", name,
				normals->size(), m_points.size());
	}
	if (colors)
	{
		if (colors->size() == m_points.size())
		{
			m_colors = *colors;
			m_hasColors = true;
		}
		else
			Log::logf(Log::Error, kCategory, "Failed to give point cloud '{}' colours: {} colours for {} points", name,
				colors->size(), m_points.size());
	}
}

PointCloud::PointCloud(const PointCloud& other)
	: Data(other)
	, m_points(other.m_points)
	, m_normals(other.m_normals)
	, m_colors(other.m_colors)
	, m_hasNormals(other.m_hasNormals)
	, m_hasColors(other.m_hasColors)
{
}

PointCloud::~PointCloud()
{
	announceDeletion();
}

std::unique_ptr<PointCloud> PointCloud::clone() const
{
	return std::make_unique<PointCloud>(*this);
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
	m_points.push_back(p);
	if (m_hasNormals)
		m_normals.push_back(Eigen::Vector3d::Zero());
	if (m_hasColors)
		m_colors.push_back(Eigen::Vector4f::Zero());
	++m_modifications;
	return size() - 1;
}

Eigen::Vector3d PointCloud::normal(Index i) const
{
	if (!m_hasNormals || !checkIndex(i, "read a normal"))
		return Eigen::Vector3d::Zero();
	return m_normals[static_cast<std::size_t>(i)];
}

bool PointCloud::setNormal(Index i, const Eigen::Vector3d& n)
{
	if (!checkIndex(i, "set a normal"))
		return false;
	if (!m_hasNormals)
	{
		m_normals.assign(m_points.size(), Eigen::Vector3d::Zero());
		m_hasNormals = true;
	}
	m_normals[static_cast<std::size_t>(i)] = n;
	++m_modifications;
	return true;
}

Eigen::Vector4f PointCloud::color(Index i) const
{
	if (!m_hasColors || !checkIndex(i, "read a colour"))
		return Eigen::Vector4f::Zero();
	return m_colors[static_cast<std::size_t>(i)];
}

bool PointCloud::setColor(Index i, const Eigen::Vector4f& c)
{
	if (!checkIndex(i, "set a colour"))
		return false;
	if (!m_hasColors)
	{
		m_colors.assign(m_points.size(), Eigen::Vector4f::Zero());
		m_hasColors = true;
	}
	m_colors[static_cast<std::size_t>(i)] = c;
	++m_modifications;
	return true;
}

PointCloud::PointData PointCloud::takeData()
{
	PointData data{std::move(m_points), std::move(m_normals), std::move(m_colors)};
	// A moved-from vector is valid but unspecified; make "empty" explicit.
	m_points.clear();
	m_normals.clear();
	m_colors.clear();
	m_hasNormals = m_hasColors = false;
	++m_modifications;
	return data;
}

void PointCloud::beginUpdate()
{
	++m_updateDepth;
}

void PointCloud::endUpdate()
{
	if (m_updateDepth <= 0)
	{
		Log::logf(Log::Error, kCategory, "Failed to end an update of point cloud '{}': no update is open", name());
		return;
	}
	if (--m_updateDepth == 0)
		signalChanged.emitSignal();
}
}
