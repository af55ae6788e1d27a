/*
 * Shared helpers for the registration tests: they build structures and collections with known
 * geometry, measure how well a map fits, and check log messages. Keypoints and planes are given as
 * plain lists, turned into keyed entries by structureWith(), optionally carried through a map, and
 * gathered into a collection; keypointsOf() and allKeypoints() turn them back into lists for
 * comparison. A separate group runs cases under a log capture and looks for the messages they have
 * to produce. registerMethods() fills the factory shared by the registration methods.
 */
#pragma once

#include "anatomy/registration/ASCRegistrationMethod.h"
#include "anatomy/registration/AlignStructuresByTranslation.h"
#include "anatomy/registration/AutomaticRegistration.h"
#include "anatomy/registration/DeformableMesh.h"
#include "anatomy/registration/ImageRegistration.h"
#include "anatomy/registration/ModifyBehavior.h"
#include "anatomy/registration/PerAnatomy.h"
#include "anatomy/registration/PointsAndPlanes.h"
#include "anatomy/registration/icp/ICP.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/HostAtStep.h"
#include "tests/anatomy/structures/StructureFixtures.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion::RegistrationFixtures
{
using Points = std::vector<Eigen::Vector3d>;
using AnatomicalStructureRegistrations::AutomaticRegistration;
using AnatomicalStructureRegistrations::PointsAndPlanes;

/// The methods the plug-in registers, in its order (what exists of them).
inline void registerMethods()
{
	ASCRegistrationMethod::Factory& methods = ASCRegistrationMethod::factory();
	methods.registerType([] { return std::make_unique<ASCRegistrationMethods::ModifyBehavior>(); });
	methods.registerType([] { return std::make_unique<ASCRegistrationMethods::AlignStructuresByTranslation>(); });
	methods.registerType([] { return std::make_unique<ASCRegistrationMethods::ICP>(); });
	// The two strings are the parts after the prefixes that the wrapper adds, so this one is
	// identified as "PerAnatomyPointsAndPlanes" and named "Per-Anatomy Points and Planes".
	methods.registerType(
		[] { return std::make_unique<ASCRegistrationMethods::PerAnatomy<PointsAndPlanes>>("PointsAndPlanes", "Points and Planes"); });
	methods.registerType([] {
		return std::make_unique<ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::DeformableMesh>>("DeformableMesh",
																											   "Deformable Mesh");
	});
	methods.registerType([] {
		return std::make_unique<ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::ImageRegistration>>("RigidImages",
																												  "Rigid Images");
	});
	methods.registerType(
		[] { return std::make_unique<ASCRegistrationMethods::PerAnatomy<AutomaticRegistration>>("Automatic", "Automatic"); });
}

/// x ↦ s·R(angle about axis)·x + t.
inline Eigen::Affine3d similarity(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t, double s)
{
	Eigen::Affine3d a = Eigen::Affine3d::Identity();
	// Eigen multiplies each of these steps on the right, so the step written last acts on a point
	// first: scale, then rotation, then translation. With s = 2, no rotation and t = (1, 0, 0),
	// the point (1, 0, 0) goes to (2, 0, 0) and then to (3, 0, 0). Another order would scale or
	// turn t as well.
	a.translate(t);
	a.rotate(Eigen::AngleAxisd(angle, axis.normalized()));
	a.scale(s);
	return a;
}

inline Eigen::Vector4d planeThrough(const Eigen::Vector3d& normal, const Eigen::Vector3d& point)
{
	const Eigen::Vector3d n = normal.normalized();
	// A plane (n, d) holds the points x with n·x + d = 0. The normal (0, 0, 2) through (0, 0, 40)
	// becomes (0, 0, 1, −40).
	return Eigen::Vector4d(n.x(), n.y(), n.z(), -n.dot(point));
}

/// A plane carried by an affine map.
inline Eigen::Vector4d carry(const Eigen::Affine3d& map, const Eigen::Vector4d& plane)
{
	// Planes need the inverse transpose, so that a point on the plane stays on it after both are
	// mapped; the map has to be invertible. A scale of 2 takes (0, 0, 1, −40) to (0, 0, 0.5, −40),
	// the plane z = 80. The normal is not brought back to unit length.
	return map.matrix().inverse().transpose() * plane;
}

// Keys come from the position in the list, so two structures built from lists of equal length
// share all their keys.
inline std::unique_ptr<GenericAnatomicalStructure> structureWith(const std::string& identifier, const Points& keypoints,
																  const std::vector<Eigen::Vector4d>& planes = {},
																  const Eigen::Affine3d& map = Eigen::Affine3d::Identity())
{
	auto s = std::make_unique<GenericAnatomicalStructure>(identifier);
	for (std::size_t i = 0; i < keypoints.size(); ++i)
		s->keypoints()["k" + std::to_string(i)].set(map * keypoints[i]);
	for (std::size_t i = 0; i < planes.size(); ++i)
		s->planes()["p" + std::to_string(i)].set(carry(map, planes[i]));
	return s;
}

/// A moved copy of a structure's keypoints and planes: what a registration must map back.
inline Points keypointsOf(const AnatomicalStructure& s)
{
	// Follows the order of the entries, so lists of two structures can be compared by index when
	// both have the same keys.
	Points points;
	for (const auto& [key, entry] : s.keypoints().entries)
		points.push_back(entry.value());
	return points;
}

inline void expectMapsOnto(const ScaledIso3& map, const Points& from, const Points& to, double tolerance, const std::string& what = {})
{
	// A failed ASSERT leaves this helper but not the calling test; it keeps the loop from reading
	// past the end of the shorter list.
	ASSERT_EQ(from.size(), to.size()) << what;
	for (std::size_t i = 0; i < from.size(); ++i)
		EXPECT_LT((map * from[i] - to[i]).norm(), tolerance) << what << " point " << i;
}

/// The angle, in degrees, of the rotation between two orthogonal matrices.
inline double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b)
{
	// The transpose stands in for the inverse, which holds for orthogonal matrices alone; any
	// scale has to be divided out beforehand. Equal matrices give the identity and an angle of 0.
	return Eigen::AngleAxisd(a * b.transpose()).angle() * 180.0 / 3.14159265358979323846;
}

inline std::unique_ptr<GenericASC> collectionOf(std::vector<std::unique_ptr<GenericAnatomicalStructure>> structures)
{
	// Takes over the structures and adds them in list order, so a position in the list is also the
	// index in the collection.
	auto c = std::make_unique<GenericASC>();
	for (auto& s : structures)
		c->addAnatomicalStructure(std::move(s));
	return c;
}

inline std::unique_ptr<GenericASC> collectionWith(std::unique_ptr<GenericAnatomicalStructure> structure)
{
	auto c = std::make_unique<GenericASC>();
	c->addAnatomicalStructure(std::move(structure));
	return c;
}

/// Every keypoint of every structure, in structure and key order.
inline Points allKeypoints(const AnatomicalStructureCollection& c)
{
	Points points;
	for (int i = 0; i < c.numAnatomicalStructures(); ++i)
	{
		const Points p = keypointsOf(c.anatomicalStructure(i));
		points.insert(points.end(), p.begin(), p.end());
	}
	return points;
}

/// A message a case must log: its level, its category and its text (a text ending in "…" is its
/// beginning).
struct LoggedMessage
{
	int level;
	std::string category;
	std::string text;
};

/// What a case does, and messages it must log among any others.
struct LoggingCase
{
	std::string what;
	std::function<void()> run;
	std::vector<LoggedMessage> expected;
};

/// Runs every case under a capture and finds each expected message by its text, then compares
/// its category and level.
inline void expectLogged(const std::vector<LoggingCase>& cases)
{
	for (const LoggingCase& c : cases)
	{
		// A new capture for each case keeps a message of an earlier case from satisfying a later
		// one.
		Log::ScopedCapture capture(Log::Detail);
		c.run();
		const std::vector<Log::Record> records = capture.records();
		for (const LoggedMessage& message : c.expected)
		{
			const std::size_t ellipsis = message.text.rfind("…");
			// Without an ellipsis the position is npos and the whole text is kept. With one, it
			// and anything after it are cut: "Skipping keypoints…" looks for records that begin
			// with "Skipping keypoints".
			const std::string wanted = message.text.substr(0, ellipsis);
			const auto found = std::find_if(records.begin(), records.end(), [&](const Log::Record& record) {
				return ellipsis == std::string::npos ? record.text == wanted : record.text.rfind(wanted, 0) == 0;
			});
			// Stops before the end iterator would be dereferenced, and with it the remaining
			// cases. Only the first record with a matching text is compared, so a later one with
			// the right level does not help.
			ASSERT_NE(found, records.end()) << c.what << ": " << message.text;
			EXPECT_EQ(found->category, message.category) << c.what << ": " << message.text;
			EXPECT_EQ(found->level, message.level) << c.what << ": " << message.text;
		}
	}
}
}
