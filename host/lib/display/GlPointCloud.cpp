/*
 * Draws a point cloud from vertex buffers that are kept between draws and refilled when the
 * cloud's modification count or the use of colours changes. Placement and bounds come from the
 * cloud, not from this object's own matrix. The deletion signal clears the pointer to a cloud that
 * is not owned, and the other methods test that pointer before using it.
 */
#include "host/lib/display/GlPointCloud.h"

#include "host/gl/VertexArray.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlView.h"
#include "host/lib/mesh/PointCloud.h"

namespace Kestrion
{
GlPointCloud::GlPointCloud(PointCloud* cloud, bool takeOwnership)
	: m_cloud(cloud)
{
	// An owned cloud lives as long as this object, so only a borrowed one needs its deletion
	// watched.
	if (takeOwnership)
		m_owned.reset(cloud);
	else if (m_cloud)
		m_cloud->signalDeleted.connect(this, [this](const Data*) { m_cloud = nullptr; });
}

GlPointCloud::~GlPointCloud()
{
	// The connected lambda captures `this`, so it must be cut off before the members go.
	disconnectFromAllSignals();
}

Geometry::AlignedBox GlPointCloud::bounds() const
{
	return m_cloud ? m_cloud->bounds() : Geometry::AlignedBox();
}

void GlPointCloud::draw(const GlView& view)
{
	if (!visible() || !m_cloud || m_cloud->empty())
		return;
	// Uploaded again only when the cloud changed since: its edits need not be announced to be seen.
	const bool colored = m_materialMode == Color && m_cloud->hasColors();
	// The colour flag is part of the key because a change of material mode leaves the cloud's
	// modification count alone. Before the first upload `m_uploaded` is empty and differs from any
	// pair.
	const std::pair<std::uint64_t, bool> current(m_cloud->modifications(), colored);
	if (!m_vertices || m_uploaded != current)
	{
		std::vector<float> positions;
		positions.reserve(static_cast<std::size_t>(m_cloud->size()) * 3);
		for (const Eigen::Vector3d& p : m_cloud->points())
			DisplayPrograms::appendVertex(positions, p);
		if (!m_vertices)
			m_vertices = std::make_unique<GL::VertexArray>();
		if (colored)
		{
			std::vector<float> rgba;
			rgba.reserve(static_cast<std::size_t>(m_cloud->size()) * 4);
			for (const Eigen::Vector4f& c : m_cloud->colors())
				rgba.insert(rgba.end(), c.data(), c.data() + 4);
			m_vertices->setAttribute(DisplayPrograms::ColorAttribute, rgba, 4);
		}
		else // the colours of an earlier upload may be fewer than the points now
			m_vertices->disableAttribute(DisplayPrograms::ColorAttribute);
		m_vertices->setAttribute(DisplayPrograms::PositionAttribute, positions, 3);
		m_uploaded = current;
	}
	const GL::ViewState state = view.viewState();
	DisplayPrograms::DrawSettings settings;
	settings.model = m_cloud->matrixToWorld();
	settings.color = rgba();
	settings.vertexColors = colored;
	settings.flatten = m_showIn2D && view.viewKind() == GlView::SliceKind;
	DisplayPrograms::drawPoints(state, settings, *m_vertices, m_pointSize);
	const Eigen::Matrix4d toWorld = m_cloud->matrixToWorld();
	// `front()` needs at least one point, which the early return for an empty cloud guarantees.
	drawLabel(state, toWorld.block<3, 3>(0, 0) * m_cloud->points().front() + toWorld.block<3, 1>(0, 3), Eigen::Vector2d(6.0, 0.0));
}
}
