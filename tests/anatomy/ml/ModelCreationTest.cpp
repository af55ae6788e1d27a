/*
 * Checks what ModelFactory::createModel returns and logs when a lookup fails, when the creation
 * fails and when a model is made. The fixture registers an engine that fails on demand, writes
 * model files whose first word names an engine, and registers set A version 1 over them. Messages
 * then picks the factory's own records out of a captured log. Lookup failures are logged only on
 * request, creation failures with either value of the flag.
 */
#include "anatomy/ml/ModelFactory.h"
#include "tests/support/LogCapture.h"
#include "host/ml/Engine.h"
#include "host/ml/MachineLearningModel.h"
#include "tests/host/ml/MlFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Kestrion;
using AnatomyPlugin::ModelFactory;

namespace
{
/// An engine whose creation fails as its settings say: "null" gives no model, "throw" a standard
/// exception, "raw" a value that is no exception class.
class FailingEngine : public ML::Engine
{
public:
	std::string name() const override { return "failing"; }
	std::unique_ptr<ML::MachineLearningModel> createModel(const std::string& settings, ML::PredictionOutput) const override
	{
		// The settings are searched for a word, so "null" needs no branch of its own: it matches
		// neither test and falls through to the null return.
		if (settings.find("throw") != std::string::npos)
			throw std::runtime_error("out of weights");
		// An int is not caught by a handler for std::exception, so this reaches the path that
		// reports "unknown exception".
		if (settings.find("raw") != std::string::npos)
			throw 42;
		return nullptr;
	}
};

// Keeps the texts of the factory's own records and drops those of other categories. The level is
// checked while collecting, so a factory record that is not an error fails the test that built
// this object.
struct Messages
{
	explicit Messages(const Log::ScopedCapture& capture)
	{
		for (const Log::Record& r : capture.records())
			if (r.category == "AnatomyPlugin.ModelFactory")
			{
				EXPECT_EQ(r.level, Log::Error);
				texts.push_back(r.text);
			}
	}
	std::vector<std::string> texts;
};

class ModelCreation : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ML::Engine::registerEngine(std::make_unique<FailingEngine>());
		root.write("heat.txt", "gaussian sigma=2");
		root.write("null.txt", "failing null");
		root.write("throw.txt", "failing throw");
		root.write("raw.txt", "failing raw");
		// The content equals that of heat.txt, which does give a model, so the failure expected
		// for "library" comes from the file's name.
		root.write("lib.so", "gaussian sigma=2");
		factory.registerModelSet(ModelFactory::ModelSet("A", "1",
										 {ModelFactory::ModelInfo("heat", {}, {{"gaussian", "heat.txt"}, {"empty", ""}, {"absent", "heat.txt"}}),
											 ModelFactory::ModelInfo("null", {}, {{"failing", "null.txt"}}),
											 ModelFactory::ModelInfo("throw", {}, {{"failing", "throw.txt"}}),
											 ModelFactory::ModelInfo("raw", {}, {{"failing", "raw.txt"}}),
											 ModelFactory::ModelInfo("outside", {}, {{"gaussian", "../heat.txt"}}),
											 ModelFactory::ModelInfo("library", {}, {{"gaussian", "lib.so"}}),
											 // A file given as the failing engine's model whose first word names another engine.
											 ModelFactory::ModelInfo("crossed", {}, {{"failing", "heat.txt"}})}),
			true);
	}
	// Engines are registered through static functions and not in the fixture, so the failing one
	// has to be taken out again after each test.
	void TearDown() override { ML::Engine::unregisterEngine("failing"); }

	Testing::ModelRoot root;
	ModelFactory factory;
};
}

TEST_F(ModelCreation, LookupFailuresAreReportedOnlyWhenAskedFor)
{
	struct LookupCase
	{
		const char* set;
		const char* version;
		const char* model;
		const char* engine;
		std::string message;
	};
	// Three causes share this message: "torch" has no path in the description of heat, "empty" has
	// an empty one, and "absent" has a usable path but is not the name of an engine registered
	// here.
	const std::string missingPath = "Model path is empty or ML engine is not configured correctly for model heat from set name='A' version='1' engine='";
	const LookupCase cases[] = {
		{"A", "2", "heat", "gaussian", "Invalid model set Awith version '2' specified"},
		{"B", "1", "heat", "gaussian", "Invalid model set Bwith version '1' specified"},
		{"A", "1", "lungs", "gaussian", "Model set A version 1 does not contain a lungs"},
		{"A", "1", "heat", "torch", missingPath + "torch'"},
		{"A", "1", "heat", "empty", missingPath + "empty'"},
		{"A", "1", "heat", "absent", missingPath + "absent'"},
	};
	for (const LookupCase& c : cases)
		for (const bool logErrors : {false, true})
		{
			// A new capture for each round keeps the record counts below from including earlier
			// rounds.
			Log::ScopedCapture capture;
			EXPECT_EQ(factory.createModel(c.set, c.version, c.model, c.engine, logErrors), nullptr);
			EXPECT_EQ(Messages(capture).texts, logErrors ? std::vector<std::string>{c.message} : std::vector<std::string>{})
				<< c.message;
			// Nothing reached the host's creation.
			EXPECT_EQ(capture.records().size(), logErrors ? 1u : 0u) << c.message;
		}
}

TEST_F(ModelCreation, AModelFileIsRunOnlyByTheEngineItWasGivenFor)
{
	// Asked for the failing engine's model, the file's own first word would pick the Gaussian engine.
	Log::ScopedCapture capture;
	EXPECT_EQ(factory.createModel("A", "1", "crossed", "failing", true), nullptr);
	// The texts are not filtered by category here, so the line that names both engines must come
	// first and the general line second.
	EXPECT_EQ(capture.texts(Log::Error),
		(std::vector<std::string>{"Cannot create a model from 'heat.txt': the file is a model of the engine 'gaussian', not of 'failing'",
			"Could not create model"}));
}

TEST_F(ModelCreation, CreationFailuresAreAlwaysReported)
{
	const std::string heat = root.path() + "/heat.txt";
	struct CreationCase
	{
		const char* model;
		std::string message;
	};
	// A null result gives only the general line, while an exception gives one with the file name
	// and the reason: "failing throw" raises "out of weights", which ends the message for
	// throw.txt.
	const CreationCase cases[] = {
		{"null", "Could not create model"},
		{"throw", "Creating model throw.txt failed: out of weights"},
		{"raw", "Creating model raw.txt failed: unknown exception"},
		{"outside", "Could not create model"},
		{"library", "Could not create model"},
	};
	for (const CreationCase& c : cases)
		for (const bool logErrors : {false, true})
		{
			Log::ScopedCapture capture;
			// "outside" and "library" have a path only for gaussian, the others only for failing;
			// the wrong engine would end in a lookup failure instead. The std::string makes the
			// comparison one of text, not of pointers.
			EXPECT_EQ(factory.createModel("A", "1", c.model, c.model == std::string("outside") || c.model == std::string("library") ? "gaussian" : "failing", logErrors),
				nullptr);
			EXPECT_EQ(Messages(capture).texts, std::vector<std::string>{c.message}) << c.model;
		}

	// The counterpart to the failures: with a good file the same set gives a model and logs
	// nothing, even with logErrors on.
	Log::ScopedCapture capture;
	std::unique_ptr<ML::MachineLearningModel> model = factory.createModel("A", "1", "heat", "gaussian", true);
	EXPECT_NE(model, nullptr);
	EXPECT_TRUE(capture.records().empty());
}
