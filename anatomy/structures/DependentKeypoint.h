#pragma once
// Interface for other modules: nothing in this module calls it, only its tests do; it is not dead code.

#include "host/core/Configurable.h"
#include "host/core/EnumValues.h"

#include <Eigen/Core>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace Kestrion
{
class AnatomicalStructure;
class Properties;

/// A keypoint defined by weighted points of other content (mesh vertices, point-cloud points,
/// keypoints), each found by structure identifier and content key, plus an offset in the
/// evaluated structure's own axes. Evaluating it gives the weighted mean of the referenced
/// world points, the rotated offset included in the sum.
class DependentKeypoint : public Configurable
{
public:
	enum class DataType : int
	{
		Mesh = 0,
		PointCloud = 1,
		Keypoint = 2
	};

	/// structure id → (data type, content key) → (point id → weight)
	using PointMap = std::map<std::string, std::map<std::pair<DataType, std::string>, std::map<int, double>>>;

	DependentKeypoint() = default;
	DependentKeypoint(const DependentKeypoint& other) = default;
	/// Hands the point map over (the source's is left empty); the offset is copied.
	DependentKeypoint(DependentKeypoint&& other);
	DependentKeypoint& operator=(const DependentKeypoint& other);
	DependentKeypoint& operator=(DependentKeypoint&& other);
	~DependentKeypoint() override;

	/// Stores the weight, creating each level when missing. Nothing is validated.
	void addOrSetPoint(const std::string& anatStructId, DataType type, const std::string& key, int pointId, double weight);
	/// Removes the point (a keypoint entry whole, whatever the id); empty levels go with it.
	void removePoint(const std::string& anatStructId, DataType type, const std::string& key, int pointId);
	std::optional<double> pointWeight(const std::string& anatStructId, DataType type, const std::string& key, int pointId) const;
	/// Empties the map and zeroes the offset.
	void clear();

	Eigen::Vector3d offset() const { return m_offset; }
	void setOffset(const Eigen::Vector3d& offset) { m_offset = offset; }
	const PointMap& map() const { return m_points; }

	/// The world position against `structure` (an empty id or the structure's own identifier
	/// names it; other ids are looked up when it is a collection). Empty, with an error, when a
	/// referenced structure, content or point is missing or the result is not finite.
	std::optional<Eigen::Vector3d> evaluate(const AnatomicalStructure& structure) const;

	/// Reads "nAnatStructs", "anatStruct<c>" ("id", "nData", "data<i>" with "type", "key",
	/// "pointIds", "weights") and "offset"; a malformed block leaves the keypoint empty.
	void configure(const Properties* properties) override;
	void configuration(Properties* properties) const override;

private:
	PointMap m_points;
	Eigen::Vector3d m_offset = Eigen::Vector3d::Zero();
};
KESTRION_ENUM_VALUES(DependentKeypoint::DataType, DependentKeypoint::DataType::Mesh, DependentKeypoint::DataType::Keypoint)
}
