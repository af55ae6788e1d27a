/*
 * Checks what runKeypointModel sends to a model and which answer it accepts. A recording model
 * shows the input fields and answers under a field chosen by the test. The Gaussian engine then
 * runs for real, and the brightest voxel of each channel is compared with the keypoint that
 * produced it.
 */
#include "anatomy/ml/RunKeypointModel.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/ml/Engine.h"
#include "host/ml/MachineLearningModel.h"

#include <gtest/gtest.h>

using namespace Kestrion;

namespace
{
/// Records what it was given and answers under a chosen field name.
class RecordingModel : public ML::MachineLearningModel
{
public:
	explicit RecordingModel(std::string field)
		: m_field(std::move(field))
	{
	}
	// Keeps the input for later inspection and answers with an empty image set, so the tests
	// depend on the field's name and not on its content.
	ML::DataItem predict(const ML::DataItem& input) override
	{
		received = input;
		ML::DataItem out;
		out.set(m_field, std::make_shared<SharedImageSet>());
		return out;
	}
	ML::DataItem received;

private:
	std::string m_field;
};

std::shared_ptr<SharedImageSet> volume()
{
	ImageDescriptor d(PixelType::Float, 12, 10, 8);
	d.setSpacing(Eigen::Vector3d(2, 2, 2), true);
	auto set = std::make_shared<SharedImageSet>();
	set->add(std::make_shared<SharedImage>(d));
	return set;
}
}

TEST(RunKeypointModel, SendsTheImageAndOneBatchOfGroups)
{
	auto image = volume();
	RecordingModel model("Prediction");
	EXPECT_NE(AnatomyPluginUtils::runKeypointModel(model, image, {}), nullptr);
	const auto* input = dynamic_cast<const ML::ImageElement*>(model.received.get("Input"));
	ASSERT_NE(input, nullptr);
	// Pointer equality: the model gets the caller's image set itself, not a copy.
	EXPECT_EQ(input->sis(), image);
	const auto* keypoints = dynamic_cast<const ML::KeypointSet*>(model.received.get("keypoints"));
	ASSERT_NE(keypoints, nullptr);
	// No groups still make one batch, which is empty, rather than no batch.
	ASSERT_EQ(keypoints->batch().size(), 1u);
	EXPECT_TRUE(keypoints->batch()[0].empty());

	RecordingModel elsewhere("Output");
	// An answer under a field other than "Prediction" is not picked up and gives null.
	EXPECT_EQ(AnatomyPluginUtils::runKeypointModel(elsewhere, image, {{Eigen::Vector3d::Zero()}}), nullptr);
}

TEST(RunKeypointModel, TheGaussianEnginePutsTheMaximaOnTheKeypoints)
{
	auto model = ML::Engine::createModel("gaussian", "sigma=2", ML::PredictionOutput::Image);
	ASSERT_NE(model, nullptr);
	auto image = volume();
	const std::vector<std::vector<Eigen::Vector3d>> groups = {{{-5.2, 3.1, 0.7}}, {{6.4, -4.9, -3.3}}};
	std::shared_ptr<SharedImageSet> heat = AnatomyPluginUtils::runKeypointModel(*model, image, groups);
	ASSERT_NE(heat, nullptr);
	const auto& values = dynamic_cast<const TypedImage<float>&>(*heat->get(0)->mem());
	for (int g = 0; g < 2; ++g)
	{
		std::uint64_t best = 0;
		// The two groups become two interleaved channels, so voxel i has its value for group g at
		// 2 * i + g. For i = 5 and g = 1 that is element 11, and coord() below gets 10, the
		// voxel's first element.
		for (std::uint64_t i = 0; i < values.size() / 2; ++i)
			if (values[2 * i + g] > values[2 * best + g])
				best = i;
		const Eigen::Vector4i at = values.descriptor().coord(2 * best);
		const Eigen::Vector3d world = (heat->get(0)->descriptorWorld().pixelToWorldMatrix() * Eigen::Vector4d(at.x(), at.y(), at.z(), 1)).head<3>();
		EXPECT_LE((world - groups[g][0]).cwiseAbs().maxCoeff(), 1.0) << g;  // within half a 2 mm voxel
	}
}
