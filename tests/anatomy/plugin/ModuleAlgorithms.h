#pragma once

// The module loaded as the host loads it, once per test suite, and every algorithm it offers.

#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/lib/algorithm/AlgorithmFactory.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/algorithm/LoadedPlugin.h"
#include "host/lib/algorithm/PluginLoader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kestrion
{
namespace Testing
{
/// Sets the parameter from its text, as settings and the command line do.
inline void readText(ParameterBase& parameter, const std::string& text)
{
	Properties properties;
	properties.setParamText(parameter.name(), text);
	parameter.configure(&properties);
}
}

class ModuleAlgorithms : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		TestSupport::ensureApplication();
		s_module = PluginLoader::load(BuildPaths::moduleLibrary).release();
	}
	static void TearDownTestSuite()
	{
		delete s_module;
		s_module = nullptr;
	}

	/// Every descriptor of the module's factories.
	static std::vector<const AlgorithmFactory::Descriptor*> descriptors()
	{
		std::vector<const AlgorithmFactory::Descriptor*> out;
		for (const AlgorithmFactory* factory : FactoryRegistry::instance().algorithmFactories())
			if (factory->name() == "Anatomy")
				for (const AlgorithmFactory::Descriptor* descriptor : factory->algorithmDescriptors())
					out.push_back(descriptor);
		return out;
	}

	static inline LoadedPlugin* s_module = nullptr;
};
}
