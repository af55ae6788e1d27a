/*
 * Keeps a graph's nodes in a vector and its edges in a sorted set of index pairs, and holds the
 * two consistent through edits. An edit checks its input, changes the containers and emits the
 * change signal as its last use of the graph, because a receiver may delete it. Walks over the
 * nodes raise a depth counter for as long as they run, and adding or removing nodes is refused
 * while it is above zero. Setting a node or changing edges stays possible during a walk, as
 * neither moves the nodes.
 */
#include "host/graph/Graph.h"

#include "host/core/DestructionWatch.h"
#include "host/core/Log.h"
#include "host/lib/mesh/AffineMap.h"

#include <limits>

namespace Kestrion
{
namespace
{
const char* const kCategory = "Graph.Graph";

/// Counts a running visit, also when the visitor throws; a visitor may delete the graph, which
/// then ends the visit and takes the count with it.
class VisitScope
{
public:
	VisitScope(int& depth, DestructionNotice& graph)
		: m_depth(depth)
		, m_graph(graph)
	{
		// A count rather than a flag: when a nested visit ends, the outer one still blocks node
		// changes.
		++m_depth;
	}
	~VisitScope()
	{
		// The counter lives inside the graph, so after a deletion there is nothing left to write
		// to.
		if (!m_graph.destroyed())
			--m_depth;
	}
	// A copy would lower the counter a second time.
	VisitScope(const VisitScope&) = delete;
	VisitScope& operator=(const VisitScope&) = delete;

	bool graphDestroyed() const { return m_graph.destroyed(); }

private:
	int& m_depth;
	const DestructionWatch m_graph;
};
}

Graph::Graph(const std::string& name)
	: CloneableData(name)
{
}

// Not defaulted: a copy made during a visit of the original is not itself being visited.
Graph::Graph(const Graph& other)
	: CloneableData(other)
	, m_nodes(other.m_nodes)
	, m_edges(other.m_edges)
{
}

Graph::~Graph()
{
	// Runs in this destructor's body, while the nodes and edges still exist.
	announceDeletion();
}

Geometry::AlignedBox Graph::bounds() const
{
	const AffineMap toWorld(matrixToWorld());
	return boundsOfPoints(m_nodes, [](const NodeInfo& n) { return n.position; }, &toWorld);
}

std::string Graph::describe() const
{
	return fmt::format("Graph '{}' ({} nodes, {} edges)", name(), numNodes(), numEdges());
}

// The action completes the logged sentence. With 3 nodes, 0 to 2 pass; in an empty graph no index
// does.
bool Graph::checkIndex(Index i, const char* action) const
{
	if (i >= 0 && i < numNodes())
		return true;
	Log::logf(Log::Error, kCategory, "Failed to {} in graph '{}': node index {} is out of range ({} nodes)", action, name(),
		i, numNodes());
	return false;
}

// Appending may reallocate the node vector and erasing shifts it; either would invalidate the
// reference a visitor holds.
bool Graph::checkNotVisiting(const char* action) const
{
	if (m_visitDepth == 0)
		return true;
	Log::logf(Log::Error, kCategory, "Failed to {} in graph '{}': its nodes are being visited", action, name());
	return false;
}

Graph::NodeInfo Graph::node(Index i) const
{
	if (!checkIndex(i, "read a node"))
		return NodeInfo{Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN()), 0.0};
	return m_nodes[static_cast<std::size_t>(i)];
}

bool Graph::setNode(Index i, const NodeInfo& info)
{
	if (!checkIndex(i, "set a node"))
		return false;
	// Only the position is checked; the radius is stored as given.
	if (info.position.hasNaN())
	{
		Log::logf(Log::Error, kCategory, "Failed to set node {} of graph '{}': a coordinate is NaN", i, name());
		return false;
	}
	m_nodes[static_cast<std::size_t>(i)] = info;
	signalChanged.emitSignal();
	return true;
}

Graph::Index Graph::addNode(const NodeInfo& info)
{
	if (!checkNotVisiting("add a node"))
		return -1;
	if (info.position.hasNaN())
	{
		Log::logf(Log::Error, kCategory, "Failed to add a node to graph '{}': a coordinate is NaN", name());
		return -1;
	}
	m_nodes.push_back(info);
	// Taken before the announcement: a receiver may delete the graph.
	const Index added = numNodes() - 1;
	signalChanged.emitSignal();
	return added;
}

bool Graph::removeNode(Index i)
{
	if (!checkNotVisiting("remove a node") || !checkIndex(i, "remove a node"))
		return false;
	m_nodes.erase(m_nodes.begin() + i);
	// Set elements cannot be changed in place, so the edges are rebuilt. Removing node 2 from
	// (0,2), (1,3), (3,4) leaves (1,2), (2,3). Distinct nodes keep distinct numbers, so no two
	// edges merge.
	std::set<Edge> kept;
	for (const Edge& e : m_edges)
	{
		if (e.first == i || e.second == i)
			continue;
		// Renumbering keeps the pair order, since both ends shift alike or only the larger does.
		kept.insert(Edge{e.first > i ? e.first - 1 : e.first, e.second > i ? e.second - 1 : e.second});
	}
	m_edges = std::move(kept);
	signalChanged.emitSignal();
	return true;
}

bool Graph::addEdge(Index a, Index b)
{
	if (!checkIndex(a, "add an edge") || !checkIndex(b, "add an edge"))
		return false;
	if (a == b)
	{
		Log::logf(Log::Error, kCategory, "Failed to add an edge to graph '{}': node {} cannot be joined to itself", name(), a);
		return false;
	}
	// The pair is ordered first, so joining 5 to 2 stores (2,5) and a later 2 to 5 is refused as a
	// repeat.
	if (!m_edges.insert(ordered(a, b)).second)
	{
		Log::logf(Log::Error, kCategory, "Failed to add an edge to graph '{}': nodes {} and {} are already joined", name(), a,
			b);
		return false;
	}
	signalChanged.emitSignal();
	return true;
}

bool Graph::removeEdge(Index a, Index b)
{
	// Bad or equal indices need no check of their own: such a pair is never stored, so nothing is
	// erased and the call fails here.
	if (m_edges.erase(ordered(a, b)) == 0)
	{
		Log::logf(Log::Error, kCategory, "Failed to remove an edge from graph '{}': nodes {} and {} are not joined", name(), a,
			b);
		return false;
	}
	signalChanged.emitSignal();
	return true;
}

bool Graph::hasEdge(Index a, Index b) const
{
	return m_edges.count(ordered(a, b)) > 0;
}

std::vector<Graph::Index> Graph::neighbours(Index i) const
{
	std::vector<Index> out;
	if (!checkIndex(i, "list the neighbours"))
		return out;
	// Edges are sorted by their smaller end: neighbours below i are found by a scan, those
	// above i form one contiguous run.
	for (const Edge& e : m_edges)
	{
		// With edges (0,2), (1,2), (2,3), (2,5) and i = 2, the scan collects 0 and 1 and stops at
		// (2,3); the run below then adds 3 and 5, so the result is ascending.
		if (e.first >= i)
			break;
		if (e.second == i)
			out.push_back(e.first);
	}
	// The smallest possible second index sorts before any real one, so the search lands on the
	// first edge starting at i.
	for (auto it = m_edges.lower_bound(Edge{i, std::numeric_limits<Index>::min()}); it != m_edges.end() && it->first == i; ++it)
		out.push_back(it->second);
	return out;
}

void Graph::forEachNode(const std::function<void(Index, const NodeInfo&)>& visit) const
{
	// Calling an empty function object would throw.
	if (!visit)
		return;
	const VisitScope scope(m_visitDepth, m_destruction);
	// Deletion is tested first, since even reading the node count would touch a graph that is
	// gone.
	for (std::size_t i = 0; !scope.graphDestroyed() && i < m_nodes.size(); ++i)
		visit(static_cast<Index>(i), m_nodes[i]);
}

void Graph::editEachNode(const std::function<void(Index, NodeInfo&)>& edit)
{
	if (!edit)
		return;
	{
		// The enclosing block ends the visit before the signal below, so receivers may add or
		// remove nodes unless an outer visit is still running.
		const VisitScope scope(m_visitDepth, m_destruction);
		for (std::size_t i = 0; i < m_nodes.size(); ++i)
		{
			// The edit works directly on the stored node, so this copy is what a NaN position
			// falls back to, radius included.
			const NodeInfo before = m_nodes[i];
			edit(static_cast<Index>(i), m_nodes[i]);
			// Has to come before the node is read again; the change signal went with the graph, so
			// none is emitted.
			if (scope.graphDestroyed())
				return;
			if (m_nodes[i].position.hasNaN())
			{
				Log::logf(Log::Error, kCategory,
					"Failed to edit node {} of graph '{}': a coordinate is NaN; the node keeps its previous value", i, name());
				m_nodes[i] = before;
			}
		}
	}
	// Emitted even if no node changed or there are none, but not when the visitor throws.
	signalChanged.emitSignal();
}
}
