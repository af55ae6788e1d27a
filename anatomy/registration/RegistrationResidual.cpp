#include "anatomy/registration/RegistrationResidual.h"

#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/objectpoints/ObjectPointVectors.h"
#include "anatomy/structures/AnatomicalStructure.h"

#include <cmath>
#include <vector>

namespace Kestrion::AnatomyPluginUtils
{
namespace
{
struct Sum
{
	double squared = 0.0;
	std::size_t count = 0;

	void add(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
	{
		if (a.allFinite() && b.allFinite())
		{
			squared += (a - b).squaredNorm();
			++count;
		}
	}
};

template <typename T>
void addObjects(const KeyValueStore<T>& registered, const KeyValueStore<T>& fixed, AnatomyPlugin::ContentType type,
				const AnatomicalStructure& r, const AnatomicalStructure& f, Sum& sum)
{
	for (const auto& [key, entry] : registered.entries)
	{
		if (!fixed.contains(key))
			continue;
		const std::vector<Eigen::Vector3d> a = getObjectAsVector(r, key, type);
		const std::vector<Eigen::Vector3d> b = getObjectAsVector(f, key, type);
		if (a.size() != b.size())
			continue;
		for (std::size_t i = 0; i < a.size(); ++i)
			sum.add(a[i], b[i]);
	}
}
}

std::optional<RegistrationResidual> registrationResidual(const AnatomicalStructure& registered, const AnatomicalStructure& fixed)
{
	using AnatomyPlugin::ContentType;
	Sum sum;
	for (const std::string& key : commonFiniteKeypoints(registered, fixed))
		sum.add(registered.keypoints().at(key).value(), fixed.keypoints().at(key).value());
	addObjects(registered.meshes(), fixed.meshes(), ContentType::Meshes, registered, fixed, sum);
	addObjects(registered.pointclouds(), fixed.pointclouds(), ContentType::PointClouds, registered, fixed, sum);
	addObjects(registered.graphs(), fixed.graphs(), ContentType::Graphs, registered, fixed, sum);
	addObjects(registered.splines(), fixed.splines(), ContentType::Splines, registered, fixed, sum);
	if (sum.count == 0)
		return std::nullopt;
	return RegistrationResidual{std::sqrt(sum.squared / static_cast<double>(sum.count)), sum.count};
}
}
