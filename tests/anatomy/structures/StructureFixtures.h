#pragma once

#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/graph/Graph.h"
#include "host/lib/image/ImageDescriptor.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"

#include <Eigen/Geometry>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kestrion::StructureFixtures
{
inline std::unique_ptr<Mesh> makeMesh(const std::vector<Eigen::Vector3d>& vertices)
{
	auto mesh = std::make_unique<Mesh>("mesh");
	for (const Eigen::Vector3d& v : vertices)
		mesh->addVertex(v);
	if (vertices.size() >= 3)
		mesh->addFace(0, 1, 2);
	return mesh;
}

inline std::unique_ptr<PointCloud> makePointCloud(const std::vector<Eigen::Vector3d>& points)
{
	return std::make_unique<PointCloud>(points, nullptr, nullptr, "cloud");
}

/// One image of X × Y × Z voxels of the given spacing, centred on its own origin.
inline std::unique_ptr<SharedImageSet> makeImageSet(const Eigen::Vector3i& dimensions, const Eigen::Vector3d& spacing)
{
	ImageDescriptor descriptor(PixelType::Float, dimensions);
	descriptor.setSpacing(spacing, true);
	auto set = std::make_unique<SharedImageSet>();
	set->add(std::make_shared<SharedImage>(descriptor));
	return set;
}

/// A 64 MB image (256³ voxels of float) "ct" set on the structure, its memory taken: a copy of
/// it does not fit when a test caps the memory left at 16 MB.
inline void setLargeImage(AnatomicalStructure& structure)
{
	structure.images().set("ct", makeImageSet({256, 256, 256}, {1, 1, 1}));
	structure.images().at("ct").value()->get(0)->mem();
}

inline std::unique_ptr<Graph> makeGraph(const std::vector<Eigen::Vector3d>& positions)
{
	auto graph = std::make_unique<Graph>("graph");
	for (const Eigen::Vector3d& p : positions)
		graph->addNode(Graph::NodeInfo{p, 1.0});
	return graph;
}

inline void setKeypoint(AnatomicalStructure& structure, const std::string& key, const Eigen::Vector3d& p)
{
	structure.keypoints()[key].set(p);
}

/// A rigid motion with a uniform scale: something every store follows exactly.
inline Eigen::Matrix4d similarity(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& translation, double scale = 1.0)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = scale * Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = translation;
	return m;
}

/// Three structures with one object of each kind between them:
/// "Kestrion.Spine.L1": a mesh "body" (a triangle), keypoint "tip", plane "top";
/// "Kestrion.Spine.L2": a point cloud "cloud", spline "line", deformation "def";
/// "Kestrion.Spine.L3": an image set "ct" (10 × 20 × 1 mm, 2D) and a graph "vessel".
inline std::unique_ptr<GenericASC> makeThreeStructureCollection()
{
	auto collection = std::make_unique<GenericASC>();

	auto l1 = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L1");
	l1->meshes().set("body", makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
	setKeypoint(*l1, "tip", {1, 2, 3});
	l1->planes()["top"].set(Eigen::Vector4d(0, 0, 1, -3));

	auto l2 = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L2");
	l2->pointclouds().set("cloud", makePointCloud({{-1, 0, 5}, {2, 2, 2}}));
	l2->splines().set("line", std::make_unique<Spline>(std::vector<Eigen::Vector3d>{{0, -4, 0}, {0, 4, 0}}));
	l2->deformations()["def"].set(AnatomicalStructureDeformation());

	auto l3 = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L3");
	l3->images().set("ct", makeImageSet({10, 20, 1}, {1, 1, 1}));
	l3->graphs().set("vessel", makeGraph({{3, 3, 3}, {4, 4, 4}}));

	collection->addAnatomicalStructure(std::move(l1));
	collection->addAnatomicalStructure(std::move(l2));
	collection->addAnatomicalStructure(std::move(l3));
	return collection;
}
}

namespace Kestrion::StructureFixtures
{
/// A structure type of its own (not generic), with the base class's description.
class PlainStructure : public AnatomicalStructure
{
public:
	explicit PlainStructure(bool is2D = false, std::string identifier = "plain")
		: AnatomicalStructure(is2D)
		, m_identifier(std::move(identifier))
	{
	}
	PlainStructure(const PlainStructure& other)
		: AnatomicalStructure(other)
		, m_identifier(other.m_identifier)
	{
	}
	~PlainStructure() override { announceStructureDeletion(); }

	std::string identifier() const override { return m_identifier; }
	std::string serializationID() const override { return "test.PlainStructure"; }
	std::unique_ptr<AnatomicalStructure> construct() const override { return std::make_unique<PlainStructure>(); }

private:
	std::string m_identifier;
};

/// The abstract collection with nothing of its own, to reach the base behaviour: it holds no
/// structure and refuses every one.
class BareCollection : public AnatomicalStructureCollection
{
public:
	~BareCollection() override
	{
		announceStructureDeletion();
		announceDeletion();
	}
	std::string identifier() const override { return "bare"; }
	std::string serializationID() const override { return "test.BareCollection"; }
	std::unique_ptr<AnatomicalStructure> construct() const override { return std::make_unique<BareCollection>(); }
	Kind kind() const override { return UnknownKind; }
	int numAnatomicalStructures() const override { return 0; }
	AnatomicalStructure& anatomicalStructure(int) override { throw std::out_of_range("none"); }
	const AnatomicalStructure& anatomicalStructure(int) const override { throw std::out_of_range("none"); }
};
}
