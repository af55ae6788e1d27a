#include "host/graph/GlGraph.h"
#include "host/graph/Graph.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlSliceView.h"
#include "tests/support/RequireGl.h"
#include "tests/support/TopView.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

using namespace Kestrion;

namespace
{
constexpr int side = 100;
}

TEST(GlGraph, DotsMarkEndsBranchesAndLoneNodesOnlyWhenAsked)
{
	KESTRION_REQUIRE_GL();
	// A chain with its middle node, a fork, its branch node and a lone node: ends, branches and the
	// lone node have other than two edges.
	Graph graph;
	const auto add = [&graph](double x, double y) { return graph.addNode({Eigen::Vector3d(x, y, 0), 1.0}); };
	const Graph::Index end0 = add(-40, 30), middle = add(-20, 30), end1 = add(0, 30);
	const Graph::Index fork = add(20, -20), leaf0 = add(40, -20), leaf1 = add(20, 0), leaf2 = add(0, -20);
	const Graph::Index lone = add(-30, -30);
	for (const auto& [a, b] : {std::pair{end0, middle}, {middle, end1}, {fork, leaf0}, {fork, leaf1}, {fork, leaf2}})
		ASSERT_TRUE(graph.addEdge(a, b));
	auto* options = graph.components().add(std::make_unique<GlGraph::DisplayOptions>());
	options->showLines = false;
	options->pointSize = 6.0;

	TopView top(side);
	GlGraph object(&graph);
	top.view.addObject(&object);
	const auto dotAt = [&](const std::vector<std::uint8_t>& rgba, Graph::Index node) {
		return top.colorAt(rgba, graph.node(node).position).maxCoeff() > 60;
	};
	for (const bool onlyNontrivial : {true, false})
	{
		SCOPED_TRACE(onlyNontrivial);
		options->onlyDrawNontrivialNodes = onlyNontrivial;
		const std::vector<std::uint8_t> rgba = top.view.render();
		for (const Graph::Index node : {end0, end1, fork, leaf0, leaf1, leaf2, lone})
			EXPECT_TRUE(dotAt(rgba, node)) << node;
		EXPECT_EQ(dotAt(rgba, middle), !onlyNontrivial);
	}
	top.view.removeObject(&object);
}

TEST(GlGraph, ANodeFeatureThatIsNoNumberLeavesTheOthersTheirColours)
{
	KESTRION_REQUIRE_GL();
	// Radii NaN, 1 and 10 along a chain: the colour map spans 1 to 10, the NaN node takes its low end.
	Graph graph;
	for (const auto& [x, radius] : {std::pair{-40.0, std::nan("")}, {0.0, 1.0}, {40.0, 10.0}})
		graph.addNode({Eigen::Vector3d(x, 0, 0), radius});
	ASSERT_TRUE(graph.addEdge(0, 1));
	ASSERT_TRUE(graph.addEdge(1, 2));
	auto* options = graph.components().add(std::make_unique<GlGraph::DisplayOptions>());
	options->showPoints = false;
	options->lineBlendingNodeFeatureName = std::string("radius");

	TopView top(side);
	GlGraph object(&graph);
	top.view.addObject(&object);
	const std::vector<std::uint8_t> rgba = top.view.render();
	const Eigen::Vector3i low = top.colorAt(rgba, Eigen::Vector3d(-20, 0, 0)), high = top.colorAt(rgba, Eigen::Vector3d(36, 0, 0));
	const Eigen::Vector3f expectedLow = 255.0f * GlColormap::color(GlColormap::Viridis, 0.0);
	// Nine tenths of the way from the low end's colour to the high end's.
	const Eigen::Vector3f expectedHigh = 0.1f * expectedLow + 0.9f * 255.0f * GlColormap::color(GlColormap::Viridis, 1.0);
	EXPECT_LE((low.cast<float>() - expectedLow).cwiseAbs().maxCoeff(), 12.0f) << low.transpose();
	EXPECT_LE((high.cast<float>() - expectedHigh).cwiseAbs().maxCoeff(), 12.0f) << high.transpose();
	top.view.removeObject(&object);
}

TEST(GlGraph, LinesNoLongerBlendedSwitchTheirColourAttributeOff)
{
	KESTRION_REQUIRE_GL();
	// Blended lines, then one colour for more edges than the colours had: left on, the colour
	// attribute would read past the end of the old colours.
	Graph graph;
	for (const double x : {-40.0, 0.0, 40.0})
		graph.addNode({Eigen::Vector3d(x, 0, 0), 1.0 + x});
	ASSERT_TRUE(graph.addEdge(0, 1));
	auto* options = graph.components().add(std::make_unique<GlGraph::DisplayOptions>());
	options->showPoints = false;
	options->lineBlendingNodeFeatureName = std::string("radius");

	TopView top(side);
	GlGraph object(&graph);
	top.view.addObject(&object);
	const auto colourAttributeOn = [&top] {
		top.view.render();
		GLint array = 0, enabled = 0;
		glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
		glGetVertexArrayIndexediv(static_cast<GLuint>(array), DisplayPrograms::ColorAttribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
		return enabled != 0;
	};
	ASSERT_TRUE(colourAttributeOn()) << "blended";
	options->lineBlendingNodeFeatureName = std::nullopt;
	ASSERT_TRUE(graph.addEdge(1, 2));
	EXPECT_FALSE(colourAttributeOn()) << "one colour";
	top.view.removeObject(&object);
}

TEST(GlGraph, HugeNodeFeaturesSpanTheWholeColourMap)
{
	KESTRION_REQUIRE_GL();
	// Three nodes along a chain whose feature values lie at the ends and the middle of their range;
	// the range spans more than the largest double, or doubling the radii passes it.
	const double huge = std::numeric_limits<double>::max();
	struct Case
	{
		std::string feature;
		double radii[3];
	};
	for (const Case& test : {Case{"radius", {-0.8 * huge, 0.0, 0.8 * huge}}, Case{"diameter", {0.0, 0.4 * huge, 0.8 * huge}}})
	{
		SCOPED_TRACE(test.feature);
		Graph graph;
		for (int i = 0; i < 3; ++i)
			graph.addNode({Eigen::Vector3d(-40.0 + 40.0 * i, 0, 0), test.radii[i]});
		ASSERT_TRUE(graph.addEdge(0, 1));
		ASSERT_TRUE(graph.addEdge(1, 2));
		auto* options = graph.components().add(std::make_unique<GlGraph::DisplayOptions>());
		options->showPoints = false;
		options->lineBlendingNodeFeatureName = test.feature;

		TopView top(side);
		GlGraph object(&graph);
		top.view.addObject(&object);
		const std::vector<std::uint8_t> rgba = top.view.render();
		const auto mapped = [](double t) -> Eigen::Vector3f { return 255.0f * GlColormap::color(GlColormap::Viridis, t); };
		// A tenth of the way along the first and the last edge.
		const Eigen::Vector3f expected[2] = {0.9f * mapped(0.0) + 0.1f * mapped(0.5), 0.1f * mapped(0.5) + 0.9f * mapped(1.0)};
		const Eigen::Vector3i found[2] = {top.colorAt(rgba, Eigen::Vector3d(-36, 0, 0)), top.colorAt(rgba, Eigen::Vector3d(36, 0, 0))};
		for (int end = 0; end < 2; ++end)
		{
			EXPECT_LE((found[end].cast<float>() - expected[end]).cwiseAbs().maxCoeff(), 12.0f) << end << ": " << found[end].transpose();
		}
		top.view.removeObject(&object);
	}
}

TEST(GlGraph, AGraphThatGoesLeavesItDrawingNothing)
{
	KESTRION_REQUIRE_GL();
	const auto chain = [] {
		auto graph = std::make_unique<Graph>();
		graph->addNode({Eigen::Vector3d(-40, 0, 0), 1.0});
		graph->addNode({Eigen::Vector3d(40, 0, 0), 1.0});
		graph->addEdge(0, 1);
		return graph;
	};
	TopView top(side);
	auto first = chain(), second = chain();
	auto object = std::make_unique<GlGraph>(first.get());
	top.view.addObject(object.get());
	// A graph it no longer shows goes without touching it.
	object->setGraph(second.get());
	first.reset();
	EXPECT_EQ(object->graph(), second.get());
	EXPECT_GT(top.lit().second, 0);
	second.reset();
	EXPECT_EQ(object->graph(), nullptr);
	EXPECT_TRUE(object->bounds().isEmpty());
	EXPECT_EQ(top.lit().second, 0);
	// The drawable going first leaves the graph nothing to tell it.
	auto third = chain();
	object->setGraph(third.get());
	top.view.removeObject(object.get());
	object.reset();
	third.reset();
}
