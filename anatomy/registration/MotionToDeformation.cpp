#include "anatomy/registration/MotionToDeformation.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/pointsets/ObjectPoints.h"
#include "anatomy/pointsets/OnOneLine.h"
#include "anatomy/similarity/AverageScaledIso3.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "host/lib/mesh/Mesh.h"

#include <string>
#include <vector>

namespace Kestrion::AnatomicalStructureRegistrations
{
namespace
{
/// The points moved by D: the first three components of D·(p, 1) over the fourth, as a 3×N matrix.
Eigen::Matrix3Xd moved(const std::vector<Eigen::Vector3d>& points, const Eigen::Matrix4d& d)
{
	Eigen::Matrix3Xd out(3, static_cast<Eigen::Index>(points.size()));
	for (std::size_t i = 0; i < points.size(); ++i)
	{
		const Eigen::Vector4d q = d * points[i].homogeneous();
		out.col(static_cast<Eigen::Index>(i)) = q.head<3>() / q[3];
	}
	return out;
}
}

AnatomicalStructureDeformation motionToDeformation(const AnatomicalStructure& moving, const Eigen::Matrix4d& d, bool rigid)
{
	struct Moved
	{
		std::string key;
		std::vector<Eigen::Vector3d> before;
		Eigen::Matrix3Xd after;
	};
	std::vector<Moved> meshes;
	std::vector<ScaledIso3> fits;
	std::vector<ScaledIso3> lineFits;
	for (const auto& [key, entry] : moving.meshes().entries)
	{
		if (!entry.isValid() || !entry.value())
			continue;
		Moved mesh{key, {}, {}};
		AnatomyPluginUtils::appendObjectPoints(*entry.value(), mesh.before);
		mesh.after = moved(mesh.before, d);
		// A mesh without points says nothing of the motion: its fit would be the identity, and
		// would pull the mean (all that point clouds, graphs and splines move by) towards it. One
		// on a line says nothing of the turn about it, and counts only when no other mesh does.
		if (!mesh.before.empty())
		{
			ScaledIso3 fit = AnatomyPluginUtils::fitScaledIso3(AnatomyPluginUtils::asMatrix(mesh.before), mesh.after, true, true);
			if (rigid)
				fit.scale() = 1.0;
			(AnatomyPluginUtils::onOneLine(mesh.before) ? lineFits : fits).push_back(fit);
		}
		meshes.push_back(std::move(mesh));
	}
	ScaledIso3 mean = averageScaledIso3(fits.empty() ? lineFits : fits);
	if (rigid)
		mean.scale() = 1.0;

	// Every mesh moves under the mean, not under its own fit: displacements measured from its own
	// fit would leave a mesh off by how far that fit lies from the mean.
	AnatomicalStructureDeformation result;
	const ScaledIso3 meanInverse = mean.inverse();
	const Eigen::Matrix4d back = meanInverse.toMatrix();
	for (Moved& mesh : meshes)
	{
		std::vector<Eigen::Vector3d> displacements(mesh.before.size());
		for (std::size_t i = 0; i < displacements.size(); ++i)
		{
			const Eigen::Vector4d q = back * mesh.after.col(static_cast<Eigen::Index>(i)).homogeneous();
			displacements[i] = q.head<3>() / q[3] - mesh.before[i];
		}
		result.meshDeformations().emplace(mesh.key, AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::move(displacements)));
	}
	// A keypoint without a position (unset, or NaN from a key store's own clone) has nowhere to go.
	for (const auto& [key, p] : AnatomyPluginUtils::finiteKeypoints(moving))
	{
		const Eigen::Vector3d q = (d * p.homogeneous()).head<3>();
		result.keypointDeformations().emplace(key, std::make_pair(p, Eigen::Vector3d(meanInverse * q - p)));
	}
	result.linearPart() = mean;
	return result;
}
}
