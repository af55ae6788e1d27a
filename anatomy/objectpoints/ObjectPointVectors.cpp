#include "anatomy/objectpoints/ObjectPointVectors.h"

#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/pointsets/RandomLabelCoords.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/StoreVisitor.h"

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

/// Meshes, point clouds, graphs and splines: their points.
template <typename T>
unsigned long long appendFrom(const KeyValueStore<std::unique_ptr<T>>& store, const std::string& key,
							  std::vector<Eigen::Vector3d>& points)
{
	const T* object = objectAt(store, key);
	return object ? appendObjectPoints(*object, points) : 0;
}

unsigned long long appendFrom(const KeyValueStore<Eigen::Vector3d>& keypoints, const std::string& key,
							  std::vector<Eigen::Vector3d>& points)
{
	if (!keypoints.contains(key) || !keypoints.at(key).isValid())
		return 0;
	points.push_back(keypoints.at(key).value());
	return 1;
}

/// A sample of the labelled voxels of the set's last image.
unsigned long long appendFrom(const KeyValueStore<std::unique_ptr<SharedImageSet>>& images, const std::string& key,
							  std::vector<Eigen::Vector3d>& points)
{
	const SharedImageSet* set = objectAt(images, key);
	const SharedImage* image = set ? set->get(-1) : nullptr;
	if (!image)
		return 0;
	const std::vector<Eigen::Vector3d> sample = getRandomLabelCoords(*image, Eigen::Vector3i::Zero(), imageSampleDensity);
	points.insert(points.end(), sample.begin(), sample.end());
	return sample.size();
}

/// Planes and deformations have no points.
template <typename Store>
unsigned long long appendFrom(const Store&, const std::string&, std::vector<Eigen::Vector3d>&)
{
	return 0;
}

/// Meshes, point clouds and graphs take the points in place.
template <typename T>
void setFrom(KeyValueStore<std::unique_ptr<T>>& store, const std::string& key, const std::vector<Eigen::Vector3d>& points)
{
	if (T* object = objectAt(store, key))
		setObjectPoints(*object, points);
}

void setFrom(KeyValueStore<Eigen::Vector3d>& keypoints, const std::string& key, const std::vector<Eigen::Vector3d>& points)
{
	if (keypoints.contains(key) && points.size() == 1 && finiteObjectPoints(points))
		keypoints.at(key).set(points.front());
}

/// A spline is replaced by a new one through the points, as closed as before.
void setFrom(KeyValueStore<std::unique_ptr<Spline>>& splines, const std::string& key, const std::vector<Eigen::Vector3d>& points)
{
	const Spline* spline = objectAt(splines, key);
	// A spline would take an infinite point, which no other object does.
	if (!spline || !finiteObjectPoints(points))
		return;
	splines.at(key).set(std::make_unique<Spline>(points, spline->isClosed()));
}

/// Images, planes and deformations are not set from points.
void setFrom(KeyValueStore<std::unique_ptr<SharedImageSet>>&, const std::string&, const std::vector<Eigen::Vector3d>&)
{
}

template <typename Store>
void setFrom(Store&, const std::string&, const std::vector<Eigen::Vector3d>&)
{
}
}

unsigned long long appendObject(const AnatomicalStructure& structure, const std::string& key, AnatomyPlugin::ContentType type,
								std::vector<Eigen::Vector3d>& points)
{
	return AnatomyPlugin::visitStore(structure, type, [&](const auto& store) { return appendFrom(store, key, points); },
		[] { return 0ull; });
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
	AnatomyPlugin::visitStore(structure, type, [&](auto& store) { setFrom(store, key, points); }, [] {});
}
}
