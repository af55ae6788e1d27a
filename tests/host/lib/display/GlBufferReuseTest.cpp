// Objects keep their GL buffers between frames: an edit made after a frame must still show in
// the next one, whether it came through the object or straight to the data it draws.
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPlane.h"
#include "host/lib/display/GlPointCloud.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/GlSpline.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"
#include "host/lib/mesh/Spline.h"
#include "tests/support/RequireGl.h"
#include "tests/support/TopView.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace Kestrion
{
namespace
{
constexpr int side = 128;

// Compares per axis: the larger of the x and y errors must stay within the tolerance. A failed
// ASSERT leaves only this helper, so the calling test carries on and still removes its object from
// the view.
void expectNear(const Eigen::Vector2d& found, const Eigen::Vector2d& expected, double tolerance, const std::string& what)
{
	// Checked on its own because Eigen's maxCoeff does not promise to carry a NaN through, so the
	// comparison below could not be relied on to catch one.
	ASSERT_TRUE(found.allFinite()) << what << ": nothing drawn";
	EXPECT_LE((found - expected).cwiseAbs().maxCoeff(), tolerance) << what << ": at " << found.transpose() << ", expected "
																   << expected.transpose();
}
}

TEST(GlBufferReuse, EditsAfterAFrameShowInTheNext)
{
	KESTRION_REQUIRE_GL();
	// Each case: an object drawing something at `before`, and an edit moving it to `after`.
	struct Case
	{
		std::string name;
		// Returns the object to draw and hands back, through the reference, the edit to run later.
		// The edits hold raw pointers into the object, so they may run only while it lives.
		std::function<std::unique_ptr<GlAnnotation>(std::function<void()>& edit)> make;
		Eigen::Vector3d before, after;
	};
	const Eigen::Vector3d a(-20, 10, 0), b(25, -15, 0);
	const std::vector<Case> cases = {
		{"cloud point set", [&](std::function<void()>& edit) {
			 auto object = std::make_unique<GlPointCloud>(new PointCloud(std::vector<Eigen::Vector3d>{a}, nullptr, nullptr, "c"), true);
			 PointCloud* cloud = object->pointCloud();
			 // The pointer is captured by value, because the local variable holding it is gone
			 // once the maker returns.
			 edit = [cloud, b] { cloud->setPoint(0, b); };
			 return object;
		 }, a, b},
		{"cloud emptied and refilled", [&](std::function<void()>& edit) {
			 auto object = std::make_unique<GlPointCloud>(new PointCloud(std::vector<Eigen::Vector3d>{a}, nullptr, nullptr, "c"), true);
			 PointCloud* cloud = object->pointCloud();
			 // The count goes from 1 to 0 and back to 1 with no frame in between, so comparing
			 // numbers of points alone would miss this edit.
			 edit = [cloud, b] {
				 cloud->takeData();
				 cloud->addPoint(b);
			 };
			 return object;
		 }, a, b},
		{"spline moved on the spline itself", [&](std::function<void()>& edit) {
			 // The ends lie 5 to either side of a, x from -25 to -15, so the centre of what is lit
			 // falls on a itself.
			 auto object = std::make_unique<GlSpline>(new Spline(std::vector<Eigen::Vector3d>{a - Eigen::Vector3d(5, 0, 0), a + Eigen::Vector3d(5, 0, 0)}), true);
			 object->setLineWidth(3.0f);
			 Spline* spline = object->spline();
			 edit = [spline, b] { spline->setPoints({b - Eigen::Vector3d(5, 0, 0), b + Eigen::Vector3d(5, 0, 0)}); };
			 return object;
		 }, a, b},
		{"spline with dots at its points moved on the spline itself", [&](std::function<void()>& edit) {
			 auto object = std::make_unique<GlSpline>(new Spline(std::vector<Eigen::Vector3d>{a - Eigen::Vector3d(5, 0, 0), a + Eigen::Vector3d(5, 0, 0)}), true);
			 object->setLineWidth(3.0f);
			 object->setPointSize(9.0f);
			 Spline* spline = object->spline();
			 // The new points go to the spline without a call on the object that draws it, and
			 // there are two of them as before.
			 edit = [spline, b] { spline->setPoints({b - Eigen::Vector3d(5, 0, 0), b + Eigen::Vector3d(5, 0, 0)}); };
			 return object;
		 }, a, b},
		{"spline tube moved through the object", [&](std::function<void()>& edit) {
			 auto object = std::make_unique<GlSpline>(new Spline(std::vector<Eigen::Vector3d>{a - Eigen::Vector3d(5, 0, 0), a + Eigen::Vector3d(5, 0, 0)}), true);
			 object->setRenderMode(GlSpline::Tube);
			 object->setTubeThickness(3.0);
			 GlSpline* raw = object.get();
			 // The raw pointer stays good after the return, since moving the unique_ptr does not
			 // move the object it owns.
			 edit = [raw, b] { raw->setSplinePoints({b - Eigen::Vector3d(5, 0, 0), b + Eigen::Vector3d(5, 0, 0)}); };
			 return object;
		 }, a, b},
	};
	for (const Case& c : cases)
	{
		TopView top(side);
		std::function<void()> edit;
		std::unique_ptr<GlAnnotation> object = c.make(edit);
		object->setColor(Eigen::Vector3d(1, 1, 1));
		top.view.addObject(object.get());
		expectNear(top.litCentre(), top.pixelOf(c.before), 1.5, c.name + ", first frame");
		// With nothing changed, this frame must look the same when drawn from what the first one
		// left behind.
		expectNear(top.litCentre(), top.pixelOf(c.before), 1.5, c.name + ", frame without an edit");
		edit();
		expectNear(top.litCentre(), top.pixelOf(c.after), 1.5, c.name + ", frame after the edit");
		// The object is declared after the view and so is destroyed before it; it has to leave the
		// view first.
		top.view.removeObject(object.get());
	}

	// A plane's square only changes with its size: seen from above it grows from 10 to 40 mm.
	TopView top(side);
	GlPlane plane;
	plane.setPlane(Geometry::Plane(Eigen::Vector3d::UnitZ(), 0.0));
	plane.setSize(10.0);
	plane.setColor(Eigen::Vector3d(1, 1, 1));
	top.view.addObject(&plane);
	const int small = top.lit().second;
	// Also keeps the ratio below from dividing by zero.
	ASSERT_GT(small, 0);
	plane.setSize(40.0);
	const auto [centre, large] = top.lit();
	// Four times the side gives (40 / 10)² = 16 times the pixels, while a stale square would give
	// 1. The tolerance allows for edges counted in whole pixels. The centre alone could not tell,
	// as the square grows about the origin.
	EXPECT_NEAR(static_cast<double>(large) / small, 16.0, 3.0);
	expectNear(centre, top.pixelOf(Eigen::Vector3d::Zero()), 1.5, "plane grown");
	top.view.removeObject(&plane);
}

// Drawn again without colours, and with more vertices than the colours had, an object must not
// keep its colour attribute reading the old, shorter buffer: the GPU would fetch past its end.
TEST(GlBufferReuse, ColoursDroppedSwitchTheirAttributeOff)
{
	KESTRION_REQUIRE_GL();
	// The colour attribute of the vertex array a frame drew last, and that array.
	const auto lastDrawn = [](TopView& top) {
		// The queries below read the binding that render leaves behind, so no other GL call that
		// binds a vertex array may come between.
		top.view.render();
		GLint array = 0, enabled = 0;
		glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
		// Asks for the array by name. If the query fails, enabled keeps its 0 and the attribute
		// counts as off.
		glGetVertexArrayIndexediv(static_cast<GLuint>(array), DisplayPrograms::ColorAttribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
		return std::pair(array, enabled != 0);
	};
	const Eigen::Vector4f red(1, 0, 0, 1);
	{
		TopView top(side);
		auto* cloud = new PointCloud(std::vector<Eigen::Vector3d>{{-10, 0, 0}}, nullptr, nullptr, "");
		cloud->setColor(0, red);
		GlPointCloud object(cloud, true);
		object.setMaterialMode(GlPointCloud::Color);
		top.view.addObject(&object);
		const auto coloured = lastDrawn(top);
		ASSERT_TRUE(coloured.second) << "cloud drawn in its colours";
		object.setMaterialMode(GlPointCloud::Uniform);
		// Two points now stand against the single colour of the first frame.
		cloud->addPoint(Eigen::Vector3d(10, 0, 0));
		// The array must be the same one as before: a fresh array has its attributes off anyway
		// and would prove nothing.
		EXPECT_EQ(lastDrawn(top), std::pair(coloured.first, false)) << "cloud drawn in one colour";
		top.view.removeObject(&object);
	}
	{
		TopView top(side);
		Mesh mesh;
		// C++ leaves open which addVertex call runs first. The face still gets its corners in the
		// written order, and with all three colours equal the numbering does not matter.
		mesh.addFace(mesh.addVertex({-10, 0, 0}), mesh.addVertex({0, 10, 0}), mesh.addVertex({0, -10, 0}));
		mesh.setVertexColors({red, red, red});
		GlMesh object(&mesh);
		object.setMaterialMode(GlMesh::Color);
		top.view.addObject(&object);
		const auto coloured = lastDrawn(top);
		ASSERT_TRUE(coloured.second) << "mesh drawn in its colours";
		object.setMaterialMode(GlMesh::Uniform);
		// Six vertices now, but colours were set for three.
		mesh.addFace(mesh.addVertex({10, 0, 0}), mesh.addVertex({20, 10, 0}), mesh.addVertex({20, -10, 0}));
		EXPECT_EQ(lastDrawn(top), std::pair(coloured.first, false)) << "mesh drawn in one colour";
		top.view.removeObject(&object);
	}
}
}
