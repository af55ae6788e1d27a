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
#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/algorithm/IoAlgorithm.h"
#include "host/lib/algorithm/NiftiIoAlgorithm.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/anatomy/plugin/ModuleAlgorithms.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"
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
using Testing::tableName;
using Testing::variants;

/// Numeric settings that declare no range yet, each with why it is left: their folders' owners
/// declare them.
const std::map<std::string, std::string> kUndeclared = {
};

// Goes by how the type name starts, so a name with more text after "integer" counts too. Lists
// need their own entry because their name starts with "list".
bool isNumeric(const ParameterBase& parameter)
{
	const std::string type = parameter.typeName();
	for (const char* kind : {"integer", "whole number", "number", "list of numbers"})
		if (type.rfind(kind, 0) == 0)
			return true;
	return false;
}

// True for lists of numbers as well, so code that treats lists apart has to test for them before
// asking this.
bool isFloating(const ParameterBase& parameter)
{
	return parameter.typeName().rfind("number", 0) == 0 || parameter.typeName().rfind("list of numbers", 0) == 0;
}

// A setting with named values is handled as a choice among them, whatever its type name says.
bool isEnumeration(const ParameterBase& parameter)
{
	return !parameter.namedValues().empty();
}

// Gives the value as the parameter itself writes it to a configuration, so that texts taken before
// and after a read can be compared. The result is empty if nothing was written under the
// parameter's name.
std::string valueText(const ParameterBase& parameter)
{
	Properties properties;
	parameter.configuration(&properties);
	return properties.paramText(parameter.name()).value_or(std::string());
}

// -1 and 0 are legal for some settings. The next two are the limits of a 32-bit integer, and the
// last, with twenty digits, does not fit 64 bits either.
const std::vector<std::string> kHostileIntegers = {"-1", "0", "2147483647", "-2147483648", "99999999999999999999"};
// 1e300 is finite as a double but overflows a float, so it tests more than the check for infinity.
const std::vector<std::string> kHostileNumbers = {"-1", "0", "nan", "inf", "-inf", "1e300", "-1e300"};
// "-1 0" is a list of two elements, the others have one.
const std::vector<std::string> kHostileLists = {"nan", "inf", "-1 0", "1e300"};
// Numbers meant to match no named value; the last one also exceeds 32 bits.
const std::vector<std::string> kHostileEnumerations = {"-1", "1000", "99999999999"};
}

// The count is exact, so adding or removing an algorithm means changing it here. The specimens are
// needed by the last loop of ARunThatLogsAnErrorDoesNotReportSuccess, which runs each of them.
TEST_F(ModuleAlgorithms, TheModuleOffersItsAlgorithmsWithSpecimens)
{
	ASSERT_NE(s_module, nullptr);
	const auto all = descriptors();
	EXPECT_EQ(all.size(), 19u);
	for (const AlgorithmFactory::Descriptor* descriptor : all)
		EXPECT_NE(descriptor->specimen(), nullptr) << descriptor->id;
}

// The sets must be equal, so the check works both ways: a numeric setting without a range fails,
// and so does an entry of kUndeclared whose setting has gained one.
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

// Each hostile text may be accepted or refused, but the setting must hold an accepted value
// afterwards, and a refusal must be logged. With 5 as the old value, reading "-1" either leaves
// "-1" as a legal value, or leaves "5" together with a warning from Core.Parameter.
TEST_F(ModuleAlgorithms, HostileValuesAreRefusedBeforeAnyWork)
{
	for (const AlgorithmFactory::Descriptor* descriptor : descriptors())
		for (const std::unique_ptr<Algorithm>& algorithm : variants(*descriptor))
			for (const SettingPath& setting : settingPaths(*algorithm))
			{
				ParameterBase& parameter = *setting.parameter;
				const bool enumeration = isEnumeration(parameter);
				// Choices are tested even if they are not numeric or are listed as exceptions;
				// other settings must be numeric and not excepted.
				if (!enumeration && (!isNumeric(parameter) || kUndeclared.count(tableName(descriptor->id, setting.path))))
					continue;
				// The order of the tests matters: choices come first whatever their type name, and
				// lists come before isFloating, which is true for them too.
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
					// Stricter than the check above: for choices and for these three texts the old
					// value must stay, with no room for acceptance.
					if (enumeration || (isFloating(parameter) && (text == "nan" || text == "inf" || text == "-inf")))
					{
						EXPECT_EQ(after, before) << "never a value of the setting";
					}
					// An unchanged value means a refusal only if the text differs from it. If the
					// setting already held "0", reading "0" changes nothing and needs no message.
					if (after == before && text != before)
					{
						bool reported = false;
						for (const Log::Record& record : capture.records())
							reported = reported || (record.level >= Log::Warning && record.category == "Core.Parameter");
						EXPECT_TRUE(reported) << "a refusal says why";
					}
					// The old value was taken once for all texts, so it is put back after each one
					// and the next text starts from the same state.
					Log::ScopedCapture quiet;
					readText(parameter, before);
				}
			}
}

/// Adds what the sample data file holds to the inputs.
void addSample(OwningDataList& inputs, const std::string& name)
{
	const std::string path = std::string(BuildPaths::dataDir) + "/" + name;
	// Images and Kestrion files are loaded by different calls. The length test keeps size() - 4
	// from wrapping around for short names.
	if (name.size() > 4 && name.compare(name.size() - 4, 4, ".nii") == 0)
	{
		std::unique_ptr<SharedImageSet> images = NiftiIoAlgorithm::readObject(path);
		ASSERT_NE(images, nullptr) << path;
		inputs.add(std::move(images));
		return;
	}
	std::optional<OwningDataList> loaded = KestrionFile(path).load();
	ASSERT_TRUE(loaded) << path;
	// A file can hold several objects; they are moved in file order, and inputOf counts on the
	// resulting positions.
	for (std::unique_ptr<Data>& data : loaded->extractAll())
		inputs.add(std::move(data));
}

// Casts to a reference, so an input of an unexpected type throws instead of giving a null pointer
// that the caller would have to test.
template <typename T>
T& inputOf(OwningDataList& inputs, std::size_t index)
{
	return dynamic_cast<T&>(*inputs.get(index));
}

// The first part provokes one known error per case and expects both the message and a status other
// than Success. The second part runs each algorithm without data and checks only those runs that
// logged an error.
TEST_F(ModuleAlgorithms, ARunThatLogsAnErrorDoesNotReportSuccess)
{
	// For each algorithm that can log an error which changes what it leaves: inputs and settings
	// that make it log that error.
	struct Case
	{
		std::string id;
		// Fills the list the algorithm is created on; it runs before the creator is called.
		std::function<void(OwningDataList&)> inputs;
		/// Read as settings and the command line read them.
		std::vector<std::pair<std::string, std::string>> settings;
		// Part of the expected message; a logged error matches if it contains this text anywhere.
		std::string error;
		/// Values set by code, which nothing refuses before the run, and changes to the inputs
		/// after the algorithm was made on them.
		std::function<void(Algorithm&, OwningDataList&)> byCode = {};
	};
	const auto samples = [](std::vector<std::string> names) {
		// The names are captured by value, because the parameter is gone by the time the returned
		// function is called.
		return [names](OwningDataList& inputs) {
			for (const std::string& name : names)
				addSample(inputs, name);
		};
	};
	const std::string nowhere = std::string(BuildPaths::dataDir) + "/no such folder";
	const std::vector<Case> cases = {
		{"AnatomyPluginASCRegistration", samples({"fixed.kvx", "moving.kvx"}), {{"registrationMethod", "6"}},
			"Unknown registration method 'Nothing' in methodSequence",
			[](Algorithm& a, OwningDataList&) { dynamic_cast<ASCRegistration&>(a).p_methodSequence.setValue(std::vector<std::string>{"Nothing"}); }},
		{"AnatomyPluginMaskAnatomicalStructure", samples({"fixed.nii", "fixed.kvx"}), {{"identifier", "missing"}},
			"Could not find anatomical structure with given identifier"},
		{"AnatomyPluginSmoothMeshes",
			[&](OwningDataList& inputs) {
				addSample(inputs, "fixed.kvx");
				// The second structure, L2 in the expected message, gets a mesh without vertices
				// or faces under the key "open".
				inputOf<AnatomicalStructureCollection>(inputs, 0).anatomicalStructure(1).meshes().set("open", std::make_unique<Mesh>("empty"));
			},
			{}, "Failed to smooth mesh open in structure L2"},
		{"AnatomyPluginGenericASCFromMultiLabelMap",
			[&](OwningDataList& inputs) {
				addSample(inputs, "labels.nii");
				auto* labels = inputOf<SharedImageSet>(inputs, 0).components().get<LabelDataComponent>();
				ASSERT_NE(labels, nullptr);
				// The lines below use the second and third entries, so there must be at least
				// three.
				ASSERT_GE(labels->labelConfigs().size(), 3u);
				// This is a copy: the third entry takes over the second one's name and is written
				// back under its own key, which leaves two labels with one name.
				auto config = std::next(labels->labelConfigs().begin(), 2)->second;
				config.name = std::next(labels->labelConfigs().begin(), 1)->second.name;
				labels->setLabelConfig(std::next(labels->labelConfigs().begin(), 2)->first, config);
			},
			{}, "Label name is not unique: "},
		{"AnatomyPluginConvertToMultiLabelMap",
			[&](OwningDataList& inputs) {
				addSample(inputs, "fixed.nii");
				addSample(inputs, "fixed.kvx");
				auto& collection = inputOf<AnatomicalStructureCollection>(inputs, 1);
				// New structures are named after the count before they are added, so the last one
				// is S255 at index 255. Values start at 1, which gives it 256, one more than 8
				// bits can hold.
				while (collection.numAnatomicalStructures() < 256)
					collection.addAnatomicalStructure(
						std::make_unique<GenericAnatomicalStructure>("S" + std::to_string(collection.numAnatomicalStructures())));
			},
			{}, "Too many labels for an 8-bit label map: S255 would get the value 256"},
		{"AnatomyPluginMergeASCAlgorithm",
			[&](OwningDataList& inputs) {
				// Images of one key with different channel counts cannot be fused.
				addSample(inputs, "fixed.kvx");
				auto& collection = inputOf<AnatomicalStructureCollection>(inputs, 0);
				auto twoChannels = std::make_unique<SharedImageSet>();
				twoChannels->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(2, 2, 2), 2)));
				// Both sets go under the same key, "ct", in two structures that mergeSpine brings
				// together, so the merge has to fuse them.
				collection.anatomicalStructureByIdentifier("L1")->images().set("ct", StructureFixtures::makeImageSet({2, 2, 2}, {1, 1, 1}));
				collection.anatomicalStructureByIdentifier("L2")->images().set("ct", std::move(twoChannels));
			},
			{{"mergeSpine", "true"}}, "Failed to combine the images under ct into "},
		{"AnatomyPluginApplyASCDeformation", samples({"fixed.nii", "fixed.kvx", "moving.kvx"}), {},
			"Refusing a setting outside its range: resolution = 0", [](Algorithm& a, OwningDataList&) { dynamic_cast<ApplyASCDeformation&>(a).resolution = 0.0; }},
		{"AnatomyPluginGenerateLinearShapeModel", samples({"shape/mean.kvx"}), {{"inputDirectory", nowhere}},
			"Input directory does not exist: '" + nowhere + "'"},
		{"AnatomyPluginEvaluateLinearShapeModel", [](OwningDataList& inputs) { inputs.add(ShapeModelFixtures::twoStructureModel()); },
			{{"coefficients", "1 0 0 0 0 2"}}, "Not enough PCA coefficients"},
		{"AnatomyPluginASC2D3DRegistration",
			[&](OwningDataList& inputs) {
				addSample(inputs, "xray.kvx");
				addSample(inputs, "fixed.kvx");
				// The focus is set while the algorithm is created; byCode sets it to -1 just
				// before the run, which then finds none.
				inputOf<AnatomicalStructureCollection>(inputs, 1).setFocus(0);
			},
			{}, "Failed to prepare the 2D-3D registration: no structure of the input collection has the focus",
			[](Algorithm&, OwningDataList& inputs) { inputOf<AnatomicalStructureCollection>(inputs, 1).setFocus(-1); }},
		{"AnatomyPluginASCIoAlgorithm", [](OwningDataList&) {}, {{"location", nowhere + "/archive.zip"}},
			"Failed to read ASC file: " + nowhere + "/archive.zip does not exist"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.id);
		const AlgorithmFactory::Descriptor* descriptor = nullptr;
		for (const AlgorithmFactory::Descriptor* candidate : descriptors())
			if (candidate->id == "Anatomy." + c.id)
				descriptor = candidate;
		ASSERT_NE(descriptor, nullptr);
		OwningDataList inputs;
		c.inputs(inputs);
		// A fatal assertion inside addSample or a case's lambda ends only that function, so the
		// test has to stop here itself.
		if (::testing::Test::HasFatalFailure())
			return;
		std::unique_ptr<Algorithm> algorithm = descriptor->creator(inputs.dataList());
		ASSERT_NE(algorithm, nullptr);
		// Starts after the algorithm is created, so what its construction logs is not counted.
		Log::ScopedCapture capture;
		for (const auto& [key, value] : c.settings)
		{
			// The location of an IoAlgorithm is set by its own call; other keys are looked up as
			// parameters.
			if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()); io && key == "location")
				io->setLocation(value);
			else
			{
				ASSERT_NE(algorithm->parameter(key), nullptr) << key;
				readText(*algorithm->parameter(key), value);
			}
		}
		// Runs after the settings have been read, so a value assigned here is the one compute()
		// meets.
		if (c.byCode)
			c.byCode(*algorithm, inputs);
		algorithm->compute();
		const std::vector<std::string> errors = capture.texts(Log::Error);
		bool logged = false;
		for (const std::string& error : errors)
			logged = logged || error.find(c.error) != std::string::npos;
		EXPECT_TRUE(logged) << ::testing::PrintToString(errors);
		EXPECT_NE(algorithm->status(), Algorithm::Success);
	}

	// Without data, as a specimen: an error logged still fails the run.
	for (const AlgorithmFactory::Descriptor* descriptor : descriptors())
	{
		std::unique_ptr<Algorithm> algorithm = descriptor->specimen();
		ASSERT_NE(algorithm, nullptr);
		SCOPED_TRACE(descriptor->id);
		Log::ScopedCapture capture;
		// A specimen may succeed or fail without data; only an error logged together with Success
		// is wrong.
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
