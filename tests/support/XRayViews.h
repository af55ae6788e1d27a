#pragma once

#include "host/ct/DigitallyReconstructedRadiograph.h"
#include "host/ct/SyntheticCTFromMeshAlgorithm.h"
#include "host/lib/image/XRayProjection.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/ImageDescriptor.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/mesh/Mesh.h"

#include <memory>
#include <vector>

/// X-ray views of meshes for the 2D/3D tests: two perpendicular projections around the origin and
/// images that are the meshes' own radiographs, so the true pose matches them exactly.
namespace Kestrion::XRayViews
{
constexpr int size = 64;

/// Source 500 mm before the origin, detector 1000 mm behind the source, 2 mm pixels: looking
/// along +z for view 0 and along +x for view 1.
inline XRayProjection::Matrix34 projection(int view)
{
	const double f = 1000.0 / 2.0, c = (size - 1) / 2.0;
	Eigen::Matrix3d k;
	k << f, 0, c, 0, f, c, 0, 0, 1;
	Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
	if (view == 1)
		r << 0, 1, 0, 0, 0, 1, 1, 0, 0;
	const Eigen::Vector3d source = -500.0 * r.row(2).transpose();
	XRayProjection::Matrix34 p;
	p.leftCols<3>() = k * r;
	p.col(3) = -k * r * source;
	return p;
}

/// Both views of the mesh as float radiographs carrying their projections.
inline std::unique_ptr<SharedImageSet> radiographs(const Mesh& mesh)
{
	CT::SyntheticCTFromMeshAlgorithm ct(&mesh);
	ct.update();
	auto set = std::make_unique<SharedImageSet>();
	std::vector<XRayProjection::Matrix34> matrices;
	for (int view = 0; view < 2; ++view)
	{
		matrices.push_back(projection(view));
		const auto drr = CT::digitallyReconstructedRadiograph(ct.volume(), matrices.back(), size, size, 1);
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, size, size));
		auto* mem = dynamic_cast<TypedImage<float>*>(image->mem());
		std::copy(drr.begin(), drr.end(), mem->pointer());
		image->setDirtyMem();
		set->add(std::move(image));
	}
	set->components().getOrCreate<XRayProjection>()->setMatrices(matrices);
	return set;
}
}
