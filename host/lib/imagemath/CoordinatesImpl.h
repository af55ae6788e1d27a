#pragma once

#include "host/lib/imagemath/ExprInterface.h"
#include "host/lib/imagemath/GlExprInterface.h"
#include "host/lib/imagemath/ResampleBase.h"

#include <Eigen/Core>

#include <vector>

namespace Kestrion
{
class SharedImage;
}

namespace Kestrion::ImageMath::internal
{
/// Data of a coordinate leaf: per image a descriptor and two matrices (to world and back),
/// the axis scales, a 4-vector and the coordinate type. The leaf reads no image memory: its
/// value at a voxel follows from these alone, from any number of threads at once.
class CoordinatesImpl
{
public:
	const std::vector<ImageDescriptor>& descriptors() const { return m_descriptors; }
	/// Per image: image coordinates to world.
	const MatrixList& matrices() const { return m_matrices; }
	/// Per image: world to image coordinates (for the GPU side).
	const MatrixList& inverseMatrices() const { return m_inverseMatrices; }
	const Eigen::Vector4d& vector() const { return m_vector; }
	bool linearForm() const { return m_linearForm; }
	CoordinateType coordinateType() const { return m_type; }
	/// The first descriptor's spacing.
	const Eigen::Vector3d& axisScale() const { return m_axisScale; }

	/// Channel c of voxel (x, y, z): in linear-form mode w · (x, y, z, 1) for every channel (w the
	/// stored 4-vector); otherwise 1 for c ≥ 3, else the coordinate of the type. Without branches
	/// and with the part that is constant along a row first, so that row loops vectorise.
	double valueAt(int x, int y, int z, int c) const
	{
		const double* row = m_valueRows[c < 3 ? c : 3];
		return (row[1] * y + row[2] * z + row[3]) + row[0] * x;
	}

	/// Channel c along the row (y, z) as a + b · x, the same terms as `valueAt`.
	void rowAffine(int y, int z, int c, double& a, double& b) const
	{
		const double* row = m_valueRows[c < 3 ? c : 3];
		a = row[1] * y + row[2] * z + row[3];
		b = row[0];
	}

	/// Voxel index (x, y, z, 1) to the four channels, as one matrix (rows 0–2 the coordinates,
	/// row 3 the constant 1, or w in every row in linear-form mode).
	Eigen::Matrix4d pixelToValueMatrix() const;

protected:
	CoordinatesImpl(std::vector<ImageDescriptor> descriptors, MatrixList matrices, MatrixList inverseMatrices,
		Eigen::Vector4d vector, bool linearForm, CoordinateType type);
	CoordinatesImpl(const CoordinatesImpl&) = default;

private:
	void fillValueRows();

	std::vector<ImageDescriptor> m_descriptors;
	MatrixList m_matrices;
	MatrixList m_inverseMatrices;
	Eigen::Vector4d m_vector;
	bool m_linearForm;
	CoordinateType m_type;
	Eigen::Vector3d m_axisScale = Eigen::Vector3d::Ones();
	/// Voxel index to coordinates for the type, rows 0–2 used.
	Eigen::Matrix4d m_pixelTo = Eigen::Matrix4d::Identity();
	/// `pixelToValueMatrix` by rows.
	double m_valueRows[4][4] = {};
};

/// What a coordinate leaf over an image holds: the image's descriptor as three double channels,
/// its matrices to and from world, a zero 4-vector, no linear form.
struct CoordinatesData
{
	std::vector<ImageDescriptor> descriptors;
	MatrixList matrices;
	MatrixList inverseMatrices;
	Eigen::Vector4d vector = Eigen::Vector4d::Zero();
	bool linearForm = false;
	CoordinateType type = CoordinateType::World;
};
CoordinatesData makeCoordinatesData(const SharedImage& image, CoordinateType type);

/// GLSL side of coordinate leaves: the uniform mat4 `coordinatesN` (`pixelToValueMatrix`)
/// applied to the voxel.
class CoordinatesGl : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override;
	void tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const override;
	void getUniformDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const override;
	int setArguments(GL::Program& program, const std::vector<int>& units, const std::string& prefix) const override;
	std::vector<const GlExprInterface*> children() const override { return {}; }
	std::vector<GlExprInterface*> children() override { return {}; }

	const std::string& variableName() const { return m_variableName; }

protected:
	CoordinatesGl() = default;
	CoordinatesGl(const CoordinatesGl&) = default;

private:
	mutable std::string m_variableName = "uninitialized";
	mutable bool m_declaresUniform = false;
};
}
