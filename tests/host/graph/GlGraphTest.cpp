#include "host/graph/GlGraph.h"
#include "host/graph/Graph.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/GlSliceView.h"
#include "tests/support/RequireGl.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Kestrion;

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

	constexpr int side = 100;
	GlVolumeView view;
	view.setSize(side, side);
	view.setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 100.0, 200.0);
	GlGraph object(&graph);
	view.addObject(&object);
	const auto dotAt = [&view](const std::vector<std::uint8_t>& rgba, Graph::Index node, const Graph& g) {
		const Eigen::Vector2d p = view.viewState().project(g.node(node).position).head<2>();
		const std::size_t i = (static_cast<std::size_t>(p.y()) * side + static_cast<std::size_t>(p.x())) * 4;
		return std::max({rgba[i], rgba[i + 1], rgba[i + 2]}) > 60;
	};
	for (const bool onlyNontrivial : {true, false})
	{
		SCOPED_TRACE(onlyNontrivial);
		options->onlyDrawNontrivialNodes = onlyNontrivial;
		const std::vector<std::uint8_t> rgba = view.render();
		for (const Graph::Index node : {end0, end1, fork, leaf0, leaf1, leaf2, lone})
			EXPECT_TRUE(dotAt(rgba, node, graph)) << node;
		EXPECT_EQ(dotAt(rgba, middle, graph), !onlyNontrivial);
	}
	view.removeObject(&object);
}
