#include "data/generator/SampleSpine.h"

#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/mesh/Mesh.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::SampleSpine
{
namespace
{
constexpr double pi = 3.14159265358979323846;

double degrees(double angle)
{
	return angle * pi / 180.0;
}

/// A vertebra's own frame, patient LPS like the world: body centre at the origin, x to the
/// patient's left, y posterior (the arch and processes lie at +y), z up.
struct Keypoint
{
	const char* key;
	Eigen::Vector3d position;
};

const Keypoint keypoints[] = {
	{"Kestrion.Spine.Vertebra.Body.Center", {0, 0, 0}},
	{"Kestrion.Spine.Vertebra.LeftPedicle.Center", {12, 20, 4}},
	{"Kestrion.Spine.Vertebra.RightPedicle.Center", {-12, 20, 4}},
	{"Kestrion.Spine.Vertebra.NerveChannel.Center", {0, 28, 2}},
	{"Kestrion.Spine.Vertebra.SpinousProcess", {0, 58, -9}},
	{"Kestrion.Spine.Vertebra.LeftTransverseProcess", {38, 26, 5}},
	{"Kestrion.Spine.Vertebra.RightTransverseProcess", {-38, 26, 5}},
};

/// A plane through `point` with normal `normal`, as (n, d) with n·x + d = 0.
Eigen::Vector4d plane(const Eigen::Vector3d& normal, const Eigen::Vector3d& point)
{
	const Eigen::Vector3d n = normal.normalized();
	return Eigen::Vector4d(n.x(), n.y(), n.z(), -n.dot(point));
}

const std::pair<const char*, Eigen::Vector4d> planes[] = {
	{"Kestrion.Spine.Vertebra.SuperiorEndPlate", plane({0, -0.05, 1}, {0, 0, 12.5})},
	{"Kestrion.Spine.Vertebra.InferiorEndPlate", plane({0, 0.05, 1}, {0, 0, -12.5})},
	{"Kestrion.Spine.Vertebra.LeftSuperiorArticularFacet", plane({1, -0.6, 0}, {14, 32, 14})},
	{"Kestrion.Spine.Vertebra.RightSuperiorArticularFacet", plane({-1, -0.6, 0}, {-14, 32, 14})},
};

/// Where each vertebra sits in the spine: identifier, height of its body centre (mm), the angle
/// by which its top leans forward (degrees, a turn about the patient's left, +x) and how far its
/// centre lies anterior (mm, towards −y).
struct Level
{
	const char* identifier;
	double height;
	double forwardTilt;
	double anterior;
};

// The standard anatomy identifiers, so that default colours and merge groups apply as to a user's spine.
const Level levels[] = {
	{"L1", 105, 6, 0},
	{"L2", 70, 2, 4},
	{"L3", 35, -2, 6},
	{"L4", 0, -6, 4},
};

/// A closed elliptic cylinder: the vertebral body, 40 × 30 × 25 mm.
std::unique_ptr<Mesh> bodyMesh(const Eigen::Affine3d& toWorld)
{
	constexpr int segments = 16;
	auto mesh = std::make_unique<Mesh>("body");
	for (double z : {-bodyHalfHeight, bodyHalfHeight})
		for (int i = 0; i < segments; ++i)
		{
			const double a = 2.0 * pi * i / segments;
			mesh->addVertex(toWorld * Eigen::Vector3d(bodyRadii.x() * std::cos(a), bodyRadii.y() * std::sin(a), z));
		}
	const int bottom = static_cast<int>(mesh->addVertex(toWorld * Eigen::Vector3d(0, 0, -bodyHalfHeight)));
	const int top = static_cast<int>(mesh->addVertex(toWorld * Eigen::Vector3d(0, 0, bodyHalfHeight)));
	for (int i = 0; i < segments; ++i)
	{
		const int j = (i + 1) % segments;
		mesh->addFace(i, j, segments + j);
		mesh->addFace(i, segments + j, segments + i);
		mesh->addFace(bottom, j, i);
		mesh->addFace(top, segments + i, segments + j);
	}
	return mesh;
}
}

Eigen::Affine3d knownSimilarity()
{
	Eigen::Affine3d s = Eigen::Affine3d::Identity();
	s.translate(Eigen::Vector3d(12, -7, 5));
	s.rotate(Eigen::AngleAxisd(degrees(8), Eigen::Vector3d(1, -2, 3).normalized()));
	s.scale(1.05);
	return s;
}

std::unique_ptr<GenericASC> makeFixedSpine()
{
	return makeSpine(Eigen::Affine3d::Identity());
}

std::unique_ptr<GenericASC> makeMovingSpine()
{
	return makeSpine(knownSimilarity().inverse());
}

std::vector<Vertebra> vertebrae()
{
	std::vector<Vertebra> out;
	for (const Level& level : levels)
	{
		Eigen::Affine3d pose = Eigen::Affine3d::Identity();
		pose.translate(Eigen::Vector3d(0, -level.anterior, level.height));
		// About +x a positive turn takes +y (posterior) towards +z: the top leans anterior.
		pose.rotate(Eigen::AngleAxisd(degrees(level.forwardTilt), Eigen::Vector3d::UnitX()));
		out.push_back(Vertebra{level.identifier, pose});
	}
	return out;
}

std::unique_ptr<GenericASC> makeSpine(const Eigen::Affine3d& placement)
{
	auto spine = std::make_unique<GenericASC>();
	spine->setName("Lumbar spine");
	// A plane (n, d) moves to M⁻ᵀ·(n, d) under the affine map M.
	for (const Vertebra& level : vertebrae())
	{
		const Eigen::Affine3d toWorld = placement * level.pose;
		const Eigen::Matrix4d planeMap = toWorld.matrix().inverse().transpose();

		auto vertebra = std::make_unique<GenericAnatomicalStructure>(level.identifier);
		for (const Keypoint& keypoint : keypoints)
			vertebra->keypoints()[keypoint.key].set(toWorld * keypoint.position);
		for (const auto& [key, value] : planes)
			vertebra->planes()[key].set(planeMap * value);
		vertebra->meshes().set("Kestrion.Spine.Vertebra.Body", bodyMesh(toWorld));
		spine->addAnatomicalStructure(std::move(vertebra));
	}
	return spine;
}
}
