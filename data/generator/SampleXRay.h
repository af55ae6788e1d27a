#pragma once

#include <Eigen/Core>

#include <memory>

namespace Kestrion
{
class GenericASC;
class SharedImageSet;
}

/// An X-ray image of the bundled sample: the fixed spine seen from the front (source in front of
/// the patient at y = −1000 mm, detector behind at y = +300 mm, in the LPS world), shown as
/// radiographs are: the head at the top of the image and the patient's left on its right.
/// The picture is a digitally reconstructed radiograph of the vertebral bodies: each pixel is
/// 1 − exp(−μ·L) with L the length of the ray from the source to the pixel inside the meshes.
namespace Kestrion::SampleXRay
{
struct Geometry
{
	Eigen::Vector3d source;
	/// World position of the centre of the detector.
	Eigen::Vector3d detectorCentre;
	/// Unit directions of growing pixel columns and rows on the detector.
	Eigen::Vector3d across;
	Eigen::Vector3d down;
	int width = 0;
	int height = 0;
	/// Millimetres per pixel on the detector.
	double pixelSize = 1.0;
};

/// The front view of the sample spine: 256 × 256 pixels of 1 mm.
Geometry frontView();
/// The detector's image-to-world matrix (image coordinates in millimetres from its centre).
Eigen::Matrix4d imageToWorld(const Geometry& geometry);
/// The 3×4 matrix taking world points to the pixels their ray hits.
Eigen::Matrix<double, 3, 4> projectionMatrix(const Geometry& geometry);
/// The radiograph of the meshes of every structure of `spine`, one 2D float frame of X-ray
/// modality with its projection (`XRayProjection`).
std::unique_ptr<SharedImageSet> makeXRay(const GenericASC& spine, const Geometry& geometry);
}
