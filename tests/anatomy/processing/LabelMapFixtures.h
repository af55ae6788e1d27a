#pragma once

#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "tests/support/SolidShapes.h"

#include <Eigen/Geometry>

#include <memory>
#include <string>
#include <vector>

/// Collections of boxes, reference grids and what a label map holds where.
namespace Kestrion::LabelMapFixtures
{
struct Box
{
	std::string identifier;
	std::string key;
	Eigen::Vector3d centre;
	double half = 4.2;
};

/// One structure per box (in order, repeated identifiers kept), the box's mesh under its key.
inline std::unique_ptr<GenericASC> boxes(const std::vector<Box>& list)
{
	auto collection = std::make_unique<GenericASC>();
	for (const Box& b : list)
	{
		AnatomicalStructure* structure = nullptr;
		auto s = std::make_unique<GenericAnatomicalStructure>(b.identifier);
		structure = s.get();
		collection->addAnatomicalStructure(std::move(s));
		const Eigen::Vector3d h = Eigen::Vector3d::Constant(b.half);
		structure->meshes().set(b.key, SolidShapes::box(b.centre - h, b.centre + h));
	}
	return collection;
}

/// A reference set of `frames` float images of X × Y × Z voxels of `spacing`, placed by `toWorld`.
inline std::unique_ptr<SharedImageSet> reference(const Eigen::Vector3i& dims, int frames = 1,
	const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones(), const Eigen::Matrix4d& toWorld = Eigen::Matrix4d::Identity())
{
	auto set = std::make_unique<SharedImageSet>();
	ImageDescriptor d(PixelType::Float, dims, 1);
	d.setSpacing(spacing, true);
	d.setShiftScale(2, 3);
	for (int f = 0; f < frames; ++f)
	{
		auto image = std::make_shared<SharedImage>(d);
		image->setMatrixToWorld(toWorld);
		set->add(image);
	}
	return set;
}

/// The label at a world point (nearest voxel) of frame `frame`; −1 outside the grid.
inline int labelAt(const SharedImageSet& labels, const Eigen::Vector3d& world, int frame = 0)
{
	const SharedImage& image = *labels.get(frame);
	const Eigen::Vector3d p = (image.descriptorWorld().worldToPixelMatrix() * world.homogeneous()).head<3>().array().round();
	const Eigen::Vector3i dims = image.descriptor().dimensions();
	if ((p.array() < 0).any() || (p.array() >= dims.cast<double>().array()).any())
		return -1;
	return dynamic_cast<const TypedImage<unsigned char>&>(*image.mem()).at(int(p.x()), int(p.y()), int(p.z()));
}

inline std::vector<unsigned char> labelValues(const SharedImageSet& labels, int frame = 0)
{
	const auto& memory = dynamic_cast<const TypedImage<unsigned char>&>(*labels.get(frame)->mem());
	return {memory.pointer(), memory.pointer() + memory.size()};
}

/// The texts logged at `level` with the empty category.
inline std::vector<std::string> emptyCategoryTexts(const Log::ScopedCapture& capture, int level)
{
	std::vector<std::string> out;
	for (const Log::Record& r : capture.records())
		if (r.level == level && r.category.empty())
			out.push_back(r.text);
	return out;
}

inline std::vector<std::string> identifiers(const AnatomicalStructureCollection& collection)
{
	std::vector<std::string> out;
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		out.push_back(collection.anatomicalStructure(i).identifier());
	return out;
}
}
