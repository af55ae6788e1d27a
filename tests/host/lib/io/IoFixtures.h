/*
 * Supplies the input/output tests with sample data and with short ways to save, load and damage
 * it. The builders return meshes, point clouds and image sets with fixed contents, so a result can
 * be compared with a freshly built original. Saving and loading go through the native file class,
 * either on a path or on a byte buffer in memory.
 */
#pragma once

#include "host/core/Properties.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include "tests/support/Files.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <memory>
#include <optional>
#include <vector>

namespace Kestrion::Testing
{
// Builds a rigid transform: a rotation by the angle in radians about a fixed slanted axis, then
// the translation. The slanted axis mixes all three coordinates, so swapped rows or columns would
// not go unnoticed.
inline Eigen::Matrix4d placement(double angle, const Eigen::Vector3d& translation)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = translation;
	return m;
}

/// A mesh whose vertex and face arrays each span several read pieces and end inside one.
inline std::unique_ptr<Mesh> largeMesh()
{
	constexpr Mesh::Index vertices = 700'001;
	std::vector<Eigen::Vector3d> points(vertices);
	for (Mesh::Index i = 0; i < vertices; ++i)
		points[i] = Eigen::Vector3d(double(i), double(i % 977) * 0.5, -double(i % 13));
	// Each run of three consecutive vertices yields two faces, so 700,001 vertices give 1,399,998
	// faces.
	std::vector<Mesh::Face> faces(2 * (vertices - 2));
	for (std::size_t f = 0; f < faces.size(); ++f)
	{
		const auto v = static_cast<Mesh::Index>(f / 2);
		// The second face of each pair has the opposite winding: faces 0 and 1 are {0, 1, 2} and
		// {0, 2, 1}. The largest v is 699,998, which makes v + 2 the last vertex.
		faces[f] = f % 2 ? Mesh::Face{v, v + 2, v + 1} : Mesh::Face{v, v + 1, v + 2};
	}
	auto mesh = std::make_unique<Mesh>();
	mesh->setGeometry(std::move(points), std::move(faces));
	return mesh;
}

/// Whether the file at `path` loads as one mesh with the geometry of `mesh`.
inline ::testing::AssertionResult loadsAsMesh(const std::string& path, const Mesh& mesh)
{
	std::optional<OwningDataList> loaded = KestrionFile(path).load();
	if (!loaded)
		return ::testing::AssertionFailure() << "the load failed";
	const auto* back = dynamic_cast<const Mesh*>(loaded->get(0));
	if (!back)
		return ::testing::AssertionFailure() << "no mesh came back";
	// The comparison has no tolerance, as a file must give back the same coordinates.
	if (back->vertices() != mesh.vertices() || back->faces() != mesh.faces())
		return ::testing::AssertionFailure() << "the geometry differs";
	return ::testing::AssertionSuccess();
}

/// Flips the bits of `mask` in the byte at `fraction` of the file's length.
inline void damageByte(const std::string& path, double fraction, char mask)
{
	std::string bytes = readFileBytes(path);
	// The fraction must stay below 1 and the file must not be empty, or the index would fall past
	// the last byte. With 900 bytes, 0.5 picks byte 450. Applying the same mask again restores the
	// byte.
	bytes[static_cast<std::size_t>(double(bytes.size()) * fraction)] ^= mask;
	std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// A tetrahedron with every optional attribute.
inline std::unique_ptr<Mesh> tetrahedron()
{
	auto mesh = std::make_unique<Mesh>("tetra");
	// The geometry has to come first: the normals are computed from it, and the labels and colours
	// refer to its faces and vertices.
	mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
	mesh->computeFaceNormals();
	mesh->computeVertexNormals();
	for (Mesh::Index f = 0; f < 4; ++f)
		mesh->setFaceLabel(f, static_cast<unsigned>(10 + f), true);
	mesh->setHalfedgeColor(2, 0, Eigen::Vector4f(0.5f, 0.25f, 0.f, 1.f));
	mesh->setVertexColor(3, Eigen::Vector4f(1.f, 0.f, 0.f, 0.5f));
	mesh->setMatrix(placement(0.3, {1, 2, 3}));
	return mesh;
}

// Three points with normals and a placement. The coordinate 1e-300 is too small for a float, so
// storing it in single precision would turn it into 0.
inline std::unique_ptr<PointCloud> cloud()
{
	std::vector<Eigen::Vector3d> points = {{1, 2, 3}, {4, 5, 6}, {-1, 0.5, 1e-300}};
	const std::vector<Eigen::Vector3d> normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
	auto cloud = std::make_unique<PointCloud>(std::move(points), &normals, nullptr, "cloud");
	cloud->setMatrix(placement(-1.1, {0, 0, 7}));
	return cloud;
}

/// Two frames of a 3×2×2 two-channel image of element type T, values counting up.
template <typename T>
std::unique_ptr<SharedImageSet> imageSet()
{
	auto set = std::make_unique<SharedImageSet>();
	for (int frame = 0; frame < 2; ++frame)
	{
		ImageDescriptor descriptor(Utils::imageTypeId<T>(), 3, 2, 2, 2);
		descriptor.setSpacing(Eigen::Vector3d(0.5, 1.25, 3.0), true);
		descriptor.setShiftScale(-2.0, 0.5);
		auto memory = MemImage::create(descriptor);
		auto* elements = static_cast<T*>(memory->data());
		// Each frame has 3 × 2 × 2 × 2 = 24 elements. The second frame counts in steps of two up
		// to 46, which fits even a signed byte, and so differs from the first.
		for (std::uint64_t i = 0; i < descriptor.numberOfElements(); ++i)
			elements[i] = static_cast<T>(i * (frame + 1));
		auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
		// Frame 0 gets no rotation and frame 1 a turn of 0.2, so mixed-up frames show in their
		// matrices as well.
		image->setMatrixToWorld(placement(0.2 * frame, {double(frame), 0, -1}));
		set->add(image);
	}
	set->setModality(Data::CTModality);
	set->setSelection(Selection({1}, 0));
	set->setName("images");
	return set;
}

// Returns the bytes of a saved file, or none when saving fails. Properties are optional and are
// copied, so the caller keeps its own.
inline std::vector<char> saved(const DataList& data, Properties* properties = nullptr)
{
	std::vector<char> bytes;
	KestrionFile file(bytes);
	if (properties)
		file.setProperties(std::make_unique<Properties>(*properties));
	if (!file.save(data))
		return {};
	return bytes;
}

// Loads from memory; the index is handed to the reader unchanged, and an empty optional means that
// the load failed.
inline std::optional<OwningDataList> loaded(std::vector<char>& bytes, int index = -1)
{
	KestrionFile file(bytes);
	return file.load(index);
}
}
