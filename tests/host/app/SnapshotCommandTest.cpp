// kestrion snapshot as a person uses it: what it shows, what it presses and what it says it wrote.
#include "tests/host/app/AppRunner.h"

#include <gtest/gtest.h>

#include <QImage>

namespace Kestrion
{
namespace
{
using Snapshot = AppRunner;

/// Pixels of the picture that are not black.
int litPixels(const std::string& file)
{
	const QImage picture(QString::fromStdString(file));
	int lit = 0;
	for (int y = 0; y < picture.height(); ++y)
		for (int x = 0; x < picture.width(); ++x)
			lit += (picture.pixel(x, y) & 0xffffffu) != 0;
	return lit;
}
}

TEST_F(Snapshot, TheViewsShowTheCollectionAndTheRunSaysWhatItWrote)
{
	const std::string data = BuildPaths::dataDir;
	const Result shot = run({"snapshot", "Anatomy;Anatomical Structures", data + "/fixed.kvx", "--size", "64x64", "--output",
		path("panel.png"), "--views", path("views.png")});
	ASSERT_EQ(shot.exitCode, 0) << shot.err;
	EXPECT_TRUE(has(shot.out, "Wrote " + path("panel.png"))) << shot.out;
	EXPECT_TRUE(has(shot.out, "Wrote " + path("views.png"))) << shot.out;
	EXPECT_GT(litPixels(path("views.png")), 0) << "the module's handlers draw the collection";
}

TEST_F(Snapshot, ClickPressesTheButtonAPersonSees)
{
	const std::string data = BuildPaths::dataDir;
	// The registration panel hides its base panel's "Compute" and shows its own, which enables
	// "Reset" again: a press of the hidden one would leave "Reset" disabled.
	const Result twice = run({"snapshot", "Anatomy;Anatomies Registration", data + "/fixed.kvx", data + "/moving.kvx", "--param",
		"registrationMethod=None", "--click", "Reset", "--click", "Compute", "--click", "Reset", "--output", path("panel.png")});
	EXPECT_EQ(twice.exitCode, 0) << twice.err;
}
}
