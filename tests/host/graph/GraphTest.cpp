/*
 * Checks a graph of numbered nodes and undirected edges: its editing, its walks over the nodes,
 * its signals, and its copying and deletion. Most tests start from the same small branched graph
 * and compare node indices, edges and logged errors after each step. Walks and signals call back
 * into test code that may edit or even delete the graph, so several tests fix what is still
 * allowed at that moment and what the interrupted call may do afterwards.
 */
#include "tests/support/LogCapture.h"
#include "host/graph/Graph.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kestrion;

namespace
{
// A path 0-1-2 with a branch 1-3.
std::unique_ptr<Graph> branchedPath()
{
	auto graph = std::make_unique<Graph>("vessel");
	// Node i sits at (i, 2i, 0) with radius 0.5 + i, so a node's original index can be told from
	// its values after renumbering.
	for (int i = 0; i < 4; ++i)
		graph->addNode(Graph::NodeInfo{Eigen::Vector3d(i, 2 * i, 0), 0.5 + i});
	graph->addEdge(0, 1);
	// Given in reverse: edges have no direction and are listed with the smaller index first, here
	// as {1, 2}.
	graph->addEdge(2, 1);
	graph->addEdge(1, 3);
	return graph;
}

std::vector<Eigen::Vector3d> positions(const Graph& graph)
{
	std::vector<Eigen::Vector3d> out;
	graph.forEachNode([&](Graph::Index, const Graph::NodeInfo& n) { out.push_back(n.position); });
	return out;
}
}

TEST(Graph, NodesEdgesAndVisitingOrder)
{
	auto graph = branchedPath();
	EXPECT_EQ(graph->kind(), Data::GraphKind);
	EXPECT_EQ(graph->numNodes(), 4);
	EXPECT_EQ(graph->numEdges(), 3);
	EXPECT_TRUE(graph->hasEdge(1, 2));
	EXPECT_EQ(graph->edges(), (std::set<Graph::Edge>{{0, 1}, {1, 2}, {1, 3}}));
	// Neighbours come in ascending order, whichever end of the edge they were given as.
	EXPECT_EQ(graph->neighbours(1), (std::vector<Graph::Index>{0, 2, 3}));
	EXPECT_EQ(graph->neighbours(3), (std::vector<Graph::Index>{1}));
	EXPECT_EQ(graph->describe(), "Graph 'vessel' (4 nodes, 3 edges)");

	std::vector<Graph::Index> order;
	graph->forEachNode([&](Graph::Index i, const Graph::NodeInfo& n) {
		order.push_back(i);
		EXPECT_EQ(n.radius, 0.5 + static_cast<double>(i));
	});
	EXPECT_EQ(order, (std::vector<Graph::Index>{0, 1, 2, 3}));

	// editEachNode walks the same order: writing back what forEachNode read changes nothing.
	const auto before = positions(*graph);
	// Doubling what was read at the same index shows a mismatch in order, which writing equal
	// values could hide.
	graph->editEachNode([&](Graph::Index i, Graph::NodeInfo& n) { n.position = before[static_cast<std::size_t>(i)] * 2.0; });
	const auto after = positions(*graph);
	for (std::size_t i = 0; i < before.size(); ++i)
		EXPECT_EQ(after[i], before[i] * 2.0);
}

TEST(Graph, RemovingANodeDropsItsEdgesAndRenumbers)
{
	auto graph = branchedPath();
	ASSERT_TRUE(graph->removeNode(1));
	EXPECT_EQ(graph->numNodes(), 3);
	// All three edges touch node 1, so none is left.
	EXPECT_TRUE(graph->edges().empty());
	// Old node 2 has moved down to index 1.
	EXPECT_EQ(graph->node(1).position, Eigen::Vector3d(2, 4, 0));

	graph = branchedPath();
	graph->addEdge(2, 3);
	ASSERT_TRUE(graph->removeNode(0));
	// Edges 1-2, 1-3 and 2-3 survive, and each index drops by one because node 0 is gone.
	EXPECT_EQ(graph->edges(), (std::set<Graph::Edge>{{0, 1}, {0, 2}, {1, 2}}));
	EXPECT_TRUE(graph->removeEdge(2, 0));
	EXPECT_FALSE(graph->hasEdge(0, 2));
}

TEST(Graph, BadInputIsRefusedWithAnError)
{
	auto graph = branchedPath();
	const double nan = std::nan("");
	Log::ScopedCapture capture;
	EXPECT_EQ(graph->addNode(Graph::NodeInfo{Eigen::Vector3d(nan, 0, 0), 1.0}), -1);
	EXPECT_FALSE(graph->setNode(4, Graph::NodeInfo{}));
	EXPECT_FALSE(graph->setNode(0, Graph::NodeInfo{Eigen::Vector3d(0, nan, 0), 1.0}));
	// A bad index yields a node with a NaN position, which cannot be mistaken for a real one since
	// NaN is refused on input.
	EXPECT_TRUE(graph->node(-1).position.hasNaN());
	EXPECT_FALSE(graph->removeNode(4));
	EXPECT_FALSE(graph->addEdge(0, 0));
	EXPECT_FALSE(graph->addEdge(1, 0));
	EXPECT_FALSE(graph->addEdge(0, 9));
	EXPECT_FALSE(graph->removeEdge(0, 3));
	EXPECT_TRUE(graph->neighbours(7).empty());
	const auto errors = capture.texts(Log::Error);
	// One error for each of the ten calls above, including the two that only read; the positions
	// checked next follow the call order.
	ASSERT_EQ(errors.size(), 10u);
	EXPECT_EQ(errors[5], "Failed to add an edge to graph 'vessel': node 0 cannot be joined to itself");
	EXPECT_EQ(errors[6], "Failed to add an edge to graph 'vessel': nodes 1 and 0 are already joined");
	EXPECT_EQ(errors[7], "Failed to add an edge in graph 'vessel': node index 9 is out of range (4 nodes)");
	EXPECT_EQ(graph->numNodes(), 4);
	EXPECT_EQ(graph->numEdges(), 3);
	EXPECT_EQ(graph->node(0).position, Eigen::Vector3d::Zero());
}

TEST(Graph, EditsThatWouldBreakAVisitAreRefused)
{
	auto graph = branchedPath();
	Log::ScopedCapture capture;
	graph->forEachNode([&](Graph::Index i, const Graph::NodeInfo&) {
		if (i == 0)
		{
			// Node indices must hold still during a walk, so adding and removing nodes is refused
			// even from a read-only visit.
			EXPECT_EQ(graph->addNode(Graph::NodeInfo{}), -1);
			EXPECT_FALSE(graph->removeNode(3));
		}
	});
	// A NaN written during an edit is rolled back for that node only.
	graph->editEachNode([&](Graph::Index i, Graph::NodeInfo& n) {
		// Written to node 2 as well, before its coordinate turns bad: the rollback restores the
		// whole node, so its radius is 2.5 again and not 9.
		n.radius = 9.0;
		if (i == 2)
			n.position.x() = std::nan("");
	});
	EXPECT_EQ(graph->numNodes(), 4);
	EXPECT_EQ(graph->node(2).position, Eigen::Vector3d(2, 4, 0));
	EXPECT_EQ(graph->node(2).radius, 2.5);
	EXPECT_EQ(graph->node(3).radius, 9.0);
	const auto errors = capture.texts(Log::Error);
	// Two from the visit above and one from the edit.
	ASSERT_EQ(errors.size(), 3u);
	EXPECT_EQ(errors[0], "Failed to add a node in graph 'vessel': its nodes are being visited");
	EXPECT_EQ(errors[2], "Failed to edit node 2 of graph 'vessel': a coordinate is NaN; the node keeps its previous value");
	// Once the visit is over, structure edits work again.
	EXPECT_EQ(graph->addNode(Graph::NodeInfo{}), 4);
}

TEST(Graph, ChangeSignalFiresOncePerEdit)
{
	auto graph = branchedPath();
	int changes = 0;
	graph->signalChanged.connect([&] { ++changes; });
	// Four nodes change, but the signal waits for the end of the walk and fires once.
	graph->editEachNode([](Graph::Index, Graph::NodeInfo& n) { n.radius = 1.0; });
	EXPECT_EQ(changes, 1);
	graph->addNode(Graph::NodeInfo{});
	graph->addEdge(3, 4);
	graph->removeNode(0);
	// One for the walk and one for each of the three edits; removing a node together with its
	// edges still counts as one.
	EXPECT_EQ(changes, 4);
	Log::ScopedCapture capture;
	graph->addEdge(0, 0);
	EXPECT_EQ(changes, 4);

	// A receiver may delete the graph: the new node's index is still the answer.
	SignalReceiver owner;
	graph->signalChanged.connect(&owner, [&] { graph.reset(); });
	// The receiver empties the unique_ptr during the call, so the call goes through a plain
	// pointer, which dangles once addNode returns.
	Graph* adding = graph.get();
	EXPECT_EQ(adding->addNode(Graph::NodeInfo{}), 4);
	EXPECT_FALSE(graph);
}

TEST(Graph, BoundsCopyAndDeletion)
{
	auto graph = branchedPath();
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(10, 0, -1);
	graph->setMatrixToWorld(m);
	// The corners (0, 0, 0) and (3, 6, 0) shifted by (10, 0, -1): bounds are in world space, while
	// node positions stay local.
	EXPECT_EQ(graph->bounds(), Geometry::AlignedBox(Eigen::Vector3d(10, 0, -1), Eigen::Vector3d(13, 6, -1)));
	EXPECT_TRUE(Graph().bounds().isEmpty());

	// Both duplicates are taken before the edits below, which must not reach them.
	const Graph copy(*graph);
	const auto cloned = graph->clone();
	graph->editEachNode([](Graph::Index, Graph::NodeInfo& n) { n.position.setZero(); });
	graph->removeEdge(0, 1);
	for (const Graph* c : std::vector<const Graph*>{&copy, cloned.get()})
	{
		EXPECT_EQ(c->name(), "vessel");
		EXPECT_EQ(c->matrixToWorld(), m);
		EXPECT_EQ(c->node(3).position, Eigen::Vector3d(3, 6, 0));
		EXPECT_TRUE(c->hasEdge(0, 1));
	}

	int deleted = 0;
	Graph::Index nodesSeen = -1;
	graph->signalDeleted.connect([&](const Data* d) {
		++deleted;
		// The cast needs the signal to be sent while the Graph part still exists, with its nodes
		// in place.
		nodesSeen = static_cast<const Graph*>(d)->numNodes();
	});
	graph.reset();
	EXPECT_EQ(deleted, 1);
	EXPECT_EQ(nodesSeen, 4);
}

TEST(Graph, AWalkEndsWhereTheGraphIsDeleted)
{
	// The visitor deletes the graph itself, or a receiver of a node it sets does.
	for (const bool bySignal : {false, true})
		for (const bool editing : {false, true})
		{
			SCOPED_TRACE(::testing::Message() << (bySignal ? "a receiver of a set node" : "the visitor") << " deletes it while "
											  << (editing ? "editing" : "reading"));
			auto graph = branchedPath();
			// The walk is started through this pointer because graph is null once the deletion
			// happens.
			Graph* walked = graph.get();
			int changes = 0;
			SignalReceiver owner;
			graph->signalChanged.connect(&owner, [&] {
				++changes;
				if (bySignal)
					graph.reset();
			});
			std::vector<Graph::Index> visited;
			const auto visit = [&](Graph::Index i) {
				visited.push_back(i);
				if (i != 1)
					return;
				if (bySignal)
					graph->setNode(3, Graph::NodeInfo{});
				else
					graph.reset();
			};
			if (editing)
				walked->editEachNode([&](Graph::Index i, Graph::NodeInfo& n) {
					// Must come before visit, which may delete the graph and leave n dangling.
					n.radius = 7.0;
					visit(i);
				});
			else
				walked->forEachNode([&](Graph::Index i, const Graph::NodeInfo&) { visit(i); });
			EXPECT_FALSE(graph);
			// The graph goes at node 1, so nodes 2 and 3 are never visited.
			EXPECT_EQ(visited, (std::vector<Graph::Index>{0, 1}));
			// The one change is from setNode itself; the edit walk adds none at its end.
			EXPECT_EQ(changes, bySignal ? 1 : 0) << "a deleted graph announces no change";
		}
}
