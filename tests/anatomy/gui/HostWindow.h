#pragma once

#include "anatomy/plugin/AnatomyControllerFactory.h"
#include "anatomy/plugin/AnatomyPluginFactory.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/data/DataList.h"
#include "host/lib/gui/AlgorithmController.h"
#include "host/lib/gui/MainWindowBase.h"
#include "tests/support/QtApplication.h"

#include <memory>
#include <string>

namespace Kestrion::TestSupport
{
/// The module's algorithm and controller factories, handed to the host once per process.
inline void registerModuleFactories()
{
	static const bool registered = [] {
		static const int owner = 0;
		FactoryRegistry::instance().add(reinterpret_cast<const PluginBase*>(&owner), std::make_unique<AnatomyPlugin::AnatomyPluginFactory>(),
			std::make_unique<AnatomyPlugin::AnatomyControllerFactory>(), nullptr);
		return true;
	}();
	(void)registered;
}

/// Opens the algorithm of that menu path on the data the way the host does: the factory's
/// creator, then the controller factory through the main window, which keeps both. The
/// controller as its class, or null when either step failed.
template <typename C = AlgorithmController>
C* openInHost(MainWindowBase& window, const std::string& menuPath, const DataList& data)
{
	ensureApplication();
	registerModuleFactories();
	const AlgorithmFactory::Descriptor* descriptor = FactoryRegistry::instance().findAlgorithm(menuPath);
	if (!descriptor)
		return nullptr;
	return dynamic_cast<C*>(window.openAlgorithm(descriptor->creator(data)));
}
}
