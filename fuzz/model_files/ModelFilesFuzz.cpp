// Model files as another module names them through the module's model set registry: the file is
// read below the model root, its first word chooses the engine and the engine parses the rest as
// its settings. A model is made, or refused with its reason, never a crash; a model that is made
// predicts one heat map per keypoint group on the grid it is given.
#include "anatomy/ml/ModelFactory.h"
#include "anatomy/ml/RunKeypointModel.h"
#include "fuzz/common/FuzzFile.h"
#include "host/core/Log.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/ml/MachineLearningModel.h"
#include "host/ml/ModelPath.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Log::g_globalLevel = Log::Error + 1;
	const Fuzz::FuzzFile file(data, size, "model.txt");
	ML::setModelRoot(std::filesystem::path(file.path()).parent_path().string());
	AnatomyPlugin::ModelFactory factory;
	factory.registerModelSet(AnatomyPlugin::ModelFactory::ModelSet("set", "1", {{"keypoints", {}, {{"gaussian", "model.txt"}}}}), true);
	const std::unique_ptr<ML::MachineLearningModel> model = factory.createModel("set", "1", "keypoints", "gaussian", false);
	ML::setModelRoot("");
	if (!model)
		return 0;

	auto images = std::make_shared<SharedImageSet>();
	ImageDescriptor grid(PixelType::Float, 6, 5, 4);
	grid.setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0), true);
	images->add(std::make_shared<SharedImage>(grid));
	const std::vector<std::vector<Eigen::Vector3d>> groups = {{Eigen::Vector3d::Zero(), Eigen::Vector3d(1e300, -1e300, 0)}, {}};
	const std::shared_ptr<SharedImageSet> prediction = AnatomyPluginUtils::runKeypointModel(*model, images, groups);
	if (prediction && (prediction->size() != 1 || prediction->get(0)->descriptor().dimensions() != grid.dimensions()))
		__builtin_trap();
	return 0;
}
