/*
 * Keeps a nested map of weighted references to points of other content and turns it into one world
 * position on demand. Adding, removing and reading points work on that map alone; content is
 * looked up only during evaluation, so a reference may name something that does not exist yet.
 * Evaluation walks the map, adds weighted world points to a running sum that starts with the
 * rotated offset, and divides by the total weight at the end. Writing and reading the
 * configuration use the same numbered block names, so the two must change together.
 */
#include "anatomy/structures/DependentKeypoint.h"

#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <vector>

namespace Kestrion
{
namespace
{
const std::string logCategory = "AnatomyPlugin.DependentKeypoint";

void reportError(const std::string& text)
{
	Log::log(Log::Error, logCategory, text);
}

bool errorsAdmitted()
{
	// Asked before an error text is put together, so that evaluations that fail repeatedly build
	// no strings while the category is silent.
	return Log::admits(Log::Error, logCategory);
}

/// First three components of m · (p, 1).
Eigen::Vector3d applyAffine(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
	// The bottom row of the matrix is ignored and nothing is divided by a fourth component, so the
	// result is right only for affine matrices.
	return m.topLeftCorner<3, 3>() * p + m.topRightCorner<3, 1>();
}

/// Adds the weighted points of a mesh or point cloud; false (reported) on a bad point id.
template <typename Object>
bool addObjectPoints(const Object& object, const std::map<int, double>& points, const std::string& noun,
	const std::string& key, const std::string& id, Eigen::Vector3d& acc, double& sum)
{
	const std::vector<Eigen::Vector3d>* vertices = nullptr;
	// Chosen at compile time, because each branch calls an accessor that the other object type
	// need not have.
	if constexpr (std::is_same_v<Object, Mesh>)
		vertices = &object.vertices();
	else
		vertices = &object.points();
	const Eigen::Matrix4d world = object.matrixToWorld();
	for (const auto& [pointId, weight] : points)
	{
		// The negative test comes first, since a negative id cast to an unsigned type would become
		// a huge index.
		if (pointId < 0 || static_cast<std::size_t>(pointId) >= vertices->size())
		{
			if (errorsAdmitted())
				reportError("evaluate(): Invalid point id '" + std::to_string(pointId) + "' for " + noun + " '" + key + "' in '" +
					id + "'.");
			// Points before the bad one are already in the sums by now, so the caller must discard
			// both, as evaluate() does by returning empty.
			return false;
		}
		acc += weight * applyAffine(world, (*vertices)[static_cast<std::size_t>(pointId)]);
		sum += weight;
	}
	return true;
}
}

// The base is copied, as `other` is an lvalue here. The explicit clear is needed because the
// standard leaves a moved-from map in an unspecified state.
DependentKeypoint::DependentKeypoint(DependentKeypoint&& other)
	: Configurable(other)
	, m_points(std::move(other.m_points))
	, m_offset(other.m_offset)
{
	other.m_points.clear();
}

DependentKeypoint& DependentKeypoint::operator=(const DependentKeypoint& other)
{
	if (this == &other)
		return *this;
	Configurable::operator=(other);
	m_points = other.m_points;
	m_offset = other.m_offset;
	return *this;
}

DependentKeypoint& DependentKeypoint::operator=(DependentKeypoint&& other)
{
	// Without this test a self-move would reach the clear below and lose the points.
	if (this == &other)
		return *this;
	Configurable::operator=(other);
	m_points = std::move(other.m_points);
	other.m_points.clear();
	m_offset = other.m_offset;
	return *this;
}

DependentKeypoint::~DependentKeypoint() = default;

void DependentKeypoint::addOrSetPoint(const std::string& anatStructId, DataType type, const std::string& key, int pointId, double weight)
{
	m_points[anatStructId][{type, key}][pointId] = weight;
}

void DependentKeypoint::removePoint(const std::string& anatStructId, DataType type, const std::string& key, int pointId)
{
	const auto structureIt = m_points.find(anatStructId);
	if (structureIt == m_points.end())
		return;
	auto& dataEntries = structureIt->second;
	const auto dataIt = dataEntries.find({type, key});
	if (dataIt == dataEntries.end())
		return;
	if (type != DataType::Keypoint)
	{
		// An id that is not there, or points that remain, end the call here. Only the removal of
		// the last point goes on to drop the emptied levels.
		if (dataIt->second.erase(pointId) == 0 || !dataIt->second.empty())
			return;
	}
	dataEntries.erase(dataIt);
	// `dataEntries` refers into the element erased here and must not be used afterwards.
	if (dataEntries.empty())
		m_points.erase(structureIt);
}

std::optional<double> DependentKeypoint::pointWeight(const std::string& anatStructId, DataType type, const std::string& key, int pointId) const
{
	const auto structureIt = m_points.find(anatStructId);
	if (structureIt == m_points.end())
		return std::nullopt;
	const auto dataIt = structureIt->second.find({type, key});
	if (dataIt == structureIt->second.end())
		return std::nullopt;
	const auto pointIt = dataIt->second.find(pointId);
	if (pointIt == dataIt->second.end())
		return std::nullopt;
	return pointIt->second;
}

void DependentKeypoint::clear()
{
	m_points.clear();
	m_offset = Eigen::Vector3d::Zero();
}

std::optional<Eigen::Vector3d> DependentKeypoint::evaluate(const AnatomicalStructure& structure) const
{
	const std::string ident = structure.identifier();
	// Only the upper left 3×3 block is taken, so scaling in the structure's matrix scales the
	// offset too.
	const Eigen::Matrix3d linear = structure.matrixToWorld().topLeftCorner<3, 3>();
	// The offset is turned into world axes but not translated, and is divided by the weight sum
	// with the points: stored keypoints rely on that arithmetic.
	Eigen::Vector3d acc = linear * m_offset;
	double sum = 0.0;

	// Null for a structure that is no collection; any id other than empty or its own then ends in
	// the error below.
	const auto* collection = dynamic_cast<const AnatomicalStructureCollection*>(&structure);
	for (const auto& [id, dataEntries] : m_points)
	{
		const AnatomicalStructure* target = nullptr;
		// The structure itself is matched before its members, so a member sharing the collection's
		// identifier is not reached through that id.
		if (id.empty() || id == ident)
			target = &structure;
		else if (collection)
			target = collection->anatomicalStructureByIdentifier(id);
		if (!target)
		{
			if (errorsAdmitted())
				reportError("evaluate(): No anatomical structure '" + id + "' in '" + ident + "'.");
			return std::nullopt;
		}

		for (const auto& [typeAndKey, points] : dataEntries)
		{
			const auto& [type, key] = typeAndKey;
			switch (type)
			{
			case DataType::Mesh:
			{
				const auto it = target->meshes().entries.find(key);
				// A key that holds a null mesh is treated like a key that is absent.
				const Mesh* mesh = it == target->meshes().entries.end() ? nullptr : it->second.value().get();
				if (!mesh)
				{
					if (errorsAdmitted())
						reportError("evaluate(): No mesh '" + key + "' in '" + id + "'.");
					return std::nullopt;
				}
				if (!addObjectPoints(*mesh, points, "mesh", key, id, acc, sum))
					return std::nullopt;
				break;
			}
			case DataType::PointCloud:
			{
				const auto it = target->pointclouds().entries.find(key);
				const PointCloud* cloud = it == target->pointclouds().entries.end() ? nullptr : it->second.value().get();
				if (!cloud)
				{
					if (errorsAdmitted())
						reportError("evaluate(): No point cloud '" + key + "' in '" + id + "'.");
					return std::nullopt;
				}
				if (!addObjectPoints(*cloud, points, "point cloud", key, id, acc, sum))
					return std::nullopt;
				break;
			}
			case DataType::Keypoint:
			{
				const auto it = target->keypoints().entries.find(key);
				// Only NaN is refused here; an infinite coordinate passes and is caught by the
				// finiteness test at the end.
				const bool present = it != target->keypoints().entries.end() && it->second.isValid() && !it->second.value().hasNaN();
				// A keypoint is a single point, so its entry must hold exactly one weight. The id
				// stored with it is not looked at, but adding the same keypoint under ids 0 and 1
				// makes two weights and fails here.
				if (!present || points.size() != 1)
				{
					if (errorsAdmitted())
						reportError("evaluate(): No keypoint '" + key + "' in '" + id + "'.");
					return std::nullopt;
				}
				const double weight = points.begin()->second;
				// Added without a matrix, unlike mesh and cloud points: the stored value counts as
				// a world position already.
				acc += weight * it->second.value();
				sum += weight;
				break;
			}
			default:
				return std::nullopt;
			}
		}
	}

	// With an identity matrix, offset x = 4 and points at x = 0 (weight 1) and x = 4 (weight 3),
	// the sum is 4 + 0 + 12 = 16 and the result 16 / 4 = 4: a mean of 3 plus a quarter of the
	// offset. A weight sum of zero skips the division, so a keypoint without points gives the
	// rotated offset alone.
	if (sum != 0.0)
		acc /= sum;
	if (!acc.allFinite())
	{
		if (errorsAdmitted())
			reportError("evaluate(): Non-finite result in '" + ident + "'.");
		return std::nullopt;
	}
	return acc;
}

void DependentKeypoint::configuration(Properties* properties) const
{
	if (!properties)
		return;
	properties->setParam("nAnatStructs", static_cast<int>(m_points.size()));
	int c = 0;
	for (const auto& [id, dataEntries] : m_points)
	{
		// Blocks are numbered from 0 in map order; reading relies on numbers without gaps up to
		// the stored count.
		Properties* structureBlock = properties->addSubProperties("anatStruct" + std::to_string(c++));
		structureBlock->setParam("id", id);
		structureBlock->setParam("nData", static_cast<int>(dataEntries.size()));
		int i = 0;
		for (const auto& [typeAndKey, points] : dataEntries)
		{
			Properties* dataBlock = structureBlock->addSubProperties("data" + std::to_string(i++));
			std::vector<int> pointIds;
			std::vector<double> weights;
			pointIds.reserve(points.size());
			weights.reserve(points.size());
			for (const auto& [pointId, weight] : points)
			{
				// Ids and weights go into two parallel lists, paired again by position when read.
				pointIds.push_back(pointId);
				weights.push_back(weight);
			}
			dataBlock->setParam("type", static_cast<int>(typeAndKey.first));
			dataBlock->setParam("key", typeAndKey.second);
			dataBlock->setParam("pointIds", pointIds);
			dataBlock->setParam("weights", weights);
		}
	}
	properties->setParam("offset", m_offset);
}

void DependentKeypoint::configure(const Properties* properties)
{
	int structureCount = 0;
	if (!properties || !properties->param("nAnatStructs", structureCount))
	{
		clear();
		return;
	}
	for (int c = 0; c < structureCount; ++c)
	{
		const Properties* structureBlock = properties->subProperties("anatStruct" + std::to_string(c));
		std::string id;
		int dataCount = 0;
		if (!structureBlock || !structureBlock->param("id", id) || !structureBlock->param("nData", dataCount))
		{
			clear();
			return;
		}
		auto& dataEntries = m_points[id];
		for (int i = 0; i < dataCount; ++i)
		{
			const Properties* dataBlock = structureBlock->subProperties("data" + std::to_string(i));
			DataType type = DataType::Mesh;
			std::string key;
			std::vector<int> pointIds;
			std::vector<double> weights;
			// Only a type that is present but unreadable is reported; a missing one falls through
			// to the next test, which clears without a message.
			if (dataBlock && dataBlock->hasParamValue("type") && !dataBlock->param("type", type))
			{
				// Refused here: evaluating an entry of no known kind could only fail without a word.
				reportError("Failed to read dependent keypoint: data type '" + dataBlock->paramText("type").value_or("") +
					"' of structure '" + id + "' is not one of 0 (mesh), 1 (point cloud), 2 (keypoint).");
				clear();
				return;
			}
			// The lengths must match because the loop below indexes the weights by positions in
			// the id list.
			if (!dataBlock || !dataBlock->param("type", type) || !dataBlock->param("key", key) ||
				!dataBlock->param("pointIds", pointIds) || !dataBlock->param("weights", weights) || pointIds.size() != weights.size())
			{
				clear();
				return;
			}
			auto& points = dataEntries[{type, key}];
			// A repeated id keeps its last weight: ids 5, 5 with weights 1, 2 store 2 for point 5.
			for (std::size_t j = 0; j < pointIds.size(); ++j)
				points[pointIds[j]] = weights[j];
		}
	}
	// A block without an offset is valid and leaves zero.
	m_offset = Eigen::Vector3d::Zero();
	if (properties->hasParamValue("offset") && !properties->param("offset", m_offset))
	{
		// Read as zero, the keypoint would stand elsewhere than stored without a word.
		reportError("Failed to read dependent keypoint: offset '" + properties->paramText("offset").value_or("") +
			"' is not three numbers.");
		// Drops the points read above as well, so no keypoint remains with its points but a wrong
		// offset.
		clear();
	}
}
}
