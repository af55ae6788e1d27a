/*
 * Checks how ModelFactory keeps its model sets and how sets describe their models. The first test
 * registers sets by name and version and follows the default set, the last registered set,
 * replacement and cloning. The second looks up paths and availability, in a set alone and through
 * a factory. Sets are handed out as shared pointers to const, so one obtained earlier outlives its
 * replacement.
 */
#include "anatomy/ml/ModelFactory.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Kestrion;
using AnatomyPlugin::ModelFactory;

namespace
{
// Builds a set with the single model "spine", so that sets differ only in name, version and engine
// paths.
ModelFactory::ModelSet setOf(const std::string& name, const std::string& version, const std::map<std::string, std::string>& paths)
{
	return ModelFactory::ModelSet(name, version, {ModelFactory::ModelInfo("spine", {"note"}, paths)});
}
}

TEST(ModelSetRegistry, RegisteringReplacingAndDefaults)
{
	ModelFactory factory;
	EXPECT_EQ(factory.defaultModelSet(), nullptr);
	EXPECT_EQ(factory.lastRegisteredModelSet(), nullptr);
	EXPECT_TRUE(factory.modelSetNames().empty());
	EXPECT_TRUE(factory.modelSetVersions("A").empty());

	Log::ScopedCapture capture;
	factory.registerModelSet(setOf("A", "1", {{"gaussian", "a1.txt"}}), false);
	// Held across the replacement below, to show that registering the same name and version puts
	// in another set and does not alter this one.
	const std::shared_ptr<const ModelFactory::ModelSet> first = factory.modelSet("A", "1");
	ASSERT_NE(first, nullptr);
	// With false as the second argument the set counts as last registered but does not become the
	// default.
	EXPECT_EQ(factory.defaultModelSet(), nullptr);
	EXPECT_EQ(factory.lastRegisteredModelSet(), first);
	EXPECT_TRUE(capture.records().empty());

	factory.registerModelSet(setOf("A", "1", {{"gaussian", "replaced.txt"}}), true);
	ASSERT_EQ(capture.records().size(), 1u);
	EXPECT_EQ(capture.records()[0].level, Log::Warning);
	EXPECT_EQ(capture.records()[0].category, "AnatomyPlugin.ModelFactory");
	EXPECT_EQ(capture.records()[0].text, "ModelSet A version 1 already exists: overwriting it.");
	EXPECT_EQ(factory.modelPath("A", "1", "spine", "gaussian"), "replaced.txt");
	// A holder keeps the set it obtained.
	EXPECT_EQ(ModelFactory::ModelInfo::modelPath(first->models.at("spine"), "gaussian"), "a1.txt");
	EXPECT_EQ(factory.defaultModelSet(), factory.modelSet("A", "1"));

	factory.registerModelSet(setOf("A", "0.9", {}), false);
	factory.registerModelSet(setOf("B", "2", {}), false);
	EXPECT_EQ(factory.modelSetNames(), (std::vector<std::string>{"A", "B"}));
	// The versions come back sorted as text and not in the order of registration: "1" was
	// registered before "0.9".
	EXPECT_EQ(factory.modelSetVersions("A"), (std::vector<std::string>{"0.9", "1"}));
	// The last registered set moves on with B, while the default stays at A version 1 because
	// neither later call asked for a change.
	EXPECT_EQ(factory.lastRegisteredModelSet()->name, "B");
	EXPECT_EQ(factory.defaultModelSet()->version, "1");
	EXPECT_EQ(factory.modelSet("A", "2"), nullptr);

	// A clone shares the sets; registering in it leaves the source alone.
	ModelFactory copy = factory.clone();
	EXPECT_EQ(copy.modelSet("A", "1"), factory.modelSet("A", "1"));
	copy.registerModelSet(setOf("C", "1", {}), true);
	EXPECT_EQ(factory.modelSet("C", "1"), nullptr);
	EXPECT_EQ(factory.defaultModelSet()->name, "A");

	// The empty name and version are a set like any other.
	ModelFactory fresh;
	fresh.registerModelSet(setOf("", "", {}), false);
	EXPECT_NE(fresh.defaultModelSet(), nullptr);
}

TEST(ModelSetRegistry, DescriptionsPathsAndAvailability)
{
	ModelFactory::ModelSet set("S", "1",
		{ModelFactory::ModelInfo("m", {}, {{"gaussian", ""}, {"other", "m.txt"}}), ModelFactory::ModelInfo("m", {}, {{"third", "x"}}),
			ModelFactory::ModelInfo("bare", {}, {})});
	// Of two descriptions of one name the first stays.
	EXPECT_EQ(set.models.at("m").enginePaths.size(), 2u);
	// The set itself answers true as soon as an engine has an entry, even one with an empty path;
	// the factory's hasModel below is stricter.
	EXPECT_TRUE(set.hasModel("m", "gaussian"));
	EXPECT_FALSE(set.hasModel("m", "third"));
	// Adding under a name that is already described changes nothing, so "third" stays unknown
	// until the entry is replaced.
	set.addModelInfo("m", {}, {{"third", "x"}});
	EXPECT_FALSE(set.hasModel("m", "third"));
	ModelFactory::ModelInfo& replaced = set.addOrReplaceModelInfo("m", {"t"}, {{"third", "x"}});
	// The returned reference is the entry inside the set and not a copy, so changes made through
	// it reach the set.
	EXPECT_EQ(&replaced, &set.models.at("m"));
	EXPECT_TRUE(set.hasModel("m", "third"));
	EXPECT_TRUE(replaced.properties.paramNames().empty());

	ModelFactory factory;
	factory.registerModelSet(ModelFactory::ModelSet("S", "1",
									 {ModelFactory::ModelInfo("m", {}, {{"gaussian", ""}, {"other", "m.txt"}}), ModelFactory::ModelInfo("bare", {}, {})}),
		false);
	// An entry with an empty path is told apart from no entry: the first gives an empty string,
	// the second nullopt.
	EXPECT_EQ(factory.modelPath("S", "1", "m", "gaussian"), std::optional<std::string>(""));
	EXPECT_FALSE(factory.hasModel("S", "1", "m", "gaussian"));
	EXPECT_TRUE(factory.hasModel("S", "1", "m", "other"));
	EXPECT_EQ(factory.modelPath("S", "1", "m", "none"), std::nullopt);
	EXPECT_EQ(factory.modelPath("S", "2", "m", "other"), std::nullopt);
	EXPECT_EQ(factory.modelPath("S", "1", "x", "other"), std::nullopt);
	// A description is enough here: "bare" counts as available although it lists no engine path,
	// while "x" is not described at all.
	EXPECT_TRUE(factory.anyModelAvailable("bare"));
	EXPECT_FALSE(factory.anyModelAvailable("x"));
}
