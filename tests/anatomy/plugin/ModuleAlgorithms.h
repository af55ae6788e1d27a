#pragma once

// The module loaded as the host loads it, once per test suite, and every algorithm it offers.

#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/lib/algorithm/AlgorithmFactory.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/algorithm/LoadedPlugin.h"
#include "host/lib/algorithm/PluginListings.h"
#include "host/lib/algorithm/PluginLoader.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <memory>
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

/// How the tables name a setting: the algorithm and the path, a part's place in a sequence as N.
inline std::string tableName(const std::string& id, const std::string& path)
{
	const std::string prefix = "methods/";
	if (path.rfind(prefix, 0) == 0)
	{
		const std::size_t digits = path.find_first_not_of("0123456789", prefix.size());
		if (digits != std::string::npos && digits > prefix.size() && path[digits] == '/')
			return id + " methods/N/" + path.substr(digits + 1);
	}
	return id + " " + path;
}

/// Specimens of the algorithm with each value of each of its own enumerations set in turn, and
/// each registration method as a sequence of its own, so that every part a setting can choose
/// is seen once.
inline std::vector<std::unique_ptr<Algorithm>> variants(const AlgorithmFactory::Descriptor& descriptor)
{
	std::vector<std::unique_ptr<Algorithm>> out;
	out.push_back(descriptor.specimen());
	if (!out.front())
		return out;
	for (ParameterBase* parameter : out.front()->parameters())
		for (const ParameterBase::NamedValue& value : parameter->namedValues())
		{
			std::unique_ptr<Algorithm> variant = descriptor.specimen();
			Log::ScopedCapture quiet;
			readText(*variant->parameter(parameter->name()), std::to_string(value.number));
			out.push_back(std::move(variant));
		}
	if (out.front()->parameter("methodSequence"))
		for (const std::string& method : PluginListings::entries("Registration methods"))
		{
			std::unique_ptr<Algorithm> variant = descriptor.specimen();
			readText(*variant->parameter("methodSequence"), "\"" + method + "\"");
			out.push_back(std::move(variant));
		}
	return out;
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
