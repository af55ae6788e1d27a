#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/io/ASCKestrionFileUtils.h"
#include "anatomy/io/UsableGeometry.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/DependentKeypointStore.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/mesh/Spline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace Kestrion::ASCKestrionFileUtils
{
namespace
{
const char* const kDeformationPrefix = "deformation_";
const char* const kMeshDeformationPrefix = "mesh_deformation_";
/// Set by writers that store face labels as the meshes hold them. Older writers kept them in the
/// red of the half-edge colours, where older files still have them.
const char* const kFaceLabelsAsStored = "FaceLabelsAsStored";
/// Marks the block of a deformation entry without a value: older readers take the block as it
/// always was, this one leaves the entry empty.
const char* const kEmptyDeformation = "Empty";

/// The collection's display options: the first component of exactly that type.
const ASCDisplayOptions* displayOptionsOf(const AnatomicalStructureCollection& collection)
{
	for (const DataComponentBase* component : collection.components().all())
		if (typeid(*component) == typeid(ASCDisplayOptions))
			return static_cast<const ASCDisplayOptions*>(component);
	return nullptr;
}

/// A face label from the red of a half-edge colour: red × 255 rounded, within [0, 255] (a NaN,
/// negative or overbright red would otherwise make the conversion undefined).
unsigned labelFromRed(float red)
{
	const double clamped = std::isnan(red) ? 0.0 : std::clamp(static_cast<double>(red), 0.0, 1.0);
	return static_cast<unsigned>(std::lround(clamped * 255.0));
}

/// Face labels from the red of each face's first half-edge colour, as older files kept them.
void labelsFromHalfedgeColors(Mesh& mesh)
{
	if (!mesh.hasHalfedgeColors())
		return;
	for (Mesh::Index face = 0; face < mesh.numberOfFaces(); ++face)
	{
		const Mesh::Index vertex = mesh.faceVertices(face)[0];
		mesh.setFaceLabel(face, labelFromRed(mesh.halfedgeColor(vertex, face)[0]), true);
	}
	mesh.signalChanged.emitSignal();
}

void saveDeformation(const std::string& key, const KeyValueStore<AnatomicalStructureDeformation>::Entry& entry, Properties& block)
{
	Properties* deformation = block.subProperties(kDeformationPrefix + key, true);
	saveScaledIso3(entry.value().linearPart(), *deformation);
	for (const auto& [meshKey, pointwise] : entry.value().meshDeformations())
	{
		Properties* mesh = deformation->subProperties(kMeshDeformationPrefix + meshKey, true);
		saveScaledIso3(pointwise.linearPart(), *mesh);
		if (pointwise.nonlinearPart())
			mesh->setParam("nonlinear", *pointwise.nonlinearPart());
	}
	Properties* attributes = deformation->subProperties("attributes", true);
	*attributes = entry.attributes();
	attributes->setName("attributes");
	if (!entry.isValid())
		deformation->setParam(kEmptyDeformation, true);
}

/// Why a deformation cannot be applied: a part of it that is not finite.
std::string deformationProblem(const AnatomicalStructureDeformation& deformation)
{
	const auto finite = [](const ScaledIso3& t) {
		return std::isfinite(t.scale()) && t.translation().allFinite() && t.orthogonal().allFinite() && (!t.center() || t.center()->allFinite());
	};
	if (!finite(deformation.linearPart()))
		return "its transform is not finite";
	for (const auto& [meshKey, pointwise] : deformation.meshDeformations())
	{
		if (!finite(pointwise.linearPart()))
			return fmt::format("the transform of its mesh \"{}\" is not finite", meshKey);
		if (pointwise.nonlinearPart())
			if (std::string why = UsableGeometry::pointsProblem(*pointwise.nonlinearPart(), "displacement"); !why.empty())
				return fmt::format("its mesh \"{}\": {}", meshKey, why);
	}
	return {};
}

void loadDeformations(AnatomicalStructure& structure, const Properties& block, const std::string& owner)
{
	const std::string prefix = kDeformationPrefix;
	const std::string meshPrefix = kMeshDeformationPrefix;
	for (const auto& [name, group] : block.propertyMap())
	{
		if (name.compare(0, prefix.size(), prefix) != 0)
			continue;
		const Properties& saved = *group.front();
		AnatomicalStructureDeformation deformation(ScaledIso3::identity());
		loadScaledIso3(deformation.linearPart(), saved);
		for (const auto& [meshName, meshGroup] : saved.propertyMap())
		{
			if (meshName.compare(0, meshPrefix.size(), meshPrefix) != 0)
				continue;
			const Properties& mesh = *meshGroup.front();
			ScaledIso3 linear = ScaledIso3::identity();
			loadScaledIso3(linear, mesh);
			auto [it, inserted] = deformation.meshDeformations().emplace(meshName.substr(meshPrefix.size()),
				AnatomicalStructurePointwiseDeformation(linear));
			std::vector<Eigen::Vector3d> displacements;
			if (inserted && mesh.param("nonlinear", displacements))
				it->second.nonlinearPart() = std::move(displacements);
		}
		const std::string key = name.substr(prefix.size());
		if (saved.optionalParam<bool>(kEmptyDeformation).value_or(false))
		{
			structure.deformations()[key];
			continue;
		}
		if (const std::string problem = deformationProblem(deformation); !problem.empty())
		{
			Log::logf(Log::Error, fileUtilsLogCategory, "Failed to load the deformation \"{}\" of structure \"{}\": {}", key, owner, problem);
			continue;
		}
		auto& entry = structure.deformations()[key];
		// The attributes come first: "synchronization" among them decides how the value is taken.
		if (const Properties* attributes = saved.subProperties("attributes"))
		{
			const std::string ownName = entry.attributes().name();
			entry.attributes() = *attributes;
			entry.attributes().setName(ownName);
		}
		entry.exchange(std::move(deformation));
	}
}
}

void saveAnatomicalStructure(DataList& list, const AnatomicalStructure& structure, Properties* block,
	const AnatomicalStructureCollection& collection)
{
	Properties* keypoints = block->addSubProperties("keypoints");
	Properties* planes = block->addSubProperties("planes");
	Properties* splines = block->addSubProperties("splines");
	Properties* images = block->addSubProperties("images");
	Properties* meshes = block->addSubProperties("meshes");
	Properties* pointclouds = block->addSubProperties("pointclouds");
	Properties* graphs = block->addSubProperties("graphs");
	block->setParam("serializationID", structure.serializationID());
	structure.configuration(block);

	saveValueStore(structure.keypoints(), *keypoints);
	saveValueStore(structure.planes(), *planes);
	saveSplineStore(structure.splines(), *splines);
	saveDataStore(structure.images(), list, *images);
	saveDataStore(structure.meshes(), list, *meshes, colorDeprecationHook(displayOptionsOf(collection), structure));
	// Only where an older reader's rule would change something: files without half-edge colours
	// stay as they were.
	const auto& meshEntries = structure.meshes().entries;
	if (std::any_of(meshEntries.begin(), meshEntries.end(), [](const auto& e) { return e.second.value() && e.second.value()->hasHalfedgeColors(); }))
		meshes->setParam(kFaceLabelsAsStored, true);
	saveDataStore(structure.pointclouds(), list, *pointclouds);
	saveDataStore(structure.graphs(), list, *graphs);

	block->setParam("Matrix", structure.matrixToWorld());
	for (const auto& [key, entry] : structure.deformations().entries)
		saveDeformation(key, entry, *block);
}

namespace
{
/// The first valued entry of a keypoint or plane store with an infinite coordinate.
template <typename T>
std::string valueProblem(const KeyValueStore<T>& store, const char* what)
{
	for (const auto& [key, entry] : store.entries)
		if (entry.isValid() && entry.value().array().isInf().any())
			return fmt::format("the {} \"{}\" has a coordinate that is not finite", what, key);
	return {};
}

template <typename T>
std::string objectProblem(const KeyValueStore<std::unique_ptr<T>>& store, const char* what)
{
	for (const auto& [key, entry] : store.entries)
		if (entry.value())
			if (const std::string why = UsableGeometry::problem(*entry.value()); !why.empty())
				return fmt::format("the {} \"{}\": {}", what, key, why);
	return {};
}
}

std::string unreadableContent(const AnatomicalStructure& structure)
{
	std::string why = UsableGeometry::matrixProblem(structure.matrixToWorld());
	if (why.empty())
		why = valueProblem(structure.keypoints(), "keypoint");
	if (why.empty())
		why = valueProblem(structure.planes(), "plane");
	for (const auto& [key, entry] : structure.splines().entries)
		if (why.empty() && entry.value())
			if (const std::string problem = UsableGeometry::pointsProblem(entry.value()->getPoints(), "point"); !problem.empty())
				why = fmt::format("the spline \"{}\": {}", key, problem);
	if (why.empty())
		why = objectProblem(structure.images(), "image set");
	if (why.empty())
		why = objectProblem(structure.meshes(), "mesh");
	if (why.empty())
		why = objectProblem(structure.pointclouds(), "point cloud");
	if (why.empty())
		why = objectProblem(structure.graphs(), "graph");
	for (const auto& [key, entry] : structure.deformations().entries)
		if (why.empty())
			if (const std::string problem = deformationProblem(entry.value()); !problem.empty())
				why = fmt::format("the deformation \"{}\": {}", key, problem);
	return why;
}

bool loadSingleAnatomicalStructure(OwningDataList& list, AnatomicalStructure* structure, const Properties* block,
	const std::string& name, bool requireKeypoints)
{
	if (!block || !structure)
	{
		Log::logf(Log::Error, structureBlockLogCategory, "Failed loading anatomical structure {}", name);
		return false;
	}
	std::string serializationID;
	block->param("serializationID", serializationID);
	if (!serializationID.empty() && serializationID != structure->serializationID())
		Log::logf(Log::Warning, structureBlockLogCategory, "Type of structure does not match expected type! expected:{} found:{}", structure->serializationID(),
			serializationID);

	const Properties* keypoints = block->subProperties("keypoints");
	const Properties* planes = block->subProperties("planes");
	const Properties* splines = block->subProperties("splines");
	const Properties* images = block->subProperties("images");
	const Properties* meshes = block->subProperties("meshes");
	const Properties* pointclouds = block->subProperties("pointclouds");
	const Properties* graphs = block->subProperties("graphs");
	structure->configure(block);
	// Messages name the structure as people know it, once its configuration gave it a name.
	std::string owner = name;
	if (!block->param("Identifier", owner) || owner.empty())
		owner = structure->identifier().empty() ? name : structure->identifier();
	// Refused before any store is read: every local value derives from it.
	Eigen::Matrix4d matrix;
	const bool hasMatrix = block->param("Matrix", matrix);
	if (const std::string problem = hasMatrix ? UsableGeometry::matrixProblem(matrix) : std::string(); !problem.empty())
	{
		Log::logf(Log::Error, fileUtilsLogCategory, "Failed loading anatomical structure {}: {}", owner, problem);
		return false;
	}

	if (keypoints)
		loadValueStore(structure->keypoints(), *keypoints, owner);
	else if (requireKeypoints)
	{
		Log::logf(Log::Error, structureBlockLogCategory, "Failed loading anatomical structure {}, no keypoints provided", name);
		return false;
	}
	// A store that cannot be read keeps what it loaded; the structure goes on with the next.
	if (planes)
		loadValueStore(structure->planes(), *planes, owner);
	if (splines)
		loadSplineStore(structure->splines(), *splines, owner);
	if (images)
		loadDataStore(structure->images(), list, *images, owner);
	if (meshes)
	{
		loadDataStore(structure->meshes(), list, *meshes, owner);
		const bool labelsAsStored = meshes->optionalParam<bool>(kFaceLabelsAsStored).value_or(false);
		// By key, each looked up anew: a receiver of an entry's change may take entries out.
		auto& store = structure->meshes();
		const auto meshOf = [&store](const std::string& key) -> Mesh* {
			const auto found = store.entries.find(key);
			return found == store.entries.end() ? nullptr : found->second.value().get();
		};
		for (const std::string& key : store.keys())
			if (meshOf(key))
			{
				store.entries.at(key).modifyAttributes(removeColorDeprecationLayer);
				if (Mesh* mesh = meshOf(key); mesh && !labelsAsStored)
					labelsFromHalfedgeColors(*mesh);
			}
	}
	if (pointclouds)
		loadDataStore(structure->pointclouds(), list, *pointclouds, owner);
	if (graphs)
		loadDataStore(structure->graphs(), list, *graphs, owner);

	if (hasMatrix)
		structure->setMatrixToWorld(matrix, false);
	loadDeformations(*structure, *block, owner);
	return true;
}

void saveDependentKeypoints(const KeyValueStore<DependentKeypoint>& store, Properties& block)
{
	block.setParam("nDepKeypoints", static_cast<int>(store.size()));
	int i = 0;
	for (const auto& [key, entry] : store.entries)
	{
		Properties* keypoint = block.addSubProperties(fmt::format("depKeypoint{}", i++));
		keypoint->setParam("name", key);
		entry.value().configuration(keypoint);
	}
}

bool loadDependentKeypoints(KeyValueStore<DependentKeypoint>& store, const Properties& block)
{
	int count = 0;
	if (!block.param("nDepKeypoints", count))
	{
		Log::log(Log::Error, structureBlockLogCategory, "Failed to load dependent keypoints");
		return false;
	}
	for (int i = 0; i < count; ++i)
	{
		const std::string blockName = fmt::format("depKeypoint{}", i);
		const Properties* saved = block.subProperties(blockName);
		if (!saved)
		{
			Log::log(Log::Error, structureBlockLogCategory, "Failed to load dependent keypoints");
			return false;
		}
		std::string key = blockName;
		saved->param("name", key);
		DependentKeypoint keypoint;
		keypoint.configure(saved);
		// A keypoint that names structures keeps at least their entries; none left means its block
		// could not be read, and configure emptied it: that is no keypoint of the file.
		int structures = 0;
		if (saved->param("nAnatStructs", structures) && structures > 0 && keypoint.map().empty())
		{
			Log::logf(Log::Error, fileUtilsLogCategory, "Failed to load the dependent keypoint \"{}\": its points cannot be read", key);
			return false;
		}
		store[key].exchange(std::move(keypoint));
	}
	return true;
}
}
