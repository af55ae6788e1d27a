/*
 * Wraps a label volume in a VTK image, runs discrete flying edges once for all labels together and
 * returns the number of polygons in the resulting mesh.
 */
#include "VtkFlyingEdges.h"

#include <vtkDiscreteFlyingEdges3D.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkUnsignedCharArray.h>

#include <cstring>

namespace Kestrion::Bench
{
std::int64_t vtkDiscreteFlyingEdges(const std::vector<unsigned char>& voxels, const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing,
	int labels, int threads)
{
	vtkSMPTools::Initialize(threads);
	vtkNew<vtkImageData> image;
	image->SetDimensions(dims.x(), dims.y(), dims.z());
	image->SetSpacing(spacing.x(), spacing.y(), spacing.z());
	vtkNew<vtkUnsignedCharArray> scalars;
	scalars->SetNumberOfTuples(static_cast<vtkIdType>(voxels.size()));
	std::memcpy(scalars->GetPointer(0), voxels.data(), voxels.size());
	image->GetPointData()->SetScalars(scalars);
	vtkNew<vtkDiscreteFlyingEdges3D> surfaces;
	surfaces->SetInputData(image);
	// As many values as labels, evenly spaced from 1, are the whole numbers themselves: 4 labels
	// give 1, 2, 3 and 4, and the background 0 gets no surface.
	surfaces->GenerateValues(labels, 1, labels);
	surfaces->ComputeNormalsOff();
	surfaces->ComputeGradientsOff();
	surfaces->ComputeScalarsOn();
	surfaces->Update();
	return surfaces->GetOutput()->GetNumberOfPolys();
}
}
