#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/AnatomiesInfo.h"
#include "anatomy/plugin/AnatomyPlugin.h"
#include "anatomy/registration/ASCRegistrationMethod.h"
#include "anatomy/structures/AnatomicalStructureRegistry.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "tests/support/LogCapture.h"
#include "host/core/Resource.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/image/LabelColors.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/KestrionFilePlugin.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
const char* const structureCategory = "AnatomicalPlugin.AnatomicalStructureFactory";

auto& structures()
{
	return AnatomyPlugin::Singleton<AnatomyPlugin::Registry<AnatomicalStructure>>::instance();
}

/// Registrations of the process-wide registries are the module's and the host's for good, so
/// every test starts from a clean state.
class AnatomyPluginInit : public ::testing::Test
{
protected:
	void SetUp() override { clean(); }
	void TearDown() override { clean(); }
	static void clean()
	{
		structures().unregisterAllItems();
		DataComponentFactory::get().unregisterComponent("ASCDisplayOptions");
		KestrionFile::removePlugin(626004);
		KestrionFile::removePlugin(628004);
	}
};

std::vector<Log::Record> recordsOf(const Log::ScopedCapture& capture, const std::string& category)
{
	std::vector<Log::Record> out;
	for (const Log::Record& r : capture.records())
		if (r.category == category)
			out.push_back(r);
	return out;
}

TEST_F(AnatomyPluginInit, RegistersInOrderAndHandsTheFactoriesOver)
{
	auto plugin = std::make_unique<AnatomyPlugin::AnatomyPlugin>();
	Log::ScopedCapture capture(1);
	ASSERT_EQ(plugin->init(), 0);

	FactoryRegistry& registry = FactoryRegistry::instance();
	ASSERT_EQ(registry.algorithmFactories().size(), 1u);
	EXPECT_EQ(registry.algorithmFactories()[0]->name(), "Anatomy");
	EXPECT_FALSE(registry.algorithmFactories()[0]->hidden());
	ASSERT_EQ(registry.controllerFactories().size(), 1u);
	EXPECT_EQ(registry.controllerFactories()[0]->name(), "Anatomy");
	EXPECT_EQ(registry.annotationFactories().size(), 1u);

	// The component is registered under the id a default instance gives, and its creator
	// makes a new default instance each time.
	EXPECT_EQ(ASCDisplayOptions().id(), "ASCDisplayOptions");
	auto a = DataComponentFactory::get().create("ASCDisplayOptions");
	auto b = DataComponentFactory::get().create("ASCDisplayOptions");
	ASSERT_NE(dynamic_cast<ASCDisplayOptions*>(a.get()), nullptr);
	EXPECT_NE(a, b);

	// The collection block, then the set block.
	const auto blocks = KestrionFile::plugins();
	ASSERT_EQ(blocks.size(), 2u);
	EXPECT_EQ(blocks[0]->typeIds(), (std::vector<std::uint32_t>{626004, 624004}));
	EXPECT_EQ(blocks[1]->typeIds(), std::vector<std::uint32_t>{628004});
	EXPECT_EQ(blocks[0]->version(), 0);
	EXPECT_EQ(blocks[1]->version(), 0);

	// The ICP method is made by its identifier with its default parameters.
	const auto icp = ASCRegistrationMethod::factory().create("ICP");
	ASSERT_NE(icp, nullptr);
	EXPECT_EQ(icp->name(), "ICP");

	ASSERT_TRUE(structures().hasItem("kestrion.GenericAnatomicalStructure"));
	const auto* collection = dynamic_cast<const GenericASC*>(structures().getItem("kestrion.GenericASC"));
	ASSERT_NE(collection, nullptr);
	EXPECT_FALSE(collection->is2D());

	const auto messages = recordsOf(capture, structureCategory);
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0].level, Log::Detail);
	EXPECT_EQ(messages[0].text, "Registering kestrion.GenericAnatomicalStructure");
	EXPECT_EQ(messages[1].text, "Registering kestrion.GenericASC");
	EXPECT_TRUE(capture.texts(Log::Warning).empty());

	// The registration methods that exist, listed by identifier (not in registration order).
	EXPECT_EQ(ASCRegistrationMethod::factory().identifiers(),
			  (std::vector<std::string>{"AlignStructuresByTranslation", "ICP", "ModifyBehavior", "PerAnatomyAutomatic",
										"PerAnatomyDeformableMesh", "PerAnatomyPointsAndPlanes", "PerAnatomyRigidImages"}));
	EXPECT_EQ(ASCRegistrationMethod::factory().create("PerAnatomyPointsAndPlanes")->name(), "Per-Anatomy Points and Planes");
	EXPECT_EQ(ASCRegistrationMethod::factory().create("PerAnatomyDeformableMesh")->name(), "Per-Anatomy Deformable Mesh");
	EXPECT_EQ(ASCRegistrationMethod::factory().create("PerAnatomyRigidImages")->name(), "Per-Anatomy Rigid Images");

	// The shaders are found by the names the module's programs use.
	ASSERT_NE(plugin->shaderRepository(), nullptr);
	EXPECT_TRUE(Resource::contains("KestrionAnatomyPluginShadersRepository", "ApplyASCDeformation.frag"));
	EXPECT_TRUE(Resource::query("KestrionAnatomyPluginShadersRepository/MeshXRay3D.frag"));

	// The host's factories and the shaders go with the plug-in object.
	plugin.reset();
	EXPECT_FALSE(Resource::contains("KestrionAnatomyPluginShadersRepository", "ApplyASCDeformation.frag"));
	EXPECT_TRUE(registry.algorithmFactories().empty());
	EXPECT_TRUE(registry.controllerFactories().empty());
	EXPECT_TRUE(registry.annotationFactories().empty());
}

TEST_F(AnatomyPluginInit, NoDetailMessagesAboveDetailLevel)
{
	AnatomyPlugin::AnatomyPlugin plugin;
	Log::ScopedCapture capture(2);
	EXPECT_EQ(plugin.init(), 0);
	EXPECT_TRUE(recordsOf(capture, structureCategory).empty());
}

TEST_F(AnatomyPluginInit, SecondInitReportsTheRegistriesAndStillSucceeds)
{
	AnatomyPlugin::AnatomyPlugin first;
	AnatomyPlugin::AnatomyPlugin second;
	ASSERT_EQ(first.init(), 0);
	const AnatomicalStructure* prototype = structures().getItem("kestrion.GenericASC");

	Log::ScopedCapture capture(3);
	EXPECT_EQ(second.init(), 0);
	const auto registry = recordsOf(capture, "AnatomyPlugin.Registry");
	ASSERT_EQ(registry.size(), 2u);
	EXPECT_EQ(registry[0].level, Log::Error);
	EXPECT_EQ(registry[0].text, "Item 'kestrion.GenericAnatomicalStructure' already registered");
	EXPECT_EQ(registry[1].text, "Item 'kestrion.GenericASC' already registered");
	EXPECT_EQ(structures().getItem("kestrion.GenericASC"), prototype);
	// Each plug-in object handed over its own factories.
	EXPECT_EQ(FactoryRegistry::instance().algorithmFactories().size(), 2u);
}

TEST_F(AnatomyPluginInit, TheImageWarpRegistersWithTheCollectionRegistrationWhileThePluginLives)
{
	// The moving collection is the fixed one moved by a rigid motion; the image set lies on the
	// fixed one and is carried back along the inverse of what brings the moving collection over.
	Eigen::Affine3d motion = Eigen::Affine3d::Identity();
	motion.translate(Eigen::Vector3d(4, -3, 2)).rotate(Eigen::AngleAxisd(0.25, Eigen::Vector3d(1, 2, 0).normalized()));
	const std::vector<Eigen::Vector3d> points = {{0, 0, 0}, {20, 1, 0}, {2, 15, 3}, {1, 2, 18}, {-9, 5, 7}};
	GenericASC fixed;
	GenericASC moving;
	for (auto [collection, map] : {std::pair{&fixed, Eigen::Affine3d::Identity()}, std::pair{&moving, motion}})
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("v");
		for (std::size_t i = 0; i < points.size(); ++i)
			structure->keypoints()["k" + std::to_string(i)].set(map * points[i]);
		collection->addAnatomicalStructure(std::move(structure));
	}
	SharedImageSet images;
	ImageDescriptor descriptor(PixelType::Float, 8, 8, 8);
	descriptor.setSpacing(Eigen::Vector3d(3, 3, 3), true);
	images.add(std::make_shared<SharedImage>(descriptor));
	const Eigen::Matrix4d placement = images.matrixToWorld();

	auto plugin = std::make_unique<AnatomyPlugin::AnatomyPlugin>();
	ASSERT_EQ(plugin->init(), 0);
	ApplyASCDeformation warp(images, fixed, moving);
	warp.compute();
	ASSERT_EQ(warp.status(), Algorithm::Success);
	EXPECT_TRUE(images.matrixToWorld().isApprox(motion.matrix() * placement, 1e-6));
	EXPECT_EQ(images.deformation(), nullptr);

	plugin.reset();
	Log::ScopedCapture capture;
	warp.compute();
	EXPECT_EQ(warp.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"No collection registration available"});
}

TEST_F(AnatomyPluginInit, LabelMapsShowStandardAnatomiesInTheirColoursWhileThePluginLives)
{
	LabelDataComponent labels;
	labels.setLabelConfig(5, {"Kestrion.Liver", Eigen::Vector4d(0, 0, 1, 1)});
	labels.setLabelConfig(6, {"Kestrion.Spleen/Kestrion.Segmentation", Eigen::Vector4d(0, 0, 1, 1)});
	labels.setLabelConfig(7, {"Label7", Eigen::Vector4d(0, 0, 1, 1)});
	const Eigen::Vector4d liver = AnatomiesInfo::instance().get("Kestrion.Liver").color.cast<double>();
	const Eigen::Vector4d spleen = AnatomiesInfo::instance().get("Kestrion.Spleen").color.cast<double>();
	auto plugin = std::make_unique<AnatomyPlugin::AnatomyPlugin>();
	ASSERT_EQ(plugin->init(), 0);
	EXPECT_EQ(LabelColors::colorOf(&labels, 5), liver);
	EXPECT_EQ(LabelColors::colorOf(&labels, 6), spleen) << "a label painted from one mesh of the structure";
	EXPECT_EQ(LabelColors::colorOf(&labels, 7), Eigen::Vector4d(0, 0, 1, 1));
	plugin.reset();
	EXPECT_EQ(LabelColors::colorOf(&labels, 5), Eigen::Vector4d(0, 0, 1, 1)) << "the host no longer calls into the module";
}

/// Whether the image warp reaches a collection registration (on empty inputs it then fails later).
bool warpHasRegistration()
{
	SharedImageSet images;
	GenericASC fixed;
	GenericASC moving;
	ApplyASCDeformation warp(images, fixed, moving);
	Log::ScopedCapture capture;
	warp.compute();
	const std::vector<std::string> errors = capture.texts(Log::Error);
	return std::find(errors.begin(), errors.end(), "No collection registration available") == errors.end();
}

bool shadersFound()
{
	return Resource::contains("KestrionAnatomyPluginShadersRepository", "ApplyASCDeformation.frag");
}

TEST_F(AnatomyPluginInit, TheShadersStayWhileAnyInitialisedPluginLives)
{
	// Two initialised objects: the later one's repository is refused under the name the earlier
	// one holds, so deleting the earlier one left the later one without shaders.
	for (bool earlierGoesFirst : {true, false})
	{
		auto earlier = std::make_unique<AnatomyPlugin::AnatomyPlugin>();
		auto later = std::make_unique<AnatomyPlugin::AnatomyPlugin>();
		ASSERT_EQ(earlier->init(), 0);
		{
			Log::ScopedCapture quiet;
			ASSERT_EQ(later->init(), 0);
		}
		(earlierGoesFirst ? earlier : later).reset();
		EXPECT_TRUE(shadersFound()) << earlierGoesFirst;
		(earlierGoesFirst ? later : earlier).reset();
		EXPECT_FALSE(shadersFound()) << earlierGoesFirst;
		clean();
	}
}

TEST_F(AnatomyPluginInit, TheHooksStayWhileAnyInitialisedPluginLives)
{
	// Deleting another plug-in object, initialised or never initialised, took the image warp's
	// registration and the label colours from the one still in use.
	LabelDataComponent labels;
	labels.setLabelConfig(5, {"Kestrion.Liver", Eigen::Vector4d(0, 0, 1, 1)});
	const Eigen::Vector4d liver = AnatomiesInfo::instance().get("Kestrion.Liver").color.cast<double>();
	const Eigen::Vector4d own(0, 0, 1, 1);
	for (bool otherInitialised : {false, true})
	{
		auto plugin = std::make_unique<AnatomyPlugin::AnatomyPlugin>();
		ASSERT_EQ(plugin->init(), 0);
		{
			AnatomyPlugin::AnatomyPlugin other;
			if (otherInitialised)
			{
				ASSERT_EQ(other.init(), 0);
			}
		}
		EXPECT_EQ(LabelColors::colorOf(&labels, 5), liver) << otherInitialised;
		EXPECT_TRUE(warpHasRegistration()) << otherInitialised;
		// Initialising the same object again changes nothing at its deletion.
		ASSERT_EQ(plugin->init(), 0);
		plugin.reset();
		EXPECT_EQ(LabelColors::colorOf(&labels, 5), own) << otherInitialised;
		EXPECT_FALSE(warpHasRegistration()) << otherInitialised;
		clean();
	}
}
}
}
