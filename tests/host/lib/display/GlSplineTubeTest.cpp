// The tube around a spline: every ring is a circle of the radius about a line through the curve,
// also where the curve rests on repeated points, and a curve without length gives no tube.
#include "host/lib/display/GlSpline.h"
#include "host/lib/mesh/Spline.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <string>

using namespace Kestrion;

TEST(GlSplineTube, RingsStayCircularWhereTheCurveRepeatsAPoint)
{
	const Eigen::Vector3d a(1, 2, 3), b(11, 2, 3), c(1, 12, 3);
	struct Case
	{
		std::string name;
		std::vector<Eigen::Vector3d> points;
		bool closed;
		double endT;
		/// All points lie on the line a–b, so every vertex lies at the radius from it.
		bool onLineAB;
	};
	const std::vector<Case> cases = {
		{"two points", {a, b}, false, 1.0, true},
		{"first three points equal", {a, a, a, b}, false, 1.0, true},
		{"last three points equal", {a, b, b, b}, false, 1.0, true},
		{"first points equal, ending early", {a, a, a, b}, false, 0.6, true},
		{"closed with its first two points equal", {a, a, b, c}, true, 1.0, false},
	};
	const double thickness = 2.0;
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		const GlSpline::TubeVertices tube = GlSpline::tubeVertices(Spline(test.points, test.closed), thickness, test.endT);
		ASSERT_FALSE(tube.positions.empty());
		ASSERT_EQ(tube.positions.size(), tube.normals.size());
		const Eigen::ParametrizedLine<double, 3> line = Eigen::ParametrizedLine<double, 3>::Through(a, b);
		int bad = 0;
		for (std::size_t i = 0; i < tube.positions.size(); i += 3)
		{
			const Eigen::Vector3d p(tube.positions[i], tube.positions[i + 1], tube.positions[i + 2]);
			const Eigen::Vector3d n(tube.normals[i], tube.normals[i + 1], tube.normals[i + 2]);
			const bool sound = p.allFinite() && std::abs(n.norm() - 1.0) < 1e-5 &&
							   (!test.onLineAB || std::abs(line.distance(p) - 0.5 * thickness) < 1e-4);
			bad += sound ? 0 : 1;
		}
		EXPECT_EQ(bad, 0) << "of " << tube.positions.size() / 3 << " vertices";
	}
}

TEST(GlSplineTube, ACurveWithoutLengthHasNoTube)
{
	const Eigen::Vector3d a(1, 2, 3), b(11, 2, 3);
	for (const auto& [name, spline, endT] : {std::tuple{"one point", Spline({a}), 1.0}, {"two equal points", Spline({a, a}), 1.0},
			 {"closed, all points equal", Spline({a, a, a}, true), 1.0}, {"ending at its start", Spline({a, b}), 0.0}})
	{
		SCOPED_TRACE(name);
		const GlSpline::TubeVertices tube = GlSpline::tubeVertices(spline, 2.0, endT);
		EXPECT_TRUE(tube.positions.empty());
		EXPECT_TRUE(tube.normals.empty());
	}
}
