/*
 * Decides which objects of a structure feed the ICP and turns each into world points. The key
 * collection walks the graph, point-cloud and mesh stores into one map, whose content type then
 * tells the point lookup how to read the object. Graphs and point clouds give their own points,
 * while meshes are split into connected components that are sampled one by one. No state is kept
 * between calls.
 */
#include "anatomy/registration/icp/ICPPointSets.h"

#include "anatomy/objectpoints/ObjectPointVectors.h"
#include "anatomy/pointsets/RandomIndices.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/RandomGenerator.h"
#include "host/lib/mesh/AffineMap.h"
#include "host/lib/mesh/ConnectedComponents.h"
#include "host/lib/algorithm/MeshToPointCloudAlgorithm.h"
#include "host/lib/mesh/PointCloud.h"

#include <algorithm>
#include <cmath>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
namespace
{
using AnatomyPlugin::ContentType;

template <class Store>
void collect(const Store& store, ContentType type, bool onlyFirst, std::map<std::string, ContentType>& keys)
{
	for (const auto& entry : store.entries)
	{
		// Keys found in an earlier store count too, so a structure with one graph never reaches
		// its meshes here.
		if (onlyFirst && !keys.empty())
			return;
		// emplace leaves an existing key alone, so the type stored first stays.
		keys.emplace(entry.first, type);
	}
}

// One failing component empties the whole set, dropping points already gathered from earlier
// components; the ICP then skips that set with a warning.
std::vector<Eigen::Vector3d> meshPoints(const Mesh& mesh)
{
	using MeshProcessing::ConnectedComponents;
	const ConnectedComponents::Labelling labelling = ConnectedComponents::labelConnectedComponents(mesh);
	// The split reuses this labelling because vertexCounts[c] below must describe components[c].
	const auto components = ConnectedComponents::splitConnectedComponents(mesh, {}, labelling);
	Random::Generator generator(10101);
	std::vector<Eigen::Vector3d> points;
	for (size_t c = 0; c < components.size(); ++c)
	{
		const Mesh& component = *components[c];
		// A vertex that is not finite leaves the component no area to sample: the sampling would
		// give no surface points, and the set only a few vertices, as if that were the surface.
		const auto& vertices = component.vertices();
		if (!std::all_of(vertices.begin(), vertices.end(), [](const Eigen::Vector3d& v) { return v.allFinite(); }))
			return {};
		MeshToPointCloudAlgorithm sampling(component);
		sampling.sampling = MeshToPointCloudAlgorithm::Surface;
		sampling.areaPerPoint = 0.0005;
		sampling.compute();
		std::unique_ptr<PointCloud> cloud = sampling.takeOutput().extractFirst<PointCloud>();
		if (!cloud)
			return {};
		// The cloud holds local coordinates: place them in the world like the vertices below.
		const AffineMap cloudToWorld(cloud->matrixToWorld());
		for (const Eigen::Vector3d& p : cloud->takeData().points)
			points.push_back(cloudToWorld(p));

		// A few vertices keep small or thin components represented where sampling finds little.
		const double size = static_cast<double>(labelling.vertexCounts[c]);
		// Rounded up with a floor of one: 250 vertices give 2.5, so 3 are drawn, and 40 give 1.
		const int k = static_cast<int>(std::ceil(std::max(1.0, 0.01 * size)));
		const AffineMap toWorld(component.matrixToWorld());
		for (int index : AnatomyPluginUtils::getRandomIndices(static_cast<int>(component.numberOfVertices()), k, generator))
			points.push_back(toWorld(component.vertices()[static_cast<size_t>(index)]));
	}
	return points;
}
}

std::map<std::string, ContentType> collectPointSetKeys(const AnatomicalStructure& structure, bool onlyFirst)
{
	std::map<std::string, ContentType> keys;
	// The order of these calls sets precedence: a key held by both a graph and a mesh is used as a
	// graph.
	collect(structure.graphs(), ContentType::Graphs, onlyFirst, keys);
	collect(structure.pointclouds(), ContentType::PointClouds, onlyFirst, keys);
	collect(structure.meshes(), ContentType::Meshes, onlyFirst, keys);
	return keys;
}

std::vector<Eigen::Vector3d> pointSetPoints(const AnatomicalStructure& structure, const std::string& key, ContentType type)
{
	// Non-finite points pass through here; ICP::computeRegistration removes them afterwards.
	if (type != ContentType::Meshes)
		return AnatomyPluginUtils::getObjectAsVector(structure, key, type);
	if (!structure.meshes().contains(key) || !structure.meshes().at(key).value())
		return {};
	return meshPoints(*structure.meshes().at(key).value());
}
}
