/*
 * Builds the structures, transforms and point lists that the deformation tests share.
 * makeStructure fills a structure with fixed geometry, which a test deforms; allPoints and
 * collectionPoints then flatten the result into one list, and expectNear compares two such lists
 * index by index. That works only while both sides hold the same keys and point counts, because
 * the order of the list is the only link between a point and its counterpart.
 */
#pragma once

#include "anatomy/objectpoints/ObjectPointVectors.h"
#include "anatomy/structures/ContentType.h"
#include "tests/anatomy/structures/StructureFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kestrion::DeformationFixtures
{
using Points = std::vector<Eigen::Vector3d>;
using AnatomyPlugin::ContentType;

// The content types whose objects can be read and written as a list of points; planes and images
// are left out. The static is built on first use and handed out by reference.
inline const std::vector<ContentType>& pointKinds()
{
	static const std::vector<ContentType> kinds = {ContentType::Meshes, ContentType::PointClouds, ContentType::Graphs,
													ContentType::Splines, ContentType::Keypoints};
	return kinds;
}

// The angle is in radians. The axis may have any length but zero: it is normalised here because
// AngleAxisd needs a unit vector to give a rotation matrix.
inline ScaledIso3 similarityTransform(const Eigen::Vector3d& center, double angle, const Eigen::Vector3d& axis,
									  const Eigen::Vector3d& translation, double scale)
{
	return ScaledIso3(center, Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix(), translation, scale);
}

/// The translation by t (no centre).
inline ScaledIso3 translationBy(const Eigen::Vector3d& t)
{
	ScaledIso3 s = ScaledIso3::identity();
	s.translation() = t;
	return s;
}

/// A structure with one object of each point kind under "a" (the mesh also under "b"), a plane
/// "p", an image set "img" and a stored deformation "d"; objects carry matrices of their own.
inline std::unique_ptr<GenericAnatomicalStructure> makeStructure(const std::string& identifier, double offset = 0.0)
{
	using namespace StructureFixtures;
	auto s = std::make_unique<GenericAnatomicalStructure>(identifier);
	// The offset moves the geometry and keypoints along x. The plane, the image set and the stored
	// deformation are the same for every offset: with 10, keypoint "a" is at (11, 2, 3), while the
	// stored position stays (1, 2, 3).
	const Eigen::Vector3d o(offset, 0, 0);
	auto mesh = makeMesh({o + Eigen::Vector3d(0, 0, 0), o + Eigen::Vector3d(2, 0, 0), o + Eigen::Vector3d(0, 3, 0),
						  o + Eigen::Vector3d(1, 1, 2)});
	mesh->addFace(0, 1, 3);
	// Faces and matrix are set before the move below, which leaves the local pointer null.
	mesh->setMatrixToWorld(similarity(0.3, {0, 0, 1}, {1, 2, 3}));
	s->meshes().set("a", std::move(mesh));
	s->meshes().set("b", makeMesh({o + Eigen::Vector3d(5, 5, 5), o + Eigen::Vector3d(6, 5, 5), o + Eigen::Vector3d(5, 7, 5)}));
	auto cloud = makePointCloud({o + Eigen::Vector3d(1, 0, 0), o + Eigen::Vector3d(0, 4, 1), o + Eigen::Vector3d(2, 2, 2)});
	cloud->setMatrixToWorld(similarity(-0.4, {1, 0, 0}, {0, 1, 0}, 2.0));
	s->pointclouds().set("a", std::move(cloud));
	auto graph = makeGraph({o + Eigen::Vector3d(0, 0, 1), o + Eigen::Vector3d(3, 0, 1), o + Eigen::Vector3d(0, 1, 4)});
	graph->setMatrixToWorld(similarity(0.9, {0, 1, 0}, {-2, 0, 0}));
	s->graphs().set("a", std::move(graph));
	s->splines().set("a", std::make_unique<Spline>(Points{o + Eigen::Vector3d(0, -1, 0), o + Eigen::Vector3d(1, 1, 0),
														  o + Eigen::Vector3d(3, 1, 1)}));
	setKeypoint(*s, "a", o + Eigen::Vector3d(1, 2, 3));
	setKeypoint(*s, "z", o + Eigen::Vector3d(-1, 0, 2));
	s->planes()["p"].set(Eigen::Vector4d(0, 0, 1, -3));
	s->images().set("img", makeImageSet({4, 4, 2}, {1, 1, 2}));
	AnatomicalStructureDeformation stored(similarityTransform({0, 0, 0}, 0.2, {0, 0, 1}, {1, 0, 0}, 1.0));
	// Four displacements, one for each point of mesh "a".
	stored.meshDeformations()["a"] = AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), Points(4, {0.1, 0, 0}));
	stored.keypointDeformations()["a"] = {Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0, 1, 0)};
	s->deformations()["d"].set(stored);
	return s;
}

/// Every point of the structure's meshes, point clouds, graphs, splines and keypoints, by key.
inline Points allPoints(const AnatomicalStructure& s)
{
	Points points;
	// Appends to the one shared list. A std::set iterates in sorted order, so structures with
	// equal keys line up whatever order their objects were added in.
	const auto append = [&](ContentType type, const std::set<std::string>& keys) {
		for (const auto& key : keys)
			AnatomyPluginUtils::appendObject(s, key, type, points);
	};
	append(ContentType::Meshes, s.meshes().keys());
	append(ContentType::PointClouds, s.pointclouds().keys());
	append(ContentType::Graphs, s.graphs().keys());
	append(ContentType::Splines, s.splines().keys());
	append(ContentType::Keypoints, s.keypoints().keys());
	return points;
}

/// `allPoints` of every structure of the collection, in index order.
inline Points collectionPoints(const AnatomicalStructureCollection& c)
{
	Points points;
	for (int i = 0; i < c.numAnatomicalStructures(); ++i)
	{
		const Points p = allPoints(c.anatomicalStructure(i));
		points.insert(points.end(), p.begin(), p.end());
	}
	return points;
}

inline void expectNear(const Points& a, const Points& b, double tolerance, const std::string& what)
{
	// A size mismatch ends this helper before any index runs past the shorter list; the calling
	// test still goes on.
	ASSERT_EQ(a.size(), b.size()) << what;
	// A NaN distance is not less than the tolerance, so it fails too.
	for (size_t i = 0; i < a.size(); ++i)
		EXPECT_LT((a[i] - b[i]).norm(), tolerance) << what << " point " << i << ": " << a[i].transpose() << " vs " << b[i].transpose();
}

inline Points transformed(const Points& points, const ScaledIso3& s)
{
	// Keeps order and count, so the result can be compared index by index with the input.
	Points out;
	for (const auto& p : points)
		out.push_back(s * p);
	return out;
}
}
