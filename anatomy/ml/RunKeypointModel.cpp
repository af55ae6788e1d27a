/*
 * Wraps an image and keypoints into one model input and extracts the predicted image from the
 * output.
 */
#include "anatomy/ml/RunKeypointModel.h"

#include "host/ml/DataItem.h"
#include "host/ml/MachineLearningModel.h"

namespace Kestrion::AnatomyPluginUtils
{
std::shared_ptr<SharedImageSet> runKeypointModel(ML::MachineLearningModel& model, std::shared_ptr<SharedImageSet> image,
	const std::vector<std::vector<Eigen::Vector3d>>& keypoints)
{
	ML::DataItem input(ML::DataItem::Fields{});
	input.set("Input", image);
	input.set("keypoints", ML::KeypointSet(ML::KeypointSet::Batch{keypoints}));
	const ML::DataItem output = model.predict(input);
	// The pointer form of dynamic_cast gives null for another element type instead of throwing.
	if (const auto* prediction = dynamic_cast<const ML::ImageElement*>(output.get("Prediction")))
		return prediction->sis();
	return nullptr;
}
}
