// Names and patient directions drawn over views: which letters, where, and that they are drawn;
// and what text drawn in a view costs.
#include "host/lib/display/BitmapFont.h"
#include "host/lib/display/GlSlice.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/PatientOrientation.h"
#include "host/lib/display/ScreenText.h"
#include "host/lib/display/ViewOverlay.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Kestrion
{
namespace
{
using PatientOrientation::EdgeLetters;

TEST(PatientOrientation, LettersNameTheLpsDirectionsStrongestFirst)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const std::pair<Eigen::Vector3d, std::string> cases[] = {
		{{1, 0, 0}, "L"}, {{-2, 0, 0}, "R"}, {{0, 1, 0}, "P"}, {{0, -1, 0}, "A"}, {{0, 0, 3}, "S"}, {{0, 0, -1}, "I"},
		// Within 22.5° of an axis one letter; beyond it the next axis joins, the larger first.
		{{1, -0.4, 0}, "L"}, {{1, -0.45, 0}, "LA"}, {{-0.5, 0, 1}, "SR"}, {{1, 1, 1}, "LPS"},
		{{0, 0, 0}, ""}, {{nan, 0, 1}, ""}};
	for (const auto& [direction, letters] : cases)
		EXPECT_EQ(PatientOrientation::letters(direction), letters) << direction.transpose();
}

GL::ViewState sliceCamera(GlSlice::Orientation orientation)
{
	GlSliceView view;
	view.setSize(200, 100);
	view.slice().setOrientation(orientation, Eigen::Vector3d(5, -3, 40), 80.0);
	return view.viewState();
}

TEST(PatientOrientation, StandardViewsReadAsRadiologistsReadThem)
{
	// Axial from the feet with anterior up, coronal from the front, sagittal from the left: the
	// patient's left on the right of axial and coronal pictures, anterior on the left of sagittal.
	EXPECT_EQ(PatientOrientation::edges(sliceCamera(GlSlice::Orientation::Axial)), (EdgeLetters{"R", "L", "A", "P"}));
	EXPECT_EQ(PatientOrientation::edges(sliceCamera(GlSlice::Orientation::Coronal)), (EdgeLetters{"R", "L", "S", "I"}));
	EXPECT_EQ(PatientOrientation::edges(sliceCamera(GlSlice::Orientation::Sagittal)), (EdgeLetters{"A", "P", "S", "I"}));
	GlVolumeView front;
	front.setSize(64, 64);
	front.setCamera(Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), 100, 100);
	EXPECT_EQ(PatientOrientation::edges(front.viewState()), (EdgeLetters{"R", "L", "S", "I"}));
}

/// Whether every pixel of the text's glyphs at that placement has the overlay's colour.
bool drawnAt(const std::vector<std::uint8_t>& rgba, int width, const ViewOverlay::Placement& placement, int scale)
{
	const auto& color = ViewOverlay::colorBytes;
	for (const Eigen::Vector2i& pixel : BitmapFont::pixels(placement.text))
	{
		const Eigen::Vector2i at = placement.topLeft.cast<int>() + pixel * scale;
		const std::size_t i = (static_cast<std::size_t>(at.y()) * static_cast<std::size_t>(width) + static_cast<std::size_t>(at.x())) * 4;
		if (i + 2 >= rgba.size() || rgba[i] != color[0] || rgba[i + 1] != color[1] || rgba[i + 2] != color[2])
			return false;
	}
	return true;
}

TEST(ScreenText, OnlyTheCharactersThatCanReachTheViewBecomeVertices)
{
	// A label far longer than any view is wide (a hostile file's) costs what the view shows.
	const std::string text = "Label" + std::string(100000, 'W');
	const Eigen::Vector2i viewport(64, 16);
	// Six pixels a character: eleven reach into 64 pixels.
	const std::vector<float> fitting = ScreenText::vertices(text.substr(0, 11), Eigen::Vector2d(0, 4), 1, 0.0, viewport);
	ASSERT_FALSE(fitting.empty());
	EXPECT_EQ(ScreenText::vertices(text, Eigen::Vector2d(0, 4), 1, 0.0, viewport), fitting);
	// Begun 100 characters left of the view, the same eleven from there.
	EXPECT_EQ(ScreenText::vertices(text, Eigen::Vector2d(-600, 4), 1, 0.0, viewport),
		ScreenText::vertices(text.substr(100, 11), Eigen::Vector2d(0, 4), 1, 0.0, viewport));
	// Above or below the view, or nowhere: none.
	for (const Eigen::Vector2d& topLeft : {Eigen::Vector2d(0, 16), Eigen::Vector2d(0, -8), Eigen::Vector2d(NAN, 4)})
		EXPECT_TRUE(ScreenText::vertices(text, topLeft, 1, 0.0, viewport).empty()) << topLeft.transpose();
}

TEST(ViewOverlay, ATitleLongerThanAnyViewStillPushesTheTopLetterBelowIt)
{
	// At a hundred pixels a character cell and millions of characters, the title's width is far
	// beyond what an int holds: it must stay the widest, not wrap to a negative width.
	GL::ViewState view;
	view.viewportSize = Eigen::Vector2i(25600, 25600);
	const int scale = ViewOverlay::scale(view.viewportSize);
	ASSERT_EQ(scale, 100);
	const std::string longTitle(4000000, 'W');
	EXPECT_EQ(ScreenText::extent(longTitle, scale), Eigen::Vector2i(std::numeric_limits<int>::max(), BitmapFont::lineHeight * scale));
	const auto topLetter = [&](const std::string& title) {
		const std::vector<ViewOverlay::Placement> placed = ViewOverlay::placements(view, title, ViewOverlay::Orientation::EdgeLetters);
		return placed.size() == 5 ? placed[3].topLeft : Eigen::Vector2d(NAN, NAN);
	};
	// As for a title that reaches just past the middle.
	EXPECT_EQ(topLetter(longTitle), topLetter(std::string(30, 'W')));
	EXPECT_NE(topLetter(longTitle), topLetter("W"));
}

TEST(ViewOverlay, TitleAndEdgeLettersAreDrawnWhereTheyArePlaced)
{
	KESTRION_REQUIRE_GL();
	GlSliceView view;
	view.setSize(300, 200);
	view.slice().setOrientation(GlSlice::Orientation::Axial, Eigen::Vector3d::Zero(), 100.0);
	// Nothing over the picture until asked.
	std::vector<std::uint8_t> plain = view.render();
	EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](std::uint8_t v) { return v == 0 || v == 255; }));

	view.setTitle("Axial z = 0.0 mm");
	view.setOrientationShown(true);
	const std::vector<ViewOverlay::Placement> placed = ViewOverlay::placements(view.viewState(), view.title(), ViewOverlay::Orientation::EdgeLetters);
	ASSERT_EQ(placed.size(), 5u);
	EXPECT_EQ(placed[0].text, "Axial z = 0.0 mm");
	const std::vector<std::uint8_t> rgba = view.render();
	for (const ViewOverlay::Placement& placement : placed)
		EXPECT_TRUE(drawnAt(rgba, 300, placement, 1)) << placement.text;
	// Each letter at the middle of its edge.
	EXPECT_EQ(placed[1].text, "R");
	EXPECT_LT(placed[1].topLeft.x(), 10);
	EXPECT_EQ(placed[2].text, "L");
	EXPECT_GT(placed[2].topLeft.x(), 280);
	EXPECT_EQ(placed[3].text, "A");
	EXPECT_LT(placed[3].topLeft.y(), 20);
	EXPECT_EQ(placed[4].text, "P");
	EXPECT_GT(placed[4].topLeft.y(), 180);
	for (std::size_t i = 1; i < 3; ++i)
		EXPECT_NEAR(placed[i].topLeft.y(), 96, 1);
}

TEST(ViewOverlay, AVolumeViewShowsTheWorldAxesEndedByTheirLettersAndTheTextGrowsWithThePicture)
{
	KESTRION_REQUIRE_GL();
	GlVolumeView view;
	view.setSize(600, 600);
	// From the front: +x (the patient's left) to the right, +z up, +y into the picture.
	view.setCamera(Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), 100, 100);
	view.setOrientationShown(true);
	const std::vector<ViewOverlay::Placement> placed = ViewOverlay::placements(view.viewState(), "", ViewOverlay::Orientation::Axes);
	ASSERT_EQ(placed.size(), 3u);
	EXPECT_EQ(placed[0].text, "L");
	EXPECT_EQ(placed[1].text, "P");
	EXPECT_EQ(placed[2].text, "S");
	EXPECT_GT(placed[0].topLeft.x(), placed[1].topLeft.x() + 20);
	EXPECT_LT(placed[2].topLeft.y(), placed[1].topLeft.y() - 20);
	EXPECT_EQ(ViewOverlay::scale(view.size()), 2);
	const std::vector<std::uint8_t> rgba = view.render();
	for (const ViewOverlay::Placement& placement : placed)
		EXPECT_TRUE(drawnAt(rgba, 600, placement, 2)) << placement.text;
}
}
}
