/*
 * Saves data lists to a file on disk and reads them back, judging each run by the algorithm's
 * status, its logged errors and what it hands over. A writer is built from a list of raw pointers,
 * while the objects stay owned by the test, which can therefore delete them under it. A reader is
 * built without data and keeps its result until takeOutput. In both roles the location has to be
 * set before compute runs.
 */
#include "host/core/TemporaryDirectory.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/mesh/Mesh.h"

#include "tests/support/HostileDataFiles.h"
#include "tests/support/LogCapture.h"
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace Kestrion
{
namespace
{
std::unique_ptr<Mesh> triangle(const std::string& name)
{
	auto mesh = std::make_unique<Mesh>(name);
	mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
	return mesh;
}
}

TEST(KestrionFileIoAlgorithm, WritesItsDataAndReadsItBackInOrder)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/two.kvx";
	auto first = triangle("first"), second = triangle("second");
	KestrionFileIoAlgorithm writer(DataList{first.get(), second.get()});
	EXPECT_EQ(writer.suggestedSaveFileName(), "first.kvx");
	writer.setLocation(path);
	writer.compute();
	ASSERT_EQ(writer.status(), Algorithm::Success);

	KestrionFileIoAlgorithm reader;
	reader.setLocation(path);
	reader.compute();
	ASSERT_EQ(reader.status(), Algorithm::Success);
	OwningDataList read = reader.takeOutput();
	ASSERT_EQ(read.size(), 2u);
	EXPECT_EQ(read.dataList().getFirst()->name(), "first");
	// The first takeOutput moved the objects out to the caller, so a second call finds nothing
	// left.
	EXPECT_TRUE(reader.takeOutput().empty());
}

// The host may keep a writer while what it writes is deleted, whichever goes first.
TEST(KestrionFileIoAlgorithm, AWriterWhoseDataWasDeletedFailsAndLeavesTheFormerFile)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/kept.kvx";
	// The temporary stream is destroyed at the end of the statement, which flushes and closes the
	// file before the writer is tried on it.
	std::ofstream(path) << "former";
	auto first = triangle("first"), second = triangle("second");
	KestrionFileIoAlgorithm writer(DataList{first.get(), second.get()});
	writer.setLocation(path);
	first.reset();
	// The name comes from the first object still alive, so it moves on from "first" to "second".
	EXPECT_EQ(writer.suggestedSaveFileName(), "second.kvx");
	Log::ScopedCapture capture;
	writer.compute();
	EXPECT_EQ(writer.status(), Algorithm::Failed);
	EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{"Failed to write " + path + ": data to write was deleted"});
	std::string text;
	std::getline(std::ifstream(path), text);
	EXPECT_EQ(text, "former");

	// The algorithm going first lets go of the data it watched.
	auto third = triangle("third");
	{
		KestrionFileIoAlgorithm gone(DataList{third.get()});
	}
	third.reset();
}

TEST(KestrionFileIoAlgorithm, AReadThatLeftAnObjectUnreadFails)
{
	// A mesh, then an object of a block type no loaded plug-in knows: the mesh alone is not the file.
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/mixed.kvx";
	auto mesh = triangle("mesh");
	ASSERT_TRUE(KestrionFile(path).save(DataList{mesh.get()}));
	std::string bytes;
	{
		// The scope closes the input before the same path is opened again for writing.
		std::ifstream in(path, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(in), {});
	}
	const std::string unknown = Testing::dataFileOfBlocks({{5000, 1, "another plug-in's object"}});
	// Splices two files into one: the saved file loses its last blockHeaderSize bytes and the made
	// one its file header, so the unknown block follows directly after the mesh.
	std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() - KestrionFileFormat::blockHeaderSize)
										  << unknown.substr(KestrionFileFormat::fileHeaderSize);

	KestrionFileIoAlgorithm reader;
	reader.setLocation(path);
	Log::ScopedCapture capture;
	reader.compute();
	EXPECT_EQ(reader.status(), Algorithm::Failed);
	EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{"Failed to read " + path + ": it holds 1 data object that no loaded module reads"});
	// The mesh itself was readable, but a failed read hands out no partial result.
	EXPECT_TRUE(reader.takeOutput().empty());
}
}
