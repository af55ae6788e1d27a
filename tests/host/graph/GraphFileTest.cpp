#include "tests/support/LogCapture.h"
#include "host/core/TemporaryDirectory.h"
#include "host/graph/Graph.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace Kestrion
{
namespace
{
// A data file of one graph (two nodes, one edge), the graph block last before the end marker.
std::vector<char> savedTwoNodeGraph()
{
	Graph graph;
	graph.addNode({Eigen::Vector3d::Zero(), 1.0});
	graph.addNode({Eigen::Vector3d::Ones(), 1.0});
	graph.addEdge(0, 1);
	std::vector<char> bytes;
	if (!KestrionFile(bytes).save({&graph}))
		bytes.clear();
	return bytes;
}

TEST(GraphFile, GraphsComeBackFromTheDataFileAsTheyWere)
{
	Graph graph("vessel");
	for (int i = 0; i < 4; ++i)
		graph.addNode({Eigen::Vector3d(i, 2.0 * i, -i), 0.5 + i});
	graph.addEdge(0, 1);
	graph.addEdge(3, 1);
	graph.addEdge(2, 3);
	Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
	matrix.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 3);
	graph.setMatrix(matrix);

	std::vector<char> bytes;
	ASSERT_TRUE(KestrionFile(bytes).save({&graph}));
	std::vector<char> copy = bytes;
	std::optional<OwningDataList> list = KestrionFile(copy).load();
	ASSERT_TRUE(list);
	const auto* back = dynamic_cast<const Graph*>(list->get(0));
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->name(), "vessel");
	EXPECT_EQ(back->matrix(), matrix);
	EXPECT_EQ(back->edges(), graph.edges());
	ASSERT_EQ(back->numNodes(), 4);
	for (Graph::Index i = 0; i < 4; ++i)
	{
		EXPECT_EQ(back->node(i).position, graph.node(i).position);
		EXPECT_EQ(back->node(i).radius, graph.node(i).radius);
	}
	std::vector<char> again;
	ASSERT_TRUE(KestrionFile(again).save(list->dataList()));
	EXPECT_EQ(again, bytes);
}

TEST(GraphFile, AnEdgeToAMissingNodeIsRefused)
{
	std::vector<char> bytes = savedTwoNodeGraph();
	ASSERT_FALSE(bytes.empty());
	// Point the edge at node 7 and re-seal the block, as a writer with a fault would. The graph
	// block (counts, matrix, two nodes, one edge) is last before the end marker.
	const std::uint64_t length = 16 + 128 + 2 * 32 + 16;
	const std::size_t end = bytes.size() - KestrionFileFormat::blockHeaderSize;
	const std::size_t header = end - length - KestrionFileFormat::blockHeaderSize;
	const std::size_t payload = header + KestrionFileFormat::blockHeaderSize;
	auto* data = reinterpret_cast<unsigned char*>(bytes.data());
	ASSERT_EQ(KestrionFileFormat::loadU64(data + header + 16), length);
	KestrionFileFormat::storeU64(data + end - 8, 7);
	KestrionFileFormat::storeU64(data + header + 32, KestrionFileFormat::checksum(data + payload, length));
	KestrionFileFormat::storeU64(data + header + 40, KestrionFileFormat::checksum(data + header, 40));

	Log::ScopedCapture capture;
	EXPECT_FALSE(KestrionFile(bytes).load());
	EXPECT_EQ(capture.texts(Log::Error).back(), "Cannot read the data file: block 1 (Graph) cannot be read: malformed graph");
}

TEST(GraphFile, ADamagedGraphBlockIsReportedAsDamagedOnly)
{
	// A file on disk is read into the graph before the block's checksum is known: what the
	// damage makes of the nodes and edges must not be reported as the graph's own faults.
	std::vector<char> bytes = savedTwoNodeGraph();
	ASSERT_FALSE(bytes.empty());
	const std::size_t end = bytes.size() - KestrionFileFormat::blockHeaderSize;
	const std::size_t edgeEnd = end - 8, firstX = end - 16 - 2 * 32;
	struct Damage
	{
		const char* what;
		std::size_t offset;
		std::uint64_t value;
	};
	const Damage damages[] = {
		{"an edge to a missing node", edgeEnd, 7},
		{"an edge of a node to itself", edgeEnd, 0},
		{"a node that is not a number", firstX, 0x7ff8000000000000ull},
	};
	for (const Damage& d : damages)
	{
		std::vector<char> damaged = bytes;
		KestrionFileFormat::storeU64(reinterpret_cast<unsigned char*>(damaged.data()) + d.offset, d.value);
		Filesystem::TemporaryDirectory folder;
		const std::string path = folder.path().string() + "/damaged.kst";
		std::ofstream(path, std::ios::binary).write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
		Log::ScopedCapture capture;
		EXPECT_FALSE(KestrionFile(path).load()) << d.what;
		const std::vector<std::string> errors = capture.texts(Log::Error);
		ASSERT_EQ(errors.size(), 1u) << d.what << ": " << (errors.empty() ? std::string() : errors.front());
		EXPECT_NE(errors.front().find("damaged"), std::string::npos) << errors.front();
	}
}

// What the reader refuses is not written: a save that succeeds must load again.
TEST(GraphFile, AGraphThatCannotBeReadBackIsNotSaved)
{
	Graph graph("vessel");
	graph.addNode({Eigen::Vector3d::Zero(), 1.0});
	Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
	matrix(0, 3) = std::numeric_limits<double>::infinity();
	graph.setMatrix(matrix);
	std::vector<char> bytes;
	Log::ScopedCapture capture;
	const bool saved = KestrionFile(bytes).save({&graph});
	EXPECT_FALSE(saved && !KestrionFile(bytes).load()) << "saved, yet the file cannot be loaded";
	EXPECT_FALSE(saved);
	EXPECT_EQ(capture.texts(Log::Error),
		std::vector<std::string>{"Cannot write the data file: the placement of the data object 'vessel' is not finite"});
}
}
}
