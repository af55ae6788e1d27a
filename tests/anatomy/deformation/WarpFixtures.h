#pragma once

#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/display/resources/Repository_KestrionAnatomyPluginShadersRepository.h"
#include "host/core/Resource.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <vector>

namespace Kestrion::WarpFixtures
{
using Points = std::vector<Eigen::Vector3d>;
using Samples = ApplyASCDeformation::DeformationData;

inline ScaledIso3 similarityAbout(const Eigen::Vector3d& center, double angle, const Eigen::Vector3d& axis,
								  const Eigen::Vector3d& translation, double scale)
{
	return ScaledIso3(center, Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix(), translation, scale);
}

/// n points spread over a sphere (a Fibonacci lattice), in the structure's own frame.
inline Points spherePoints(int n, const Eigen::Vector3d& center, double radius)
{
	Points points;
	for (int i = 0; i < n; ++i)
	{
		const double z = 1.0 - 2.0 * (i + 0.5) / n;
		const double phi = 2.399963229728653 * i;
		const double r = std::sqrt(1.0 - z * z);
		points.push_back(center + radius * Eigen::Vector3d(r * std::cos(phi), r * std::sin(phi), z));
	}
	return points;
}

/// A smooth bump per point: the per-vertex displacements of a deformable part.
inline Points bumps(const Points& points, double amplitude)
{
	Points out;
	for (const Eigen::Vector3d& p : points)
		out.push_back(amplitude * Eigen::Vector3d(std::sin(0.3 * p.y()), std::cos(0.2 * p.z()), std::sin(0.25 * p.x())));
	return out;
}

/// Two vertebra-like structures a few centimetres apart: "Kestrion.Spine.L1" with a mesh "body"
/// (60 vertices, placed by a matrix of its own), a point cloud "cloud" and keypoints "a".."e";
/// "Kestrion.Spine.L2" with keypoints "a".."c" only.
inline std::unique_ptr<GenericASC> makeSpine()
{
	using namespace StructureFixtures;
	auto collection = std::make_unique<GenericASC>();
	auto l1 = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L1");
	auto mesh = makeMesh(spherePoints(60, Eigen::Vector3d::Zero(), 12.0));
	mesh->setMatrixToWorld(similarity(0.3, {0, 0, 1}, {2, -3, 5}));
	l1->meshes().set("body", std::move(mesh));
	l1->pointclouds().set("cloud", makePointCloud(spherePoints(7, Eigen::Vector3d(0, 18, 0), 4.0)));
	const Points kp = {{-14, 0, 1}, {14, 1, 0}, {0, 16, 4}, {1, -15, -2}, {0, 2, 15}};
	for (int i = 0; i < 5; ++i)
		setKeypoint(*l1, std::string(1, static_cast<char>('a' + i)), kp[static_cast<std::size_t>(i)]);
	auto l2 = std::make_unique<GenericAnatomicalStructure>("Kestrion.Spine.L2");
	for (int i = 0; i < 3; ++i)
		setKeypoint(*l2, std::string(1, static_cast<char>('a' + i)), kp[static_cast<std::size_t>(i)] + Eigen::Vector3d(0, 0, -35));
	collection->addAnatomicalStructure(std::move(l1));
	collection->addAnatomicalStructure(std::move(l2));
	return collection;
}

/// A deformation of `makeSpine`: a global similarity; for L1 its own similarity, a mesh part with
/// displacements, a point-cloud part and keypoint displacements; for L2 keypoint displacements.
inline ASCDeformation makeSpineDeformation(const AnatomicalStructureCollection& spine)
{
	ASCDeformation deformation(similarityAbout({0, 0, -15}, 0.05, {0, 1, 1}, {1.5, -0.5, 2.0}, 1.02));
	const AnatomicalStructure& l1 = *spine.anatomicalStructureByIdentifier("Kestrion.Spine.L1");
	AnatomicalStructureDeformation d1(similarityAbout({0, 0, 0}, -0.04, {1, 0, 0}, {0.5, 0.2, -0.3}, 0.98));
	const Mesh& body = *l1.meshes().at("body").value();
	Points world;
	for (const Eigen::Vector3d& v : body.vertices())
		world.push_back((body.matrixToWorld() * v.homogeneous()).head<3>());
	d1.meshDeformations()["body"] =
		AnatomicalStructurePointwiseDeformation(similarityAbout({0, 0, 0}, 0.02, {0, 0, 1}, {0.1, 0, 0}, 1.0), bumps(world, 0.8));
	d1.pointCloudDeformations()["cloud"] = AnatomicalStructurePointwiseDeformation(similarityAbout({0, 18, 0}, 0.1, {1, 0, 0}, {0, 0, 0.5}, 1.0));
	for (const std::string& key : l1.keypoints().keys())
		d1.keypointDeformations()[key] = {l1.keypoints().at(key).value(), Eigen::Vector3d(0.3, -0.2, 0.4)};
	deformation.deformations()["Kestrion.Spine.L1"] = d1;

	const AnatomicalStructure& l2 = *spine.anatomicalStructureByIdentifier("Kestrion.Spine.L2");
	AnatomicalStructureDeformation d2;
	for (const std::string& key : l2.keypoints().keys())
		d2.keypointDeformations()[key] = {l2.keypoints().at(key).value(), Eigen::Vector3d(-0.5, 0.25, 0.0)};
	deformation.deformations()["Kestrion.Spine.L2"] = d2;
	return deformation;
}

/// The image of sample i under its own local map, M·(p + d).
inline Eigen::Vector3d sampleImage(const Samples& s, std::size_t i)
{
	const Eigen::Matrix4d m = s.matrices[static_cast<std::size_t>(s.positions[i].w())].cast<double>();
	return (m * (s.positions[i].head<3>() + s.displacements[i].head<3>()).cast<double>().homogeneous()).head<3>();
}

/// Installs the module's shader repository for the test's lifetime.
class ShaderRepository
{
public:
	ShaderRepository() { Resource::addRepository(&m_repository); }
	~ShaderRepository() { Resource::removeRepository(&m_repository); }
	ShaderRepository(const ShaderRepository&) = delete;
	ShaderRepository& operator=(const ShaderRepository&) = delete;

private:
	AnatomyPlugin::Repository_KestrionAnatomyPluginShadersRepository m_repository;
};
}
