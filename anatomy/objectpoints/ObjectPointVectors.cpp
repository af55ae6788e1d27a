#include "anatomy/objectpoints/ObjectPointVectors.h"

#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/pointsets/RandomLabelCoords.h"
#include "anatomy/structures/AnatomicalStructure.h"

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
constexpr double imageSampleDensity = 0.001;

/// The object stored under the key, or null when the key or its object is missing.
template <typename T>
T* objectAt(KeyValueStore<std::unique_ptr<T>>& store, const std::string& key)
{
	return store.contains(key) ? store.at(key).value().get() : nullptr;
}

template <typename T>
const T* objectAt(const KeyValueStore<std::unique_ptr<T>>& store, const std::string& key)
{
	return store.contains(key) ? store.at(key).value().get() : nullptr;
}

template <typename T>
unsigned long long appendFrom(const KeyValueStore<std::unique_ptr<T>>& store, const std::string& key,
							  std::vector<Eigen::Vector3d>& points)
{
	const T* object = objectAt(store, key);
	return object ? appendObjectPoints(*object, points) : 0;
}
}

unsigned long long appendObject(const AnatomicalStructure& structure, const std::string& key, AnatomyPlugin::ContentType type,
								std::vector<Eigen::Vector3d>& points)
{
	using AnatomyPlugin::ContentType;
	switch (type)
	{
	case ContentType::Meshes: return appendFrom(structure.meshes(), key, points);
	case ContentType::PointClouds: return appendFrom(structure.pointclouds(), key, points);
	case ContentType::Graphs: return appendFrom(structure.graphs(), key, points);
	case ContentType::Splines: return appendFrom(structure.splines(), key, points);
	case ContentType::Keypoints:
		if (!structure.keypoints().contains(key) || !structure.keypoints().at(key).isValid())
			return 0;
		points.push_back(structure.keypoints().at(key).value());
		return 1;
	case ContentType::Images:
	{
		const SharedImageSet* set = objectAt(structure.images(), key);
		const SharedImage* image = set ? set->get(-1) : nullptr;
		if (!image)
			return 0;
		const std::vector<Eigen::Vector3d> sample = getRandomLabelCoords(*image, Eigen::Vector3i::Zero(), imageSampleDensity);
		points.insert(points.end(), sample.begin(), sample.end());
		return sample.size();
	}
	default: return 0;
	}
}

std::vector<Eigen::Vector3d> getObjectAsVector(const AnatomicalStructure& structure, const std::string& key,
											   AnatomyPlugin::ContentType type)
{
	std::vector<Eigen::Vector3d> points;
	appendObject(structure, key, type, points);
	return points;
}

void setObjectFromVector(AnatomicalStructure& structure, const std::string& key, AnatomyPlugin::ContentType type,
						 const std::vector<Eigen::Vector3d>& points)
{
	using AnatomyPlugin::ContentType;
	switch (type)
	{
	case ContentType::Meshes:
		if (Mesh* mesh = objectAt(structure.meshes(), key))
			setObjectPoints(*mesh, points);
		return;
	case ContentType::PointClouds:
		if (PointCloud* cloud = objectAt(structure.pointclouds(), key))
			setObjectPoints(*cloud, points);
		return;
	case ContentType::Graphs:
		if (Graph* graph = objectAt(structure.graphs(), key))
			setObjectPoints(*graph, points);
		return;
	case ContentType::Keypoints:
		if (structure.keypoints().contains(key) && points.size() == 1)
			structure.keypoints().at(key).set(points.front());
		return;
	case ContentType::Splines:
		if (const Spline* spline = objectAt(structure.splines(), key))
		{
			auto replacement = std::make_unique<Spline>(points, spline->isClosed());
			// The spline refuses a list with a NaN point (and says so): keep the old one then.
			if (replacement->getPoints().size() == points.size())
				structure.splines().at(key).set(std::move(replacement));
		}
		return;
	default: return;
	}
}
}
