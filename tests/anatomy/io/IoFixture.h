/*
 * Shared test material for the native file format: a fixture that registers structure prototypes
 * and file plugins, builders for small fixed objects, and a pair of functions that turn a data
 * list into bytes and back. The builders stack up: the collection builder calls the structure
 * builder, which draws on the placement, mesh and image helpers. The registrations live in static
 * registries outside the fixture, so a test that saves or loads a collection has to run between
 * SetUp and TearDown.
 */
#pragma once

#include "anatomy/io/ASCSetKestrionFilePlugin.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/AnatomicalStructureRegistry.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/graph/Graph.h"
#include "host/lib/io/KestrionFile.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <memory>
#include <vector>

namespace Kestrion::Testing
{
/// The file blocks and structure prototypes the module registers when it initialises.
class FileBlocks : public ::testing::Test
{
protected:
	// Runs before each test. Each plugin is handed over as a unique_ptr, so KestrionFile owns it
	// from here on and the fixture keeps nothing to delete.
	void SetUp() override
	{
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
		KestrionFile::addPlugin(std::make_unique<ASCSetKestrionFilePlugin>());
	}
	// Undoes SetUp so that the next test can register again. The plugins are found by type id
	// because their ownership was given away; the structure registry is emptied as a whole, which
	// also drops prototypes that a test added itself.
	void TearDown() override
	{
		KestrionFile::removePlugin(GenericASCKestrionFilePlugin::typeId);
		KestrionFile::removePlugin(ASCSetKestrionFilePlugin::typeId);
		AnatomyPlugin::Singleton<AnatomyPlugin::Registry<AnatomicalStructure>>::instance().unregisterAllItems();
	}
};

// Builds a rigid 4x4 transform with the angle in radians. Only the upper three rows are written,
// so the last row keeps 0 0 0 1 from the identity.
inline Eigen::Matrix4d placement(double angle, const Eigen::Vector3d& translation)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// AngleAxisd expects an axis of unit length; without normalized() the block would not be a
	// rotation.
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = translation;
	return m;
}

// One right triangle in the plane z = 0, shifted along x. An offset of 3 gives the corners
// (3,0,0), (4,0,0) and (3,1,0), so different offsets make meshes that can be told apart.
inline std::unique_ptr<Mesh> triangleMesh(double offset)
{
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry({{offset, 0, 0}, {offset + 1, 0, 0}, {offset, 1, 0}}, {{0, 1, 2}});
	return mesh;
}

inline std::unique_ptr<SharedImageSet> smallImage()
{
	auto set = std::make_unique<SharedImageSet>();
	ImageDescriptor descriptor(PixelType::UnsignedShort, 3, 2, 2);
	descriptor.setSpacing(Eigen::Vector3d(1, 1, 2), true);
	auto image = std::make_shared<SharedImage>(descriptor);
	// The cast has to match the pixel type of the descriptor. Index 5 lies within the 3 * 2 * 2 =
	// 12 pixels.
	static_cast<unsigned short*>(image->mem()->data())[5] = 700;
	set->add(image);
	return set;
}

/// A structure with an entry in every store, attributes everywhere, and a matrix of its own.
inline std::unique_ptr<GenericAnatomicalStructure> richStructure(const std::string& identifier)
{
	auto s = std::make_unique<GenericAnatomicalStructure>(identifier);
	s->setMatrixToWorld(placement(0.4, {5, 0, -3}), false);
	s->attributes().setParam("_frozen", true);
	s->keypoints()["Kestrion.Liver.Top"].set(Eigen::Vector3d(1, 2, 3));
	// The second lookup finds the entry made by the line above, so the attribute joins the point
	// already set there.
	s->keypoints()["Kestrion.Liver.Top"].modifyAttributes([](Properties& a) { a.setParam("confidence", 0.75); });
	s->keypoints()["Kestrion.Position"].set(Eigen::Vector3d(-1, 0.5, 8));
	s->planes()["Kestrion.Spine.Vertebra.SuperiorEndPlate"].set(Eigen::Vector4d(0, 0, 1, -2));
	s->splines()["Kestrion.Spine"].set(std::make_unique<Spline>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 1, 0}, {2, 0, 1}}));
	s->splines()["Kestrion.Spine"].modifyAttributes([](Properties& a) { a.setParam("kind", std::string("centreline")); });
	s->meshes()["Kestrion.Liver"].set(triangleMesh(0));
	s->meshes()["Kestrion.Liver.Lesion"].set(triangleMesh(3));
	s->meshes()["Kestrion.Liver.Lesion"].modifyAttributes([](Properties& a) { a.setParam("color", Eigen::Vector4d(0, 1, 0, 1)); });
	s->images()["Kestrion.Segmentation"].set(smallImage());
	auto cloud = std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{{1, 1, 1}, {2, 2, 2}}, nullptr, nullptr, "cloud");
	s->pointclouds()["Kestrion.Skeleton"].set(std::move(cloud));
	auto graph = std::make_unique<Graph>();
	graph->addNode({Eigen::Vector3d(0, 0, 0), 1.0});
	graph->addNode({Eigen::Vector3d(0, 0, 5), 0.5});
	// The edge names its ends by position, so both nodes have to be in the graph first.
	graph->addEdge(0, 1);
	s->graphs()["Kestrion.Aorta"].set(std::move(graph));
	AnatomicalStructureDeformation deformation(ScaledIso3(Eigen::Vector3d(1, 1, 1), Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 2, 0), 1.5));
	// Three vectors, as many as the vertices of triangleMesh(0), which is stored as a mesh under
	// the same key.
	deformation.meshDeformations().emplace("Kestrion.Liver",
		AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::vector<Eigen::Vector3d>{{0.1, 0, 0}, {0, 0.2, 0}, {0, 0, 0.3}}));
	s->deformations()["Kestrion.Liver"].set(deformation);
	s->deformations()["Kestrion.Liver"].modifyAttributes([](Properties& a) { a.setParam("source", std::string("registration")); });
	return s;
}

/// Two structures and content of the collection's own.
inline std::unique_ptr<GenericASC> richCollection()
{
	auto collection = std::make_unique<GenericASC>(false);
	collection->setName("Patient 7");
	collection->addAnatomicalStructure("Kestrion.Liver", richStructure("Kestrion.Liver"));
	// In contrast to the rich structure, this one is built without an identifier and holds a
	// single keypoint.
	auto vertebra = std::make_unique<GenericAnatomicalStructure>();
	vertebra->keypoints()["Kestrion.Spine.Vertebra.Body.Center"].set(Eigen::Vector3d(0, 0, 40));
	collection->addAnatomicalStructure("Kestrion.Spine.Vertebra", std::move(vertebra));
	collection->keypoints()["Kestrion.Position"].set(Eigen::Vector3d(9, 9, 9));
	collection->setMatrixToWorld(placement(-0.2, {0, 10, 0}), false);
	return collection;
}

// The file object writes into the local vector. A failed save returns an empty vector, whatever
// was written before, so callers check for emptiness.
inline std::vector<char> saveToBytes(const DataList& data)
{
	std::vector<char> bytes;
	KestrionFile file(bytes);
	return file.save(data) ? bytes : std::vector<char>{};
}

// The bytes are taken by value, so the caller's buffer stays as it was and can still be compared
// after loading. The result may hold no value, which callers test before using it.
inline std::optional<OwningDataList> loadFromBytes(std::vector<char> bytes)
{
	KestrionFile file(bytes);
	return file.load();
}
}
