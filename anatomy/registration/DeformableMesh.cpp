/*
 * Runs the host's mesh registration once per mesh key on a working copy and turns each outcome
 * into a similarity plus vertex displacements. Vertices are recorded in world coordinates before
 * the first guess is applied and again after the run, so the result covers both movements. A cloud
 * of the moving keypoints travels with each run, and its positions are summed for a mean at the
 * end. Structures can disappear while the host runs, so deletion is checked before they are read
 * again. One host failure makes the whole result empty, though the remaining keys are still tried.
 */
#include "anatomy/registration/DeformableMesh.h"

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/objectpoints/CommonEntries.h"
#include "anatomy/pointsets/FitScaledIso3.h"
#include "anatomy/registration/SettingsOutOfRange.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/StructureDeletionWatch.h"
#include "host/core/Log.h"
#include "host/core/SignalConnection.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include <Eigen/Geometry>

#include <cmath>
#include <locale>
#include <sstream>

namespace Kestrion::AnatomicalStructureRegistrations
{
namespace
{
// Accepts null, so callers can pass stored pointers unchecked.
bool qualifies(const Mesh* mesh)
{
	return mesh && mesh->isWatertight(false) && mesh->numberOfVertices() > 4;
}

// Keeps the vertex order, so the same index in two results from one mesh means the same vertex.
// The fourth coordinate is dropped undivided, which presumes an affine matrix.
std::vector<Eigen::Vector3d> worldVertices(const Mesh& mesh)
{
	const Eigen::Matrix4d toWorld = mesh.matrixToWorld();
	std::vector<Eigen::Vector3d> world;
	world.reserve(mesh.vertices().size());
	for (const Eigen::Vector3d& v : mesh.vertices())
		world.push_back((toWorld * v.homogeneous()).head<3>());
	return world;
}

double largestSide(const Mesh& mesh)
{
	return mesh.boundsLocal().extent().maxCoeff();
}

// The classic locale keeps the decimal point and omits digit grouping whatever the global locale
// is.
std::string numberText(double value)
{
	std::ostringstream out;
	out.imbue(std::locale::classic());
	out << value;
	return out.str();
}
}

DeformableMesh::DeformableMesh()
	: p_spacingMultiplier("spacingMultiplier", 1.0, this)
	, p_memoryLimitMB("memoryLimitMB", 300, this)
	, p_distCutoff("distCutoff", std::nullopt, this)
	, p_initMode("initMode", VolumeBasedMeshRegistrationAlgorithm::SimilarityInitialization, this)
{
	// The host's own parameter brings its value names and default along.
	{
		VolumeBasedMeshRegistrationAlgorithm host;
		p_initMode = std::move(host.p_initializationMode);
	}
	p_initMode = VolumeBasedMeshRegistrationAlgorithm::SimilarityInitialization;
	// The flags leave out the lower bound and include the upper one: zero would give a grid
	// spacing of zero.
	p_spacingMultiplier.setRange({0.0, maxSpacingMultiplier, true, false});
	p_memoryLimitMB.setRange(ParameterRange<unsigned long long>::closed(1, VolumeBasedMeshRegistrationAlgorithm::maxMemoryLimitMB));
	p_distCutoff.setRange(ParameterRange<double>::greaterThan(0.0));
	p_spacingMultiplier.setDescription("Factor on the grid spacing, which is a hundredth of the meshes' largest side");
	p_memoryLimitMB.setDescription("Most memory the registration grid may take, in MB");
	p_distCutoff.setDescription("Distance in mm beyond which the fixed surface no longer pulls a vertex; no value: ten times the "
								"grid spacing");
	p_initMode.setDescription("Linear alignment of the moving mesh before it deforms");
}

// Each parameter is copied with `this` as its owner, so the settings of the copy belong to the
// copy and not to `other`.
DeformableMesh::DeformableMesh(const DeformableMesh& other)
	: AnatomicalStructureRegistration(other)
	, p_spacingMultiplier(other.p_spacingMultiplier, this)
	, p_memoryLimitMB(other.p_memoryLimitMB, this)
	, p_distCutoff(other.p_distCutoff, this)
	, p_initMode(other.p_initMode, this)
{
}

// Moving is copying: the parameters are tied to their owner, and the source keeps its values.
DeformableMesh::DeformableMesh(DeformableMesh&& other)
	: DeformableMesh(static_cast<const DeformableMesh&>(other))
{
}

DeformableMesh& DeformableMesh::operator=(const DeformableMesh& other)
{
	AnatomicalStructureRegistration::operator=(other);
	p_spacingMultiplier = other.p_spacingMultiplier;
	p_memoryLimitMB = other.p_memoryLimitMB;
	p_distCutoff = other.p_distCutoff;
	p_initMode = other.p_initMode;
	return *this;
}

DeformableMesh& DeformableMesh::operator=(DeformableMesh&& other)
{
	return *this = static_cast<const DeformableMesh&>(other);
}

DeformableMesh::~DeformableMesh() = default;

AnatomicalStructureRegistration::RegistrationType DeformableMesh::registrationType() const
{
	return Deformable;
}

bool DeformableMesh::canRegister(const StructurePair& structures) const
{
	const auto& [fixed, moving, rigid, initial] = structures;
	// One qualifying key is enough. The other keys may hold unsuitable meshes, so
	// `computeRegistration` has to look at each key again.
	for (const auto& [key, entry] : fixed.meshes().entries)
		if (moving.meshes().contains(key) && qualifies(entry.value().get()) && qualifies(moving.meshes().at(key).value().get()))
			return true;
	return false;
}

std::optional<AnatomicalStructureDeformation> DeformableMesh::computeRegistration(const StructurePair& structures) const
{
	const auto& [fixed, moving, rigid, initial] = structures;
	if (!canRegister(structures))
		return std::nullopt;
	// Checked before the first host run, so a bad setting is reported by name instead of surfacing
	// as a host failure.
	if (const std::string refused = AnatomyPluginUtils::settingsOutOfRange(*this); !refused.empty())
	{
		Log::log(Log::Error, "", "Failed to register deformably: settings outside their range: " + refused);
		return std::nullopt;
	}
	AnatomicalStructureDeformation result(ScaledIso3(Eigen::Vector3d(moving.matrixToWorld().block<3, 1>(0, 3))));
	if (moving.meshes().empty())
	{
		Log::log(Log::Detail, "", "Moving meshes empty");
		return std::nullopt;
	}

	std::vector<std::string> keypointKeys;
	std::vector<Eigen::Vector3d> keypoints;
	// A keypoint without a position (made, never set) has nowhere to be carried from, and the
	// host refuses a cloud that holds one: every other keypoint would be lost with it.
	for (const auto& [key, position] : AnatomyPluginUtils::finiteKeypoints(moving))
	{
		keypointKeys.push_back(key);
		keypoints.push_back(position);
	}
	// Runs parallel to `keypoints` and `keypointKeys`: element i adds up where the successful runs
	// carried keypoint i.
	std::vector<Eigen::Vector3d> sums(keypoints.size(), Eigen::Vector3d::Zero());
	int successes = 0;
	bool hostFailed = false;

	// The host's progress reports let receivers delete either structure or take meshes out of
	// them: the keys are walked from a list, and nothing of a structure is read once it went.
	const StructureDeletionWatch structuresWatch(fixed, moving);
	for (const std::string& key : moving.meshes().keys())
	{
		// An earlier run in this loop may have let a receiver remove the key, and `at` below needs
		// it to be present.
		if (!moving.meshes().contains(key))
			continue;
		const Mesh* movingMesh = moving.meshes().at(key).value().get();
		if (!fixed.meshes().contains(key))
		{
			Log::log(Log::Detail, "", "Skipping mesh with key " + key + " because it is not in fixed image");
			continue;
		}
		const Mesh* fixedMesh = fixed.meshes().at(key).value().get();
		if (!fixedMesh || !fixedMesh->isWatertight(false))
		{
			Log::log(Log::Detail, "", "Skipping mesh with key " + key + " because fixed mesh is not manifold");
			continue;
		}
		if (!movingMesh)
			continue;
		// With largest sides of 200 and 150 and a multiplier of 1 the spacing is 2; without a set
		// cutoff the host then gets 20.
		const double spacing = p_spacingMultiplier.value() * std::max(largestSide(*fixedMesh), largestSide(*movingMesh)) / 100.0;
		Log::log(Log::Detail, "", "Deformable registration of " + fixed.identifier() + " with mesh " + key + " with spacing " + numberText(spacing));

		Mesh working(*movingMesh);
		// Must be taken before the first guess moves `working`. Otherwise the fitted similarity
		// would lack that part of the motion.
		const std::vector<Eigen::Vector3d> before = worldVertices(working);
		Eigen::Vector3d beforeCenter = Eigen::Vector3d::Zero();
		for (const Eigen::Vector3d& v : before)
			beforeCenter += v;
		// The lower limit of 1 avoids a division by zero for a mesh without vertices.
		beforeCenter /= static_cast<double>(std::max<std::size_t>(1, before.size()));

		// A fresh copy per mesh: each run starts from the original keypoints, and `keypoints`
		// stays unchanged as the reference for the displacements.
		std::vector<Eigen::Vector3d> points = keypoints;
		if (initial)
		{
			// Moving the copy's frame puts every vertex where the first guess takes it in world
			// coordinates without inverting that frame; one that cannot be inverted is the
			// host's to refuse, with its reason.
			const Eigen::Matrix4d start = initial->linearPart().toMatrix();
			working.setMatrixToWorld(start * working.matrixToWorld());
			for (Eigen::Vector3d& p : points)
				p = (start * p.homogeneous()).head<3>();
		}
		PointCloud cloud(points, nullptr, nullptr, "");

		VolumeBasedMeshRegistrationAlgorithm host;
		host.pointCloud = &cloud;
		host.p_memoryLimitMB = std::optional<std::uint64_t>(p_memoryLimitMB.value());
		host.p_spacing = spacing;
		host.p_distanceCutoff = p_distCutoff.value() ? *p_distCutoff.value() : 10.0 * spacing;
		host.p_symmetric = true;
		host.p_initializationMode = p_initMode.value();
		host.setFixed(fixedMesh);
		host.setMoving(&working);
		host.setProgress(progress());
		if (host.initialize() != Algorithm::Success)
		{
			// The host knows only the spacing: a grid it cannot count, or a spacing that became
			// zero, comes from this setting, which the user must learn to change.
			const bool tooFine = !(spacing > 0.0) || !std::isfinite(host.gridSpacing());
			Log::log(Log::Error, "", "Deformable registration init failed for key " + key +
				(tooFine ? ": spacingMultiplier = " + numberText(p_spacingMultiplier.value()) + " gives a grid spacing of " +
						numberText(spacing) + " mm, too fine for the registration; raise spacingMultiplier"
						 : std::string()));
			hostFailed = true;
			continue;
		}
		// The host registers a copy: only this tells that the stored mesh went meanwhile.
		bool movingMeshDeleted = false;
		const std::shared_ptr<SignalConnection> movingMeshWatch =
			movingMesh->signalDeleted.connect([&movingMeshDeleted](const Data*) { movingMeshDeleted = true; });
		host.compute();
		// The handler writes to a local variable, so the connection must end before that variable
		// goes out of scope.
		movingMeshWatch->disconnect();
		// This check comes first because the next iteration and the error paths continue with data
		// of both structures.
		if (structuresWatch.deleted())
		{
			Log::log(Log::Error, "", "Failed to register deformably: a structure was deleted during the registration");
			return std::nullopt;
		}
		// A cancel is no failure: the caller stops at it.
		if (host.canceled())
			return std::nullopt;
		if (host.status() != Algorithm::Success || movingMeshDeleted)
		{
			Log::log(Log::Error, "", "Deformable registration failed for key " + key +
										 (movingMeshDeleted ? ": the moving mesh was deleted during the registration" : ""));
			hostFailed = true;
			continue;
		}

		const std::vector<Eigen::Vector3d> after = worldVertices(working);
		// Both views read the vectors in place as 3×N matrices, one column per vertex. `front()`
		// requires at least one vertex.
		const Eigen::Map<const Eigen::Matrix3Xd> from(before.front().data(), 3, Eigen::Index(before.size()));
		const Eigen::Map<const Eigen::Matrix3Xd> to(after.front().data(), 3, Eigen::Index(after.size()));
		ScaledIso3 similarity = AnatomyPluginUtils::fitScaledIso3View(from, to, true, true);
		// Recentring precedes the scale reset so that, for a rigid pair, the scale is dropped
		// about the mean of the original vertices.
		similarity.recenter(beforeCenter);
		if (rigid)
			similarity.scale() = 1.0;
		// Inverted only after a possible scale reset, so the displacements take up whatever the
		// similarity no longer expresses. For a pure scaling by 2 about the origin, a vertex going
		// from x = 1 to 2.2 comes back to 1.1 and keeps a displacement of 0.1; with the scale
		// reset to 1 it would be 1.2.
		const Eigen::Matrix4d undo = similarity.toMatrix().inverse();
		std::vector<Eigen::Vector3d> displacements(before.size());
		for (std::size_t i = 0; i < before.size(); ++i)
		{
			const Eigen::Vector4d back = undo * after[i].homogeneous();
			displacements[i] = back.head<3>() / back.w() - before[i];
		}
		result.meshDeformations().emplace(key, AnatomicalStructurePointwiseDeformation(similarity, std::move(displacements)));

		const Eigen::Matrix4d cloudToWorld = cloud.matrixToWorld();
		// The cloud's own matrix is applied because the sums are in world coordinates. The second
		// limit guards against a cloud holding fewer points than there are keypoints.
		for (std::size_t i = 0; i < sums.size() && i < static_cast<std::size_t>(cloud.size()); ++i)
			sums[i] += (cloudToWorld * cloud.point(static_cast<PointCloud::Index>(i)).homogeneous()).head<3>();
		++successes;
	}

	if (successes == 0)
	{
		Log::log(Log::Detail, "", "No successful deformable registrations");
		return std::nullopt;
	}
	// A mesh the host failed on would follow the others' similarity only: not what was asked.
	if (hostFailed || result.meshDeformations().empty())
		return std::nullopt;
	// A keypoint at x = 10 carried to 12 by one mesh and 14 by another has the sum 26, the mean 13
	// and the displacement 3. `successes` is not zero here, as that case has returned above.
	for (std::size_t i = 0; i < keypoints.size(); ++i)
		result.keypointDeformations().emplace(keypointKeys[i], std::make_pair(keypoints[i], Eigen::Vector3d(sums[i] / successes - keypoints[i])));
	// Comes last, when the mesh and keypoint entries are all in the result.
	result.factorOutCommonLinearPart(false);
	return result;
}
}
