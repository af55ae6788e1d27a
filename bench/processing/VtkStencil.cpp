/*
 * Keeps surfaces as VTK poly data and rasterizes them into a label grid. Adding a mesh converts
 * and appends it, and its place in the list later decides its label. Painting clears the grid,
 * then turns one surface after another into a stencil and writes the stencil's runs along x into
 * the labels.
 */
#include "VtkStencil.h"

#include <vtkCellArray.h>
#include <vtkImageStencilData.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataToImageStencil.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kestrion::Bench
{
struct VtkStencilMeshes::Surfaces
{
	std::vector<vtkSmartPointer<vtkPolyData>> list;
};

VtkStencilMeshes::VtkStencilMeshes()
	: m_surfaces(std::make_unique<Surfaces>())
{
}

// Defaulted here, where Surfaces is complete, because unique_ptr needs the full type to delete it.
VtkStencilMeshes::~VtkStencilMeshes() = default;

void VtkStencilMeshes::add(const std::vector<Eigen::Vector3d>& vertices, const std::vector<std::array<std::int64_t, 3>>& faces)
{
	vtkNew<vtkPoints> points;
	// VTK points are float by default; double keeps the vertices at full precision.
	points->SetDataTypeToDouble();
	points->SetNumberOfPoints(static_cast<vtkIdType>(vertices.size()));
	for (std::size_t i = 0; i < vertices.size(); ++i)
		points->SetPoint(static_cast<vtkIdType>(i), vertices[i].data());
	vtkNew<vtkCellArray> cells;
	cells->AllocateExact(static_cast<vtkIdType>(faces.size()), static_cast<vtkIdType>(3 * faces.size()));
	for (const auto& f : faces)
	{
		const vtkIdType ids[3] = {f[0], f[1], f[2]};
		cells->InsertNextCell(3, ids);
	}
	auto surface = vtkSmartPointer<vtkPolyData>::New();
	surface->SetPoints(points);
	surface->SetPolys(cells);
	m_surfaces->list.push_back(surface);
}

std::size_t VtkStencilMeshes::size() const
{
	return m_surfaces->list.size();
}

void VtkStencilMeshes::paint(const Eigen::Vector3i& dims, std::vector<unsigned char>& labels) const
{
	labels.assign(static_cast<std::size_t>(dims.prod()), 0);
	for (std::size_t i = 0; i < m_surfaces->list.size(); ++i)
	{
		// The surface's box on the grid, as the host's painting takes it.
		double bounds[6];
		m_surfaces->list[i]->GetBounds(bounds);
		int extent[6];
		for (int a = 0; a < 3; ++a)
		{
			// With 10 voxels and bounds 3.4 to 7.2 the extent is 2 to 9; the clamping keeps the
			// row writes below inside the grid.
			extent[2 * a] = std::max(0, static_cast<int>(std::floor(bounds[2 * a])) - 1);
			extent[2 * a + 1] = std::min(dims[a] - 1, static_cast<int>(std::ceil(bounds[2 * a + 1])) + 1);
		}
		// Bounds 12 to 15 on 10 voxels clamp to 11 to 9, an inverted range with nothing to paint.
		// Later surfaces keep their own values, since i still counts this one.
		if (extent[0] > extent[1] || extent[2] > extent[3] || extent[4] > extent[5])
			continue;
		vtkNew<vtkPolyDataToImageStencil> stencil;
		stencil->SetInputData(m_surfaces->list[i]);
		// Origin 0 and spacing 1 make stencil indices equal to pixel coordinates.
		stencil->SetOutputOrigin(0, 0, 0);
		stencil->SetOutputSpacing(1, 1, 1);
		stencil->SetOutputWholeExtent(extent);
		stencil->Update();
		vtkImageStencilData* data = stencil->GetOutput();
		const auto value = static_cast<unsigned char>(i + 1);
		for (int z = extent[4]; z <= extent[5]; ++z)
			for (int y = extent[2]; y <= extent[3]; ++y)
			{
				unsigned char* row = labels.data() + (static_cast<std::size_t>(z) * dims.y() + y) * dims.x();
				// iter carries the position within the row between calls, so it starts at 0 for
				// each row. Runs include both ends: 4 to 6 sets three voxels.
				int iter = 0, from = 0, to = 0;
				while (data->GetNextExtent(from, to, extent[0], extent[1], y, z, iter))
					std::memset(row + from, value, static_cast<std::size_t>(to - from + 1));
			}
	}
}
}
