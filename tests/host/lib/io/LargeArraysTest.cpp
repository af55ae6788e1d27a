// Arrays large enough to be read by several threads at once and faulted in ahead of use: the bytes
// arrive exactly, in place, and damage anywhere in them is still found.
#include "IoFixtures.h"

#include "tests/support/Files.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFileBytes.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Kestrion
{
namespace
{
/// A mesh whose vertex and face arrays each span several read pieces and end inside one.
std::unique_ptr<Mesh> largeMesh()
{
	constexpr Mesh::Index vertices = 700'001;
	std::vector<Eigen::Vector3d> points(vertices);
	for (Mesh::Index i = 0; i < vertices; ++i)
		points[i] = Eigen::Vector3d(double(i), double(i % 977) * 0.5, -double(i % 13));
	std::vector<Mesh::Face> faces(2 * (vertices - 2));
	for (std::size_t f = 0; f < faces.size(); ++f)
	{
		const auto v = static_cast<Mesh::Index>(f / 2);
		faces[f] = f % 2 ? Mesh::Face{v, v + 2, v + 1} : Mesh::Face{v, v + 1, v + 2};
	}
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry(std::move(points), std::move(faces));
	return mesh;
}

TEST(LargeArrays, AFileSourceReadsLargeRangesExactlyAndRefusesRangesPastTheEnd)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/bytes.bin";
	std::string bytes(std::size_t(11) << 20, '\0');
	for (std::size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
	std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

	std::string error;
	const std::unique_ptr<FileSource> source = FileSource::open(path, error);
	ASSERT_NE(source, nullptr) << error;
	// Offsets and lengths off every piece boundary, from below the parallel size to the whole file.
	for (const auto& [offset, count] : std::vector<std::pair<std::size_t, std::size_t>>{
			 {0, bytes.size()}, {12'345, bytes.size() - 12'345 - 7}, {1, (std::size_t(4) << 20) - 1}, {3, std::size_t(4) << 20}})
	{
		std::string out(count, '\x5a');
		ASSERT_TRUE(source->read(offset, out.data(), count)) << offset << " " << count;
		EXPECT_TRUE(out == bytes.substr(offset, count)) << offset << " " << count;
	}
	std::string out(std::size_t(5) << 20, '\0');
	EXPECT_FALSE(source->read(bytes.size() - out.size() + 1, out.data(), out.size()));
	EXPECT_FALSE(source->read(bytes.size() + 1, out.data(), 0));
}

TEST(LargeArrays, LargeMeshesComeBackExactlyAndADamagedByteDeepInsideIsFound)
{
	const std::unique_ptr<Mesh> mesh = largeMesh();
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/mesh.kvx";
	ASSERT_TRUE(KestrionFile(path).save({mesh.get()}));

	std::optional<OwningDataList> loaded = KestrionFile(path).load();
	ASSERT_TRUE(loaded);
	const auto* back = dynamic_cast<const Mesh*>(loaded->get(0));
	ASSERT_NE(back, nullptr);
	EXPECT_TRUE(back->vertices() == mesh->vertices());
	EXPECT_TRUE(back->faces() == mesh->faces());

	// One byte a third into the file: inside the large arrays, well inside a parallel read.
	std::string bytes = Testing::readFileBytes(path);
	bytes[bytes.size() / 3] ^= 0x10;
	std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	EXPECT_FALSE(KestrionFile(path).load());
}
}
}
