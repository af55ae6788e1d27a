#pragma once

#include "host/core/AlignedBox.h"
#include "host/core/DestructionWatch.h"
#include "host/core/SignalImpl.h"
#include "host/lib/data/CloneableData.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
/// Undirected graph of nodes placed in the graph's local coordinates (placed in the world by the
/// `Data` matrix), such as a vessel or airway centreline with a radius per node.
///
/// Nodes are numbered 0 … numNodes() − 1 in insertion order; removing a node renumbers the later
/// ones down by one, so that index order is the one visiting order of `forEachNode` and
/// `editEachNode`. Edges join two distinct nodes, at most once, and are kept as (smaller, larger)
/// index pairs in ascending order.
///
/// Every successful edit emits `signalChanged` once (`editEachNode` once for the whole walk).
/// A bad index, a NaN position, a self-loop or a repeated edge is refused with a logged error, and
/// so is adding or removing a node from inside a visit (it would move the nodes being visited).
/// A visit ends where the visitor, or a receiver of a change it makes, deletes the graph.
class Graph : public CloneableData<Graph>
{
public:
	using Index = std::int64_t;

	struct NodeInfo
	{
		Eigen::Vector3d position = Eigen::Vector3d::Zero();
		double radius = 0.0;
	};

	using Edge = std::pair<Index, Index>;

	explicit Graph(const std::string& name = {});
	/// Deep copy of nodes and edges (see `CloneableData` for the rest).
	Graph(const Graph& other);
	~Graph() override;

	Kind kind() const override { return GraphKind; }
	/// Box of the node positions mapped to world (radii not included).
	Geometry::AlignedBox bounds() const override;
	std::string describe() const override;

	Index numNodes() const { return static_cast<Index>(m_nodes.size()); }
	Index numEdges() const { return static_cast<Index>(m_edges.size()); }

	/// A zero node with a NaN position for a bad index.
	NodeInfo node(Index i) const;
	bool setNode(Index i, const NodeInfo& info);
	/// Index of the new node, or −1 for a NaN position.
	Index addNode(const NodeInfo& info);
	/// Removes the node and its edges; later nodes move down by one.
	bool removeNode(Index i);

	bool addEdge(Index a, Index b);
	bool removeEdge(Index a, Index b);
	bool hasEdge(Index a, Index b) const;
	const std::set<Edge>& edges() const { return m_edges; }
	/// Nodes joined to i, ascending; empty for a bad index.
	std::vector<Index> neighbours(Index i) const;

	/// Visits every node once, in index order.
	void forEachNode(const std::function<void(Index, const NodeInfo&)>& visit) const;
	/// Visits every node once, in the same order as `forEachNode`, for editing. A node left with
	/// a NaN position gets its previous value back (error logged).
	void editEachNode(const std::function<void(Index, NodeInfo&)>& edit);

	SignalImpl<0> signalChanged;

private:
	bool checkIndex(Index i, const char* action) const;
	bool checkNotVisiting(const char* action) const;
	static Edge ordered(Index a, Index b) { return a < b ? Edge{a, b} : Edge{b, a}; }

	std::vector<NodeInfo> m_nodes;
	std::set<Edge> m_edges;
	mutable int m_visitDepth = 0;
	/// A visitor, or a receiver of a change it makes, may delete the graph mid-walk.
	mutable DestructionNotice m_destruction;
};
}
