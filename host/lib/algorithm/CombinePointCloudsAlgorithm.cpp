/*
 * Merges several point clouds into one, placing their points in world coordinates. `compute`
 * settles first which attributes survive, then appends cloud after cloud to shared arrays, and
 * `takeOutput` hands the result over by moving it out. Any failure returns before the output is
 * filled.
 */
#include "host/lib/algorithm/CombinePointCloudsAlgorithm.h"

#include "host/core/Log.h"
#include "host/lib/math/WorldPlacement.h"
#include "host/lib/mesh/PointCloud.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
const char* const category = "CombinePointCloudsAlgorithm";
}

CombinePointCloudsAlgorithm::CombinePointCloudsAlgorithm(std::vector<const PointCloud*> clouds)
{
	std::copy_if(clouds.begin(), clouds.end(), std::back_inserter(m_clouds), [](const PointCloud* c) { return c != nullptr; });
}

CombinePointCloudsAlgorithm::~CombinePointCloudsAlgorithm() = default;

void CombinePointCloudsAlgorithm::compute()
{
	// Status and output are reset first, so each early return below leaves `Failed` and no result
	// of an earlier run.
	m_output = OwningDataList();
	setStatus(Failed);
	if (m_clouds.empty())
	{
		Log::log(Log::Error, category, "Failed to combine point clouds: no point cloud given");
		return;
	}
	// Normals and colours must run parallel to the points, so one cloud without them drops them
	// for the whole result.
	const bool normals = std::all_of(m_clouds.begin(), m_clouds.end(), [](const PointCloud* c) { return c->hasNormals(); });
	const bool colors = std::all_of(m_clouds.begin(), m_clouds.end(), [](const PointCloud* c) { return c->hasColors(); });
	PointCloud::PointData data;
	for (const PointCloud* cloud : m_clouds)
	{
		const WorldPlacement placement(cloud->matrixToWorld());
		if (!placement.valid())
		{
			Log::log(Log::Error, category, "Failed to combine point clouds: the matrix of '" + cloud->name() + "' cannot place it in the world");
			return;
		}
		const std::size_t first = data.points.size();
		placement.appendPoints(cloud->points(), data.points);
		// A point at infinity is kept by the cloud, but a turn or scale gives 0 · ∞ in the other
		// axes: such a point has no place in the combined cloud, which would refuse every point.
		for (std::size_t i = first; i < data.points.size(); ++i)
			if (data.points[i].hasNaN())
			{
				// `i` counts through the combined array: with 100 points already there, index 103
				// is reported as point 3 of this cloud.
				Log::logf(Log::Error, category, "Failed to combine point clouds: point {} of '{}' has no place in the world (a coordinate is NaN there)",
					i - first, cloud->name());
				return;
			}
		if (normals)
			placement.appendNormals(cloud->normals(), data.normals);
		if (colors)
			data.colors.insert(data.colors.end(), cloud->colors().begin(), cloud->colors().end());
	}
	m_output.add(std::make_unique<PointCloud>(std::move(data.points), normals ? &data.normals : nullptr, colors ? &data.colors : nullptr,
		m_clouds.front()->name()));
	setStatus(Success);
}

OwningDataList CombinePointCloudsAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
