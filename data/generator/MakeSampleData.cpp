// make_sample_data: writes the bundled sample pair of the main job.
//
//     make_sample_data <folder>
//
// writes <folder>/fixed.kvx and <folder>/moving.kvx, each one collection of four lumbar vertebrae
// (see SampleSpine.h), <folder>/xray.kvx, a radiograph of the fixed spine with its projection
// (see SampleXRay.h), <folder>/fixed.nii and <folder>/moving.nii, CT-like images the two spines
// lie on, and <folder>/labels.nii, a label map of the fixed vertebral bodies (see SampleCT.h);
// prints the similarity that maps the moving spine onto the fixed one. The files are written into
// a temporary folder inside <folder> and moved into place only when all of them are written, so a
// run that fails leaves the files <folder> held as they were, not half a sample set.
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "data/generator/SampleCT.h"
#include "data/generator/SampleSpine.h"
#include "data/generator/SampleXRay.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/NiftiFile.h"

#include <Eigen/Geometry>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
	using namespace Kestrion;
	if (argc != 2)
	{
		std::fputs("Usage: make_sample_data <folder>\n", stderr);
		return 2;
	}
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	const std::string folder = argv[1];
	const std::array<const char*, 6> names{"fixed.kvx", "moving.kvx", "xray.kvx", "fixed.nii", "moving.nii", "labels.nii"};
	// A name taken by anything but a file could not be replaced after the others were.
	for (const char* name : names)
	{
		std::error_code error;
		const std::filesystem::file_status status = std::filesystem::symlink_status(folder + "/" + name, error);
		if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
		{
			std::fprintf(stderr, "Cannot write %s/%s: something other than a file is there\n", folder.c_str(), name);
			return 1;
		}
	}
	// Removed with everything in it unless its files were all moved out.
	const Filesystem::TemporaryDirectory staging{Filesystem::Path(folder)};
	if (!staging.isValid())
		return 1;
	const std::string written = staging.path().string();
	const auto fixed = SampleSpine::makeFixedSpine();
	const auto moving = SampleSpine::makeMovingSpine();
	// The files say what went wrong when they cannot be written.
	const auto xray = SampleXRay::makeXRay(*fixed, SampleXRay::frontView());
	if (!KestrionFile(written + "/fixed.kvx").save(DataList{fixed.get()}) ||
		!KestrionFile(written + "/moving.kvx").save(DataList{moving.get()}) || !KestrionFile(written + "/xray.kvx").save(DataList{xray.get()}))
		return 1;
	if (!NiftiFile::write(*SampleCT::makeFixedCT(), written + "/fixed.nii") || !NiftiFile::write(*SampleCT::makeMovingCT(), written + "/moving.nii") ||
		!NiftiFile::write(*SampleCT::makeLabels(), written + "/labels.nii"))
		return 1;
	for (const char* name : names)
	{
		std::error_code error;
		std::filesystem::rename(written + "/" + name, folder + "/" + name, error);
		if (error)
		{
			std::fprintf(stderr, "Cannot move %s into %s: %s; the files moved before it are new\n",
				name, folder.c_str(), error.message().c_str());
			return 1;
		}
	}

	const Eigen::Affine3d known = SampleSpine::knownSimilarity();
	const double scale = std::cbrt(known.linear().determinant());
	const Eigen::AngleAxisd rotation(Eigen::Matrix3d(known.linear() / scale));
	fmt::print("Wrote {0}/fixed.kvx, {0}/moving.kvx, {0}/xray.kvx, {0}/fixed.nii, {0}/moving.nii and {0}/labels.nii\n", folder);
	fmt::print("moving -> fixed: rotation {:.6f} deg about ({:.6f}, {:.6f}, {:.6f}), scale {:.6f}, translation ({:.6f}, {:.6f}, {:.6f}) mm\n",
			   rotation.angle() * 180.0 / 3.14159265358979323846, rotation.axis().x(), rotation.axis().y(), rotation.axis().z(), scale,
			   known.translation().x(), known.translation().y(), known.translation().z());
	return 0;
}
