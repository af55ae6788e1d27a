#pragma once

#include "host/core/AlignedBox.h"
#include "host/lib/data/UpdatableData.h"
#include "host/lib/mesh/ElementAttribute.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// Points in the cloud's local coordinates (placed in the world by the `Data` matrix), with
/// optional per-point normals and RGBA colours that always hold one entry per point.
///
/// Indices and counts are 64-bit. A bad index or a NaN coordinate is refused with a logged error
/// and leaves the cloud as it was. Edits emit nothing themselves (see `UpdatableData`).
class PointCloud : public UpdatableData<PointCloud>
{
public:
	using Index = std::int64_t;

	/// The arrays of a cloud, handed out whole by `takeData`.
	struct PointData
	{
		std::vector<Eigen::Vector3d> points;
		std::vector<Eigen::Vector3d> normals; // empty or one per point
		std::vector<Eigen::Vector4f> colors;  // empty or one per point
	};

	explicit PointCloud(const std::string& name = {});
	/// Takes the points over; normals and colours are copied when given. Points with a NaN
	/// coordinate make the whole list refused (an empty cloud, error logged); normals or colours
	/// of the wrong count are refused alone.
	PointCloud(std::vector<Eigen::Vector3d> points, const std::vector<Eigen::Vector3d>* normals,
			   const std::vector<Eigen::Vector4f>* colors, const std::string& name);
	/// Deep copy of the arrays (see `UpdatableData` for the rest).
	PointCloud(const PointCloud& other);
	~PointCloud() override;

	static constexpr const char* logCategory = "Lib.PointCloud";
	static constexpr const char* logNoun = "point cloud";

	Kind kind() const override { return PointCloudKind; }
	/// Box of the points mapped to world.
	Geometry::AlignedBox bounds() const override;
	std::string describe() const override;
	/// Box of the points in the cloud's own coordinates.
	Geometry::AlignedBox boundsLocal() const;

	Index size() const { return static_cast<Index>(m_points.size()); }
	bool empty() const { return m_points.empty(); }
	const std::vector<Eigen::Vector3d>& points() const { return m_points; }
	/// NaN components for a bad index.
	Eigen::Vector3d point(Index i) const;
	bool setPoint(Index i, const Eigen::Vector3d& p);
	/// Index of the new point, or −1 for a NaN coordinate. Present normals and colours grow
	/// with a zero entry.
	Index addPoint(const Eigen::Vector3d& p);

	bool hasNormals() const { return m_normals.present(); }
	const std::vector<Eigen::Vector3d>& normals() const { return m_normals.values(); }
	/// Zero when the cloud has no normals or the index is bad.
	Eigen::Vector3d normal(Index i) const;
	/// The first call gives the cloud normals, all zero before this one.
	bool setNormal(Index i, const Eigen::Vector3d& n);

	bool hasColors() const { return m_colors.present(); }
	const std::vector<Eigen::Vector4f>& colors() const { return m_colors.values(); }
	/// Zero when the cloud has no colours or the index is bad.
	Eigen::Vector4f color(Index i) const;
	/// The first call gives the cloud colours, all zero before this one.
	bool setColor(Index i, const Eigen::Vector4f& c);

	/// Moves the arrays out; the cloud is left empty, without normals or colours.
	PointData takeData();

	/// Grows with every change of points, normals or colours: tells a reader whether what it
	/// copied is still current.
	std::uint64_t modifications() const { return m_modifications; }

private:
	bool checkIndex(Index i, const char* action) const;
	template <typename T>
	void giveAttribute(ElementAttribute<T>& target, const std::vector<T>* values, const char* what);
	template <typename T>
	bool setAttribute(ElementAttribute<T>& target, Index i, const T& value, const char* action);

	std::vector<Eigen::Vector3d> m_points;
	ElementAttribute<Eigen::Vector3d> m_normals;
	ElementAttribute<Eigen::Vector4f> m_colors;
	std::uint64_t m_modifications = 0;
};
}
