#pragma once

#include "host/ml/Engine.h"

namespace Kestrion::ML
{
/// The engine "gaussian": its models draw keypoints as Gaussian heat maps. Settings: "sigma=<mm>"
/// (default 2), the standard deviation of the blobs: positive, with a square that is not zero and
/// four times itself finite.
///
/// A model reads the image set of the field "Input" and the keypoints of the field "keypoints"
/// (batch element i for frame i; a batch of one serves every frame, and a batch of another count
/// than the frames' gives no prediction) and predicts, under
/// "Prediction", one float image per frame on that frame's grid with one channel per keypoint
/// group (one zero channel when there is no group): at each voxel the largest
/// exp(−d² / 2σ²) over the group's points, d the world distance to the voxel centre. Points with
/// a NaN coordinate are skipped.
class GaussianHeatmapEngine : public Engine
{
public:
	std::string name() const override { return "gaussian"; }
	std::unique_ptr<MachineLearningModel> createModel(const std::string& settings, PredictionOutput output) const override;
};
}
