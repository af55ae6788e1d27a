// Every algorithm the module offers, as the host finds it after loading the module: each numeric
// setting (its own and those of its parts, such as the registration's "methods/N/...") declares
// the values it accepts and refuses hostile ones before any work, and a run that logs an error
// does not report success.
#include "host/core/Log.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/PluginListings.h"
#include "host/lib/algorithm/SettingPaths.h"
#include "tests/anatomy/plugin/ModuleAlgorithms.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
using Testing::readText;

/// Numeric settings that declare no range yet, each with why it is left: their folders' owners
/// declare them.
const std::map<std::string, std::string> kUndeclared = {
};

/// How the tables name a setting: the algorithm and the path, a part's place in a sequence as N.
std::string tableName(const std::string& id, const std::string& path)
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

bool isNumeric(const ParameterBase& parameter)
{
	const std::string type = parameter.typeName();
	for (const char* kind : {"integer", "whole number", "number", "list of numbers"})
		if (type.rfind(kind, 0) == 0)
			return true;
	return false;
}

bool isFloating(const ParameterBase& parameter)
{
	return parameter.typeName().rfind("number", 0) == 0 || parameter.typeName().rfind("list of numbers", 0) == 0;
}

bool isEnumeration(const ParameterBase& parameter)
{
	return !parameter.namedValues().empty();
}

std::string valueText(const ParameterBase& parameter)
{
	Properties properties;
	parameter.configuration(&properties);
	return properties.paramText(parameter.name()).value_or(std::string());
}

/// Specimens of the algorithm with each value of each of its own enumerations set in turn, and
/// each registration method as a sequence of its own, so that every part a setting can choose
/// is seen once.
std::vector<std::unique_ptr<Algorithm>> variants(const AlgorithmFactory::Descriptor& descriptor)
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

const std::vector<std::string> kHostileIntegers = {"-1", "0", "2147483647", "-2147483648", "99999999999999999999"};
const std::vector<std::string> kHostileNumbers = {"-1", "0", "nan", "inf", "-inf", "1e300", "-1e300"};
const std::vector<std::string> kHostileLists = {"nan", "inf", "-1 0", "1e300"};
const std::vector<std::string> kHostileEnumerations = {"-1", "1000", "99999999999"};
}

TEST_F(ModuleAlgorithms, TheModuleOffersItsAlgorithmsWithSpecimens)
{
	ASSERT_NE(s_module, nullptr);
	const auto all = descriptors();
	EXPECT_EQ(all.size(), 19u);
	for (const AlgorithmFactory::Descriptor* descriptor : all)
		EXPECT_NE(descriptor->specimen(), nullptr) << descriptor->id;
}

TEST_F(ModuleAlgorithms, EveryNumericSettingDeclaresItsRange)
{
	std::set<std::string> undeclared;
	for (const AlgorithmFactory::Descriptor* descriptor : descriptors())
		for (const std::unique_ptr<Algorithm>& algorithm : variants(*descriptor))
			for (const SettingPath& setting : settingPaths(*algorithm))
				if (isNumeric(*setting.parameter) && setting.parameter->rangeText().empty())
					undeclared.insert(tableName(descriptor->id, setting.path));
	std::set<std::string> excepted;
	for (const auto& entry : kUndeclared)
		excepted.insert(entry.first);
	EXPECT_EQ(undeclared, excepted) << "a numeric setting without a range, or an exception that is declared by now";
}

TEST_F(ModuleAlgorithms, HostileValuesAreRefusedBeforeAnyWork)
{
	for (const AlgorithmFactory::Descriptor* descriptor : descriptors())
		for (const std::unique_ptr<Algorithm>& algorithm : variants(*descriptor))
			for (const SettingPath& setting : settingPaths(*algorithm))
			{
				ParameterBase& parameter = *setting.parameter;
				const bool enumeration = isEnumeration(parameter);
				if (!enumeration && (!isNumeric(parameter) || kUndeclared.count(tableName(descriptor->id, setting.path))))
					continue;
				const std::vector<std::string>& hostile = enumeration                      ? kHostileEnumerations
					: parameter.typeName().rfind("list of numbers", 0) == 0               ? kHostileLists
					: isFloating(parameter)                                              ? kHostileNumbers
																						 : kHostileIntegers;
				const std::string before = valueText(parameter);
				for (const std::string& text : hostile)
				{
					SCOPED_TRACE(descriptor->id + " " + setting.path + " = " + text);
					Log::ScopedCapture capture;
					readText(parameter, text);
					const std::string after = valueText(parameter);
					EXPECT_TRUE(parameter.holdsAcceptedValue()) << "a value outside the range was taken";
					if (enumeration || (isFloating(parameter) && (text == "nan" || text == "inf" || text == "-inf")))
					{
						EXPECT_EQ(after, before) << "never a value of the setting";
					}
					if (after == before && text != before)
					{
						bool reported = false;
						for (const Log::Record& record : capture.records())
							reported = reported || (record.level >= Log::Warning && record.category == "Core.Parameter");
						EXPECT_TRUE(reported) << "a refusal says why";
					}
					Log::ScopedCapture quiet;
					readText(parameter, before);
				}
			}
}

TEST_F(ModuleAlgorithms, ARunThatLogsAnErrorDoesNotReportSuccess)
{
	for (const AlgorithmFactory::Descriptor* descriptor : descriptors())
	{
		std::unique_ptr<Algorithm> algorithm = descriptor->specimen();
		ASSERT_NE(algorithm, nullptr);
		SCOPED_TRACE(descriptor->id);
		Log::ScopedCapture capture;
		algorithm->compute();
		bool error = false;
		for (const Log::Record& record : capture.records())
			error = error || record.level == Log::Error;
		if (error)
		{
			EXPECT_NE(algorithm->status(), Algorithm::Success) << capture.texts(Log::Error).front();
		}
	}
}
}
