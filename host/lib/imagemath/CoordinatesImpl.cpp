/*
 * Computes the matrix that takes a voxel index to coordinate values, and writes the GLSL that
 * applies the same matrix on the GPU. The constructor builds it once from the first descriptor,
 * the first matrix and the coordinate type, then stores it by rows for per-voxel evaluation on the
 * CPU. The GPU side receives it as a uniform once a naming pass has run.
 */
#include "host/lib/imagemath/CoordinatesImpl.h"

#include "host/gl/Program.h"
#include "host/lib/image/SharedImage.h"

#include <typeindex>

namespace Kestrion::ImageMath::internal
{
CoordinatesImpl::CoordinatesImpl(std::vector<ImageDescriptor> descriptors, MatrixList matrices,
	MatrixList inverseMatrices, Eigen::Vector4d vector, bool linearForm, CoordinateType type)
	: m_descriptors(std::move(descriptors))
	, m_matrices(std::move(matrices))
	, m_inverseMatrices(std::move(inverseMatrices))
	, m_vector(std::move(vector))
	, m_linearForm(linearForm)
	, m_type(type)
{
	// Needed for the early return below: without descriptors the rows come from the identity, or
	// from the 4-vector in linear form.
	fillValueRows();
	if (m_descriptors.empty())
		return;
	const ImageDescriptor& first = m_descriptors.front();
	m_axisScale = first.spacing();
	switch (m_type)
	{
	case CoordinateType::VoxelIndex:
		break;
	case CoordinateType::ScaledVoxelCentre:
		m_pixelTo.topLeftCorner<3, 3>() = m_axisScale.asDiagonal();
		// Half a voxel moves the position to the centre: at spacing 0.5, index 3 gives 1.5 + 0.25
		// = 1.75.
		m_pixelTo.topRightCorner<3, 1>() = 0.5 * m_axisScale;
		break;
	case CoordinateType::Image:
		m_pixelTo = first.pixelToImageMatrix();
		break;
	default:
		// Applied right to left: voxel to image coordinates, then image to world. Without
		// matrices, image coordinates stand in for world.
		m_pixelTo = (m_matrices.empty() ? Eigen::Matrix4d::Identity() : m_matrices.front()) * first.pixelToImageMatrix();
		break;
	}
	// `m_pixelTo` has changed since the first fill, so the rows must be rebuilt.
	fillValueRows();
}

void CoordinatesImpl::fillValueRows()
{
	const Eigen::Matrix4d values = pixelToValueMatrix();
	for (int r = 0; r < 4; ++r)
		for (int k = 0; k < 4; ++k)
			m_valueRows[r][k] = values(r, k);
}

Eigen::Matrix4d CoordinatesImpl::pixelToValueMatrix() const
{
	Eigen::Matrix4d result = m_pixelTo;
	result.row(3) = Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0);
	// Replaces all four rows, including the constant one just set, so every channel yields the
	// same dot product.
	if (m_linearForm)
		result.rowwise() = m_vector.transpose();
	return result;
}

CoordinatesData makeCoordinatesData(const SharedImage& image, CoordinateType type)
{
	CoordinatesData data;
	ImageDescriptor descriptor = image.descriptor();
	// The leaf yields coordinates, not the image's intensities, so only the grid of the descriptor
	// is kept.
	descriptor.setPixelType(PixelType::Double);
	descriptor.setChannels(3);
	descriptor.setShiftScale(0.0, 1.0);
	data.descriptors.push_back(descriptor);
	data.matrices.push_back(image.matrixToWorld());
	data.inverseMatrices.push_back(image.matrixFromWorld());
	data.type = type;
	return data;
}

std::string CoordinatesGl::evalString(bool assignNames) const
{
	if (assignNames)
		tagAndAssignNamesHelper(*this, {});
	// The product is a vec4 whose components are the four channels, matching `valueAt`.
	return "(" + m_variableName + " * vec4(vec3(im_voxel), 1.0))";
}

void CoordinatesGl::tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const
{
	const std::type_index type(typeid(CoordinatesGl));
	m_declaresUniform = claimName(tags, counters, TaggingIndex{this, type}, type, "coordinates", prefix, m_variableName);
}

int CoordinatesGl::setArguments(GL::Program& program, const std::vector<int>&, const std::string&) const
{
	// The data part is a base of the same node.
	const auto* data = dynamic_cast<const CoordinatesImpl*>(this);
	if (!m_declaresUniform || !data)
		return 0;
	return program.setArgument(m_variableName.c_str(), data->pixelToValueMatrix()) ? 1 : 0;
}

void CoordinatesGl::getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const
{
	if (m_declaresUniform)
		out += "uniform mat4 " + m_variableName + ";\n";
}
}
