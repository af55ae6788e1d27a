// Pixels drawn on the headless GL renderer, checked against positions computed from the scene.
#include "tests/anatomy/display/visualisers/VisualiserFixtures.h"
#include "tests/support/RequireGl.h"

#include "host/lib/image/MemImage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kestrion;
using namespace Kestrion::Testing;

namespace
{
// Width and height of the pictures in pixels. The index arithmetic in Picture and the scales
// computed below rely on views being set to this size.
constexpr int side = 256;

struct Picture
{
	std::vector<std::uint8_t> rgba;
	// Rows follow each other with four bytes per pixel: (10, 2) starts at byte (2 * 256 + 10) * 4
	// = 2088. Nothing checks the range, so x and y must lie in 0 to 255 and the buffer must hold a
	// full picture.
	Eigen::Vector4i at(int x, int y) const
	{
		const std::size_t i = (static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)) * 4;
		return Eigen::Vector4i(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]);
	}
	// The brightest colour channel decides and alpha is left out, so an opaque black background
	// stays unlit.
	bool lit(int x, int y) const { return at(x, y).head<3>().maxCoeff() > 40; }
};

Picture render(GlView& view)
{
	return Picture{view.render()};
}

// The margins let a pixel blended slightly with the background still count as red.
bool reddish(const Eigen::Vector4i& c)
{
	return c.x() > 200 && c.y() < 80 && c.z() < 80;
}

// Counts the calls without looking at its own visibility, so the number shows what the view does
// and not what the object would skip.
class CountingObject : public GlObject
{
public:
	void draw(const GlView&) override { ++draws; }
	std::string typeName() const override { return "Counting"; }
	int draws = 0;
};
}

TEST(ScenePixels, ViewsOfferEveryObjectADrawVisibleOrNot)
{
	KESTRION_REQUIRE_GL();
	GlVolumeView view;
	CountingObject shown, hidden;
	hidden.setVisible(false);
	view.addObject(&shown);
	view.addObject(&hidden);
	view.draw();
	EXPECT_EQ(shown.draws, 1);
	// The view leaves it to the object to skip itself when hidden; a draw() that ignores its
	// visibility would show up regardless.
	EXPECT_EQ(hidden.draws, 1);
}

TEST(ScenePixels, KeypointLandsOnItsProjectedPixelAndHiddenElementsDrawNothing)
{
	KESTRION_REQUIRE_GL();
	GlVolumeView view;
	ShownCollection shown;
	view.setSize(side, side);
	view.setCamera(Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), 100.0, 200.0);
	addRule(shown.collection, "Keypoints", [](Properties& p) {
		p.setParam("color", Eigen::Vector4d(1, 0, 0, 1));
		p.setParam("point_size", 7.0f);
	});
	const Eigen::Vector3d where(12.0, 5.0, -17.0);
	shown.structure->keypoints()["red"].set(where);
	// Hidden by the entry attribute; its own colour would show as green.
	shown.structure->keypoints()["hidden"].set(Eigen::Vector3d(-20, 0, 20));
	shown.structure->keypoints().at("hidden").modifyAttributes([](Properties& a) {
		a.setParam("hidden", true);
		a.setParam("color", Eigen::Vector4d(0, 1, 0, 1));
	});
	shown.show(view);
	const Picture picture = render(view);
	// Has to come before the pixels are read, since at() indexes the buffer unchecked.
	ASSERT_EQ(picture.rgba.size(), std::size_t(side * side * 4));

	const Eigen::Vector3d projected = view.viewState().project(where);
	Eigen::Vector2d sum = Eigen::Vector2d::Zero();
	int count = 0;
	for (int y = 0; y < side; ++y)
		for (int x = 0; x < side; ++x)
		{
			const Eigen::Vector4i c = picture.at(x, y);
			EXPECT_FALSE(c.y() > 150 && c.x() < 80) << "green at " << x << ", " << y;
			if (reddish(c))
			{
				// Half a pixel is added because a pixel's index names its corner, while the
				// projected position is continuous: pixel 100 has its centre at 100.5.
				sum += Eigen::Vector2d(x + 0.5, y + 0.5);
				++count;
			}
		}
	// Without a red pixel the mean below would divide by zero.
	ASSERT_GT(count, 0);
	// The centre of the drawn dot may be off by one pixel along each axis, which leaves room for
	// rasterisation.
	EXPECT_LE((sum / count - projected.head<2>()).cwiseAbs().maxCoeff(), 1.0);
	// Truncation picks the pixel that contains the position: 130.7 lies in pixel 130.
	EXPECT_TRUE(reddish(picture.at(int(projected.x()), int(projected.y()))));
}

TEST(ScenePixels, CubeOutlineLiesOnTheSquareInTheAxialSlice)
{
	KESTRION_REQUIRE_GL();
	GlSliceView view;
	ShownCollection shown;
	view.setSize(side, side);
	view.slice().setOrientation(GlSlice::Orientation::Axial, Eigen::Vector3d::Zero(), 100.0);
	shown.structure->meshes().set("cube", cubeMesh(40.0));
	shown.show(view);
	const Picture picture = render(view);

	// The square's border in pixels: ±20 mm around the centre at 256 / 100 pixels per millimetre.
	const double scale = side / 100.0;
	// With 2.56 pixels per millimetre, 20 mm are 51.2 pixels, so the border runs at 76.8 and 179.2
	// on both axes.
	const double low = side / 2.0 - 20.0 * scale;
	const double high = side / 2.0 + 20.0 * scale;
	int onBorder = 0;
	for (int y = 0; y < side; ++y)
		for (int x = 0; x < side; ++x)
		{
			if (!picture.lit(x, y))
				continue;
			const double px = x + 0.5, py = y + 0.5;
			const bool withinX = px > low - 1.5 && px < high + 1.5;
			const bool withinY = py > low - 1.5 && py < high + 1.5;
			// Distance to the nearest of four endless lines. A pixel far beyond a corner could
			// still lie on one of them, which is why withinX and withinY are asked for as well.
			const double toBorder = std::min({std::abs(px - low), std::abs(px - high), std::abs(py - low), std::abs(py - high)});
			EXPECT_TRUE(withinX && withinY && toBorder <= 1.5) << "lit pixel off the outline at " << x << ", " << y;
			++onBorder;
		}
	// Every side is drawn along its length.
	for (const double along : {low + 10.0, side / 2.0, high - 10.0})
	{
		// The positions become 86, 128 and 169, clear of the corners, so that each side is probed
		// on its own. Either of two neighbouring pixels will do, for example 76 or 75 for the
		// border at 76.8.
		const int a = static_cast<int>(along);
		EXPECT_TRUE(picture.lit(static_cast<int>(low), a) || picture.lit(static_cast<int>(low) - 1, a)) << a;
		EXPECT_TRUE(picture.lit(static_cast<int>(high), a) || picture.lit(static_cast<int>(high) - 1, a)) << a;
		EXPECT_TRUE(picture.lit(a, static_cast<int>(low)) || picture.lit(a, static_cast<int>(low) - 1)) << a;
		EXPECT_TRUE(picture.lit(a, static_cast<int>(high)) || picture.lit(a, static_cast<int>(high) - 1)) << a;
	}
	// Each side is about 102 pixels long; 80 per side leaves room for gaps and shared corners.
	EXPECT_GT(onBorder, 4 * 80);
}

TEST(ScenePixels, ImageAtWindowOneLevelHalfShowsItsGray)
{
	KESTRION_REQUIRE_GL();
	GlSliceView view;
	ShownCollection shown;
	view.setSize(side, side);
	view.slice().setOrientation(GlSlice::Orientation::Axial, Eigen::Vector3d::Zero(), 100.0);
	addRule(shown.collection, "Images", [](Properties& p) { p.setParam("visibility", true); });
	ImageDescriptor descriptor(PixelType::Float, Eigen::Vector3i(8, 8, 8));
	// Eight voxels of 5 mm make the image 40 mm wide, and 8 * 8 * 8 gives the 512 values filled
	// below.
	descriptor.setSpacing(Eigen::Vector3d(5, 5, 5), true);
	auto image = std::make_shared<SharedImage>(descriptor);
	float* values = static_cast<float*>(image->mem()->data());
	std::fill(values, values + 512, 0.25f);
	// The values were written through a raw pointer, which the image can't notice by itself, so it
	// has to be told before it is drawn.
	image->setDirtyMem();
	auto set = std::make_unique<SharedImageSet>();
	set->add(image);
	shown.structure->images().set("ct", std::move(set));
	shown.show(view);
	const Picture picture = render(view);
	// 40 mm of image around the centre: gray inside, background outside.
	for (const Eigen::Vector2i& pixel : {Eigen::Vector2i(128, 128), Eigen::Vector2i(90, 160), Eigen::Vector2i(170, 100)})
	{
		// The image covers pixels 76.8 to 179.2 on both axes. The three positions lie well inside,
		// and (10, 10) below lies outside.
		const Eigen::Vector4i c = picture.at(pixel.x(), pixel.y());
		// A window of one around a level of one half maps 0 to 1 onto black to white, so 0.25
		// becomes 0.25 * 255 = 63.75, rounded to 64.
		for (int i = 0; i < 3; ++i)
			EXPECT_NEAR(c[i], 64, 1) << pixel.transpose();
	}
	EXPECT_EQ(picture.at(10, 10).head<3>(), Eigen::Vector3i::Zero());
}

TEST(ScenePixels, AMeshOutlineWhoseMeshWentDrawsNothing)
{
	KESTRION_REQUIRE_GL();
	GlSliceView view;
	view.setSize(side, side);
	view.slice().setOrientation(GlSlice::Orientation::Axial, Eigen::Vector3d::Zero(), 100.0);
	// Owned here and not by the outline, so that the mesh can go while the outline stays in the
	// view.
	std::unique_ptr<Mesh> mesh = cubeMesh(40.0);
	GlMeshOutline outline(*mesh);
	outline.options().lineWidth = 2.0;
	view.addObject(&outline);
	// Renders afresh at each call, so each count reflects the outline's mesh at that moment.
	const auto litPixels = [&] {
		const Picture picture = render(view);
		int count = 0;
		for (int y = 0; y < side; ++y)
			for (int x = 0; x < side; ++x)
				count += picture.lit(x, y) ? 1 : 0;
		return count;
	};
	ASSERT_GT(litPixels(), 4 * 80);

	mesh.reset();
	// The outline learns of the mesh's end by itself: nothing was called on it between the reset
	// and this line.
	EXPECT_EQ(outline.mesh(), nullptr);
	EXPECT_TRUE(outline.bounds().isEmpty());
	EXPECT_EQ(litPixels(), 0);

	// A mesh bound afterwards is drawn, and followed in turn.
	std::unique_ptr<Mesh> other = cubeMesh(20.0);
	outline.setMesh(*other);
	// A 20 mm square has sides of about 51 pixels, hence the lower bound of 40 per side.
	EXPECT_GT(litPixels(), 4 * 40);
	other.reset();
	EXPECT_EQ(litPixels(), 0);
}
