// Graphs in the native data file. The file's data library sits below the graph library, so the
// graph serialiser joins the file's built-in ones while this library is loaded.
#include "host/graph/Graph.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/TypedKestrionFileSerializer.h"

namespace Kestrion
{
namespace
{
/// Payload (version 1): u64 nodes, u64 edges, the matrix, per node x y z radius (f64), per edge
/// the two node indices (i64).
class GraphSerializer : public TypedKestrionFileSerializer<Graph>
{
public:
	GraphSerializer()
		: TypedKestrionFileSerializer(KestrionFileFormat::GraphBlock, 1, "Graph")
	{
	}

protected:
	bool writeObject(const Graph& graph, BlockOutput& out) const override
	{
		out.put(static_cast<std::uint64_t>(graph.numNodes()));
		out.put(static_cast<std::uint64_t>(graph.numEdges()));
		out.putMatrix(graph.matrix());
		graph.forEachNode([&out](Graph::Index, const Graph::NodeInfo& node) {
			const double values[4] = {node.position.x(), node.position.y(), node.position.z(), node.radius};
			out.write(values, sizeof values);
		});
		for (const Graph::Edge& edge : graph.edges())
		{
			const std::int64_t ends[2] = {edge.first, edge.second};
			out.write(ends, sizeof ends);
		}
		return out.ok();
	}

	std::unique_ptr<Graph> readObject(BlockInput& in, std::string& error) const override
	{
		error = "malformed graph";
		std::uint64_t numNodes = 0, numEdges = 0;
		Eigen::Matrix4d matrix;
		std::vector<double> nodes;
		std::vector<std::int64_t> edges;
		if (!in.get(numNodes) || !in.get(numEdges) || !in.getMatrix(matrix) || numNodes > in.remaining() / 32 ||
			!in.getArray(nodes, 4 * numNodes) || numEdges > in.remaining() / 16 || !in.getArray(edges, 2 * numEdges))
			return nullptr;
		// Checked here without a message, before the graph would log its refusals: from a file
		// the block's checksum is only known once the whole payload was read.
		auto graph = std::make_unique<Graph>();
		graph->setMatrix(matrix);
		for (std::size_t i = 0; i < nodes.size(); i += 4)
		{
			const Eigen::Vector3d position(nodes[i], nodes[i + 1], nodes[i + 2]);
			if (position.hasNaN())
				return nullptr;
			graph->addNode({position, nodes[i + 3]});
		}
		for (std::size_t i = 0; i < edges.size(); i += 2)
		{
			const std::int64_t a = edges[i], b = edges[i + 1];
			if (a < 0 || b < 0 || a >= graph->numNodes() || b >= graph->numNodes() || a == b || graph->hasEdge(a, b))
				return nullptr;
			graph->addEdge(a, b);
		}
		error.clear();
		return graph;
	}
};

struct Registration
{
	Registration() { KestrionFileSerializer::add(std::make_unique<GraphSerializer>()); }
	~Registration() { KestrionFileSerializer::remove(KestrionFileFormat::GraphBlock); }
	Registration(const Registration&) = delete;
	Registration& operator=(const Registration&) = delete;
};

const Registration registration;
}
}
