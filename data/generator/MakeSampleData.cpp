// make_sample_data: writes the bundled sample pair of the main job.
//
//     make_sample_data <folder>
//
// writes <folder>/fixed.kvx and <folder>/moving.kvx, each one collection of four lumbar vertebrae
// (see SampleSpine.h), <folder>/xray.kvx, a radiograph of the fixed spine with its projection
// (see SampleXRay.h), <folder>/fixed.nii and <folder>/moving.nii, CT-like images the two spines
// lie on, and <folder>/labels.nii, a label map of the fixed vertebral bodies (see SampleCT.h);
// prints the similarity that maps the moving spine onto the fixed one.
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "data/generator/SampleCT.h"
#include "data/generator/SampleSpine.h"
#include "data/generator/SampleXRay.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/NiftiFile.h"

#include <Eigen/Geometry>
#include <fmt/format.h>

#include <cstdio>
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
	const auto fixed = SampleSpine::makeFixedSpine();
	const auto moving = SampleSpine::makeMovingSpine();
	// The files say what went wrong when they cannot be written.
	const auto xray = SampleXRay::makeXRay(*fixed, SampleXRay::frontView());
	if (!KestrionFile(folder + "/fixed.kvx").save(DataList{fixed.get()}) ||
		!KestrionFile(folder + "/moving.kvx").save(DataList{moving.get()}) || !KestrionFile(folder + "/xray.kvx").save(DataList{xray.get()}))
		return 1;
	if (!NiftiFile::write(*SampleCT::makeFixedCT(), folder + "/fixed.nii") || !NiftiFile::write(*SampleCT::makeMovingCT(), folder + "/moving.nii") ||
		!NiftiFile::write(*SampleCT::makeLabels(), folder + "/labels.nii"))
		return 1;

	const Eigen::Affine3d known = SampleSpine::knownSimilarity();
	const double scale = std::cbrt(known.linear().determinant());
	const Eigen::AngleAxisd rotation(Eigen::Matrix3d(known.linear() / scale));
	fmt::print("Wrote {0}/fixed.kvx, {0}/moving.kvx, {0}/xray.kvx, {0}/fixed.nii, {0}/moving.nii and {0}/labels.nii\n", folder);
	fmt::print("moving -> fixed: rotation {:.6f} deg about ({:.6f}, {:.6f}, {:.6f}), scale {:.6f}, translation ({:.6f}, {:.6f}, {:.6f}) mm\n",
			   rotation.angle() * 180.0 / 3.14159265358979323846, rotation.axis().x(), rotation.axis().y(), rotation.axis().z(), scale,
			   known.translation().x(), known.translation().y(), known.translation().z());
	return 0;
}
