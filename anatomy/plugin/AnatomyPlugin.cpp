#include "anatomy/plugin/AnatomyPlugin.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/ASCSetDisplayHandler.h"
#include "anatomy/display/ASCSetDisplayOptions.h"
#include "anatomy/display/StandardLabelColors.h"
#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"
#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/display/resources/Repository_KestrionAnatomyPluginShadersRepository.h"
#include "anatomy/io/ASCSetKestrionFilePlugin.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/plugin/ASCDataAnnotationFactory.h"
#include "anatomy/plugin/AnatomyControllerFactory.h"
#include "anatomy/plugin/AnatomyPluginFactory.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/AlignStructuresByTranslation.h"
#include "anatomy/registration/AutomaticRegistration.h"
#include "anatomy/registration/DeformableMesh.h"
#include "anatomy/registration/ImageRegistration.h"
#include "anatomy/registration/ModifyBehavior.h"
#include "anatomy/registration/PerAnatomy.h"
#include "anatomy/registration/PointsAndPlanes.h"
#include "anatomy/registration/icp/ICP.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/core/Resource.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/display/DataDisplayHandlerFactory.h"
#include "host/lib/image/LabelColors.h"
#include "host/lib/io/KestrionFile.h"

#include <algorithm>
#include <vector>

namespace Kestrion::AnatomyPlugin
{
namespace
{
/// The registration the image warp runs: the collection registration with its automatic method.
int registerForWarp(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving, Progress* progress,
					ASCDeformation& result)
{
	ASCRegistration registration(fixed, moving, nullptr, nullptr);
	registration.setProgress(progress);
	registration.p_registrationMethod = ASCRegistration::Automatic;
	registration.compute();
	if (registration.status() != Algorithm::Success)
		return registration.status();
	if (!registration.storedResult())
		return Algorithm::Failed;
	result = *registration.storedResult();
	return Algorithm::Success;
}

/// Initialised plug-in objects alive, oldest first (created and deleted on the thread that loads
/// plug-ins): the hooks and the shaders stay until the last of them goes, since deleting one
/// object must not take them from another still in use. Never destroyed, so that unloading the
/// module destroys no more statics than it builds on purpose.
std::vector<const AnatomyPlugin*>& initialisedPlugins()
{
	static auto* const plugins = new std::vector<const AnatomyPlugin*>();
	return *plugins;
}
}

AnatomyPlugin::~AnatomyPlugin()
{
	// An object is initialised once it holds its repository.
	if (!m_shaderRepository)
		return;
	std::vector<const AnatomyPlugin*>& alive = initialisedPlugins();
	alive.erase(std::remove(alive.begin(), alive.end(), this), alive.end());
	// Leaves the resource registry if it was the one registered; another object's repository,
	// refused under the same name while this one held it, takes its place.
	m_shaderRepository.reset();
	if (!alive.empty())
	{
		Resource::addRepository(alive.front()->m_shaderRepository.get());
		return;
	}
	// The warp must not call into a registration whose plug-in is gone, nor the host's label
	// maps into its anatomy table.
	ApplyASCDeformation::setRegistration({});
	LabelColors::setNamedColors({});
}

std::string AnatomyPlugin::vendorName() const
{
	return "Kestrion";
}

std::string AnatomyPlugin::description() const
{
	return "Plugin for working structured representations of anatomical structures.";
}

std::int32_t AnatomyPlugin::init()
{
	// The order is observable (descriptor order, registry contents at each step): keep it.
	{
		auto annotations = std::make_unique<ASCDataAnnotationFactory>();
		auto controllers = std::make_unique<AnatomyControllerFactory>();
		auto algorithms = std::make_unique<AnatomyPluginFactory>();
		registerFactories(std::move(algorithms), std::move(controllers), std::move(annotations));
	}
	DataComponentFactory::get().registerComponent(ASCDisplayOptions().id(), [] { return std::make_unique<ASCDisplayOptions>(); });
	DataDisplayHandlerFactory::registerHandler("Kestrion.AnatomyPlugin.GenericASCDisplayHandler",
		[] { return std::make_unique<ASCDataDisplayHandler<GenericASC, ASCVisualiser>>(); });
	DataDisplayHandlerFactory::registerHandler("Kestrion.AnatomyPlugin.ASCSetDisplayHandler", [] { return std::make_unique<ASCSetDisplayHandler>(); });
	DataComponentFactory::get().registerComponent(ASCSetDisplayOptions().id(), [] { return std::make_unique<ASCSetDisplayOptions>(); });
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	KestrionFile::addPlugin(std::make_unique<ASCSetKestrionFilePlugin>());
	// The repository leaves the resource registry when the plug-in object deletes it.
	if (!m_shaderRepository)
		initialisedPlugins().push_back(this);
	m_shaderRepository = std::make_unique<Repository_KestrionAnatomyPluginShadersRepository>();
	Resource::addRepository(m_shaderRepository.get());
	registerAnatomicalStructure<GenericAnatomicalStructure>();
	registerAnatomicalStructure<GenericASC>();
	// Registration methods, in this order.
	ASCRegistrationMethod::Factory& methods = ASCRegistrationMethod::factory();
	methods.registerType([] { return std::make_unique<ASCRegistrationMethods::ModifyBehavior>(); });
	methods.registerType([] { return std::make_unique<ASCRegistrationMethods::AlignStructuresByTranslation>(); });
	methods.registerType([] { return std::make_unique<ASCRegistrationMethods::ICP>(); });
	methods.registerType([] {
		return std::make_unique<ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::PointsAndPlanes>>(
			"PointsAndPlanes", "Points and Planes");
	});
	methods.registerType([] {
		return std::make_unique<ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::DeformableMesh>>(
			"DeformableMesh", "Deformable Mesh");
	});
	methods.registerType([] {
		return std::make_unique<ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::ImageRegistration>>(
			"RigidImages", "Rigid Images");
	});
	methods.registerType([] {
		return std::make_unique<ASCRegistrationMethods::PerAnatomy<AnatomicalStructureRegistrations::AutomaticRegistration>>(
			"Automatic", "Automatic");
	});
	ApplyASCDeformation::setRegistration(registerForWarp);
	// Label maps show standard anatomies in the colours their structures show in.
	LabelColors::setNamedColors(standardLabelColor);
	return 0;
}
}
