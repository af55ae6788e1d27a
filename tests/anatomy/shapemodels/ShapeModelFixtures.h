#pragma once

#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/lib/io/KestrionFile.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RegistrationShapes.h"

#include <gtest/gtest.h>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

/// Hand-made shape models: structures with one small closed sphere mesh each and modes whose
/// displacements are known, so evaluations can be checked number by number.
namespace Kestrion::ShapeModelFixtures
{
/// Mode j of a mesh with `vertices` vertices: vertex k moves by (j + 1)·(k + 1)/vertices along x
/// and by (j + 1)/10 along z.
inline std::vector<Eigen::Vector3d> modeDisplacements(int j, std::size_t vertices)
{
	std::vector<Eigen::Vector3d> d(vertices);
	for (std::size_t k = 0; k < vertices; ++k)
		d[k] = Eigen::Vector3d((j + 1.0) * (k + 1.0) / static_cast<double>(vertices), 0.0, (j + 1.0) / 10.0);
	return d;
}

/// A mode entry holding the given displacements for one mesh key.
inline void setMode(AnatomicalStructure& structure, int j, const std::string& meshKey, std::vector<Eigen::Vector3d> displacements)
{
	AnatomicalStructureDeformation mode(ScaledIso3::identity());
	mode.meshDeformations()[meshKey] = AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::move(displacements));
	structure.deformations()[LinearShapeModel::modeKey(j)].set(std::move(mode));
}

/// A structure with a 42-vertex sphere under the mesh key "surface" and `modes` modes.
inline std::unique_ptr<GenericAnatomicalStructure> modelStructure(const std::string& identifier, int modes,
	const Eigen::Vector3d& center = Eigen::Vector3d::Zero())
{
	auto structure = std::make_unique<GenericAnatomicalStructure>(identifier);
	structure->meshes().set("surface", RegistrationShapes::icosphere(10.0, 1, center));
	const std::size_t vertices = structure->meshes().at("surface").value()->vertices().size();
	for (int j = 0; j < modes; ++j)
		setMode(*structure, j, "surface", modeDisplacements(j, vertices));
	return structure;
}

/// "A" with five modes and "B" with three, both focused-able; the focus on "A".
inline std::unique_ptr<GenericASC> twoStructureModel()
{
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(modelStructure("A", 5));
	model->addAnatomicalStructure(modelStructure("B", 3, Eigen::Vector3d(40, 0, 0)));
	model->setFocus(0);
	return model;
}

/// The collection block, the structure prototypes and the registration methods, as the module
/// registers them; once.
inline void registerFileBlocks()
{
	static const bool added = [] {
		RegistrationFixtures::registerMethods();
		AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
		AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
		return KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	}();
	(void)added;
}

/// The world vertices of the structure's mesh under the key.
inline std::vector<Eigen::Vector3d> worldVertices(const AnatomicalStructure& structure, const std::string& key)
{
	const Mesh& mesh = *structure.meshes().at(key).value();
	const Eigen::Matrix4d toWorld = mesh.matrixToWorld();
	std::vector<Eigen::Vector3d> world;
	for (const Eigen::Vector3d& v : mesh.vertices())
		world.push_back((toWorld * v.homogeneous()).head<3>());
	return world;
}

/// The world vertices of the structure's mesh "surface".
inline std::vector<Eigen::Vector3d> surface(const AnatomicalStructure& structure)
{
	return worldVertices(structure, "surface");
}

/// A message as the log should receive it.
struct Message
{
	int level;
	std::string category;
	std::string text;
};

/// Every captured message at `minLevel` or above of the class (category `own` or none), with its
/// level, category and text, in order; messages of the classes it calls are left aside.
inline void expectMessages(const Log::ScopedCapture& log, int minLevel, const std::string& own, const std::vector<Message>& expected)
{
	std::vector<Log::Record> records;
	for (const Log::Record& r : log.records())
		if (r.level >= minLevel && (r.category.empty() || r.category == own))
			records.push_back(r);
	ASSERT_EQ(records.size(), expected.size()) << (records.empty() ? std::string() : records.front().text);
	for (std::size_t i = 0; i < records.size(); ++i)
	{
		EXPECT_EQ(records[i].text, expected[i].text) << i;
		EXPECT_EQ(records[i].level, expected[i].level) << expected[i].text;
		EXPECT_EQ(records[i].category, expected[i].category) << expected[i].text;
	}
}
}
