#include "host/lib/algorithm/MeshToPointCloudAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/RandomGenerator.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.MeshToPointCloudAlgorithm";

std::vector<Eigen::Vector3d> sampleSurface(const Mesh& mesh, double count, std::uint64_t seed, const std::vector<double>& cumulativeArea)
{
	std::vector<Eigen::Vector3d> points;
	const double total = cumulativeArea.empty() ? 0.0 : cumulativeArea.back();
	if (!(total > 0.0) || count < 1.0)
		return points;
	Random::Generator generator(seed);
	const auto& vertices = mesh.vertices();
	const auto& faces = mesh.faces();
	points.reserve(static_cast<size_t>(count));
	for (size_t i = 0; i < static_cast<size_t>(count); ++i)
	{
		const double u = generator.getUniformUnit() * total;
		// upper_bound skips zero-area faces: their cumulative value equals the one before.
		auto it = std::upper_bound(cumulativeArea.begin(), cumulativeArea.end(), u);
		const size_t f = std::min(static_cast<size_t>(it - cumulativeArea.begin()), faces.size() - 1);
		const double r1 = std::sqrt(generator.getUniformUnit());
		const double r2 = generator.getUniformUnit();
		const Mesh::Face& face = faces[f];
		points.push_back((1.0 - r1) * vertices[static_cast<size_t>(face[0])] + r1 * (1.0 - r2) * vertices[static_cast<size_t>(face[1])] +
						 r1 * r2 * vertices[static_cast<size_t>(face[2])]);
	}
	return points;
}
}

MeshToPointCloudAlgorithm::MeshToPointCloudAlgorithm(const Mesh& mesh)
	: m_mesh(mesh)
{
	sampling.setAttribute("values", "Vertices, Surface");
	sampling.setType(PropertiesDetail::Enumeration);
}

MeshToPointCloudAlgorithm::~MeshToPointCloudAlgorithm() = default;

void MeshToPointCloudAlgorithm::compute()
{
	m_output = OwningDataList();
	std::vector<Eigen::Vector3d> points;
	if (sampling.value() != Surface)
		points = m_mesh.vertices();
	else
	{
		const double fraction = areaPerPoint.value();
		if (!std::isfinite(fraction) || !(fraction > 0.0))
		{
			Log::logf(Log::Error, category, "Failed to sample the mesh surface: areaPerPoint must be positive, not {}", fraction);
			setStatus(Failed);
			return;
		}
		std::vector<double> cumulativeArea;
		cumulativeArea.reserve(m_mesh.faces().size());
		double total = 0.0;
		const auto& vertices = m_mesh.vertices();
		for (const Mesh::Face& face : m_mesh.faces())
		{
			const Eigen::Vector3d& a = vertices[static_cast<size_t>(face[0])];
			total += 0.5 * (vertices[static_cast<size_t>(face[1])] - a).cross(vertices[static_cast<size_t>(face[2])] - a).norm();
			cumulativeArea.push_back(total);
		}
		const Eigen::Vector3d extent = m_mesh.boundsLocal().extent();
		const double diagonal = extent.norm();
		// A vertex at infinity makes the density or the area no finite number: the count below
		// would come out 0 or none, and the run hand out an empty cloud.
		if (!std::isfinite(total) || !extent.allFinite())
		{
			Log::logf(Log::Error, category, "Failed to sample the mesh surface: its size is not finite (area {}, diagonal {})", total, diagonal);
			setStatus(Failed);
			return;
		}
		// A count that is whole up to rounding must not gain a point. A surface with area gets one
		// at least, also where the squared diagonal of a huge mesh passes the largest double.
		const double count = total > 0.0 ? std::max(1.0, std::ceil(total / (fraction * diagonal * diagonal) * (1.0 - 1e-12))) : 0.0;
		if (!(count <= maxPoints))
		{
			Log::logf(Log::Error, category, "Failed to sample the mesh surface: areaPerPoint {} asks for more than {} points", fraction, maxPoints);
			setStatus(Failed);
			return;
		}
		points = sampleSurface(m_mesh, count, static_cast<std::uint64_t>(seed.value()), cumulativeArea);
	}
	auto cloud = std::make_unique<PointCloud>(std::move(points), nullptr, nullptr, m_mesh.name());
	cloud->setMatrixToWorld(m_mesh.matrixToWorld());
	m_output.add(std::move(cloud));
	setStatus(Success);
}

OwningDataList MeshToPointCloudAlgorithm::takeOutput()
{
	return std::move(m_output);
}
}
