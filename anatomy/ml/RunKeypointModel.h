#pragma once
// Interface for other modules: nothing in this module calls it, only its tests do; it is not dead code.

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Kestrion
{
class SharedImageSet;
namespace ML
{
class MachineLearningModel;
}
}

namespace Kestrion::AnatomyPluginUtils
{
/// Runs a keypoint model: the image set goes in as "Input" (shared), the keypoint groups as
/// "keypoints", a batch of one element. The model's "Prediction" when it is an image element;
/// null otherwise. Failures inside the model are the model's to report.
std::shared_ptr<SharedImageSet> runKeypointModel(ML::MachineLearningModel& model, std::shared_ptr<SharedImageSet> image,
	const std::vector<std::vector<Eigen::Vector3d>>& keypoints);
}
