/*
 * Copies a surface into VTK poly data, vertex order kept so that the face indices stay valid, then
 * evaluates the implicit distance at one query point after another.
 */
#include "ReferenceDistances.h"

#include <vtkCellArray.h>
#include <vtkImplicitPolyDataDistance.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace Kestrion::Bench
{
std::vector<float> vtkSignedDistances(const Surface& surface, const std::vector<float>& queries)
{
	vtkNew<vtkPoints> points;
	for (const Eigen::Vector3d& v : surface.vertices)
		points->InsertNextPoint(v.x(), v.y(), v.z());
	vtkNew<vtkCellArray> cells;
	for (const auto& f : surface.faces)
	{
		const vtkIdType ids[3] = {f[0], f[1], f[2]};
		cells->InsertNextCell(3, ids);
	}
	vtkNew<vtkPolyData> polyData;
	polyData->SetPoints(points);
	polyData->SetPolys(cells);
	vtkNew<vtkImplicitPolyDataDistance> distance;
	distance->SetInput(polyData);
	// One result per complete triple: 7 floats would give two distances and leave the last unread.
	std::vector<float> out(queries.size() / 3);
	for (std::size_t i = 0; i < out.size(); ++i)
		out[i] = static_cast<float>(distance->EvaluateFunction(queries[3 * i], queries[3 * i + 1], queries[3 * i + 2]));
	return out;
}
}
