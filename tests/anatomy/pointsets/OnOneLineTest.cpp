/*
 * Checks the test for points that lie on one line, which must allow for rounding far from the
 * origin without taking a thin triangle for a line.
 */
#include "anatomy/pointsets/OnOneLine.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using Points = std::vector<Eigen::Vector3d>;

TEST(OnOneLine, PointsThatFixNoTurnAboutALine)
{
	// Doubles near 2e6 are about 2e-10 apart, so points on a line stray by about that much, while
	// the thin triangle's height of 1e-3 is still well above it.
	const Eigen::Vector3d far(1e6, -2e6, 3e5);
	const struct
	{
		const char* name;
		Points points;
		bool line;
	} cases[] = {
		{"none", {}, true},
		{"one", {{1, 2, 3}}, true},
		{"two", {{1, 2, 3}, {4, 0, 1}}, true},
		{"three at one place", {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}}, true},
		{"four on a line far out", {far, far + Eigen::Vector3d(1, 1, 1), far + Eigen::Vector3d(2, 2, 2), far + Eigen::Vector3d(5, 5, 5)}, true},
		{"a triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
		{"a thin triangle far out", {far, far + Eigen::Vector3d(10, 0, 0), far + Eigen::Vector3d(5, 1e-3, 0)}, false},
		{"a tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(AnatomyPluginUtils::onOneLine(c.points), c.line) << c.name;
}
