/*
 * Writes meshes as binary and ASCII STL, reads them back and compares the triangles in world
 * coordinates. The format holds loose triangles only, so the tests fix what the writer applies
 * beforehand (matrix, turn of the faces), what the reader rebuilds (shared corners, a name) and
 * which losses are announced in the log. Warnings and errors are compared as texts, so rewording a
 * message means changing it here as well. Each test works in a temporary folder of its own, and
 * damaged inputs are built byte by byte or line by line.
 */
#include "tests/support/LogCapture.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/StlFile.h"
#include "host/lib/mesh/Mesh.h"

#include "tests/support/Files.h"
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <Eigen/Geometry>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace Kestrion
{
namespace
{
/// A tetrahedron placed by a rotation and a translation.
std::unique_ptr<Mesh> placedTetrahedron()
{
	// The line break in the name would split the "solid" line of an ASCII file; the round trip
	// expects an underscore in its place.
	auto mesh = std::make_unique<Mesh>("tetra\nhedron");
	// The faces turn outwards, and the edges along the axes give six times the volume as 1.1 * 1.3
	// * 0.7 = 1.001. Placing the mesh changes neither.
	mesh->setGeometry({{0, 0, 0}, {1.1, 0, 0}, {0, 1.3, 0}, {0, 0, 0.7}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
	m.topRightCorner<3, 1>() = Eigen::Vector3d(10.25, -3, 1e-3);
	mesh->setMatrix(m);
	return mesh;
}

/// Every face as its three corners in world coordinates.
std::vector<std::array<Eigen::Vector3d, 3>> worldTriangles(const Mesh& mesh)
{
	// Faces and corners keep their order, so two lists can be compared entry by entry.
	std::vector<std::array<Eigen::Vector3d, 3>> out;
	const Eigen::Matrix4d m = mesh.matrixToWorld();
	for (const Mesh::Face& f : mesh.faces())
	{
		std::array<Eigen::Vector3d, 3> t;
		for (std::size_t i = 0; i < 3; ++i)
			t[i] = (m * mesh.vertex(f[i]).homogeneous()).head<3>();
		out.push_back(t);
	}
	return out;
}

class Stl : public ::testing::Test
{
protected:
	std::string path(const std::string& name) const { return m_folder.path().string() + "/" + name; }
	std::string file(const std::string& name, const std::string& bytes) const
	{
		// The stream is a temporary, closed at the end of this statement, so the bytes are in the
		// file before its path is handed on.
		std::ofstream(path(name), std::ios::binary) << bytes;
		return path(name);
	}
	/// The mesh written to "b.stl" (binary) or "a.stl" (ASCII) and read back; null when either failed.
	std::unique_ptr<Mesh> writtenAndRead(const Mesh& mesh, bool binary) const
	{
		const std::string target = path(binary ? "b.stl" : "a.stl");
		return StlFile::write(mesh, target, binary) ? StlFile::read(target) : nullptr;
	}
	// GoogleTest makes a new fixture object for each test, so file names cannot clash between
	// tests.
	Filesystem::TemporaryDirectory m_folder;
};

TEST_F(Stl, BinaryAndAsciiKeepTheWorldGeometry)
{
	const std::unique_ptr<Mesh> mesh = placedTetrahedron();
	for (const bool binary : {true, false})
	{
		SCOPED_TRACE(binary ? "binary" : "ASCII");
		const std::unique_ptr<Mesh> back = writtenAndRead(*mesh, binary);
		ASSERT_TRUE(back);
		// The file holds 4 * 3 = 12 separate corners; only merging equal ones gives 4 vertices
		// again, and the watertight check below depends on that.
		EXPECT_EQ(back->numberOfVertices(), 4) << "corners are shared again";
		EXPECT_EQ(back->numberOfFaces(), 4);
		// The matrix went into the written coordinates. Were it kept as well, the placement would
		// be applied twice.
		EXPECT_TRUE(back->matrix().isIdentity(0));
		EXPECT_TRUE(back->isWatertight(false));
		const auto expected = worldTriangles(*mesh);
		const auto actual = worldTriangles(*back);
		// Binary files hold floats; ASCII texts read back as the very same doubles.
		const double tolerance = binary ? 1e-5 : 0.0;
		for (std::size_t f = 0; f < expected.size(); ++f)
			for (std::size_t i = 0; i < 3; ++i)
				EXPECT_LE((expected[f][i] - actual[f][i]).cwiseAbs().maxCoeff(), tolerance) << f << " " << i;
		// The binary result is named after its file, the ASCII one after its "solid" line.
		EXPECT_EQ(back->name(), binary ? "b" : "tetra_hedron");
	}
	// Searching backwards from position 0 can match only at the start, so this tests the prefix.
	EXPECT_EQ(Testing::readFileBytes(path("a.stl")).rfind("solid tetra_hedron\n", 0), 0u);
}

TEST_F(Stl, AMirroringMatrixKeepsTheOutsideOutside)
{
	std::unique_ptr<Mesh> mesh = placedTetrahedron();
	Eigen::Matrix4d mirror = Eigen::Matrix4d::Identity();
	mirror(0, 0) = -1;
	// Multiplied from the left, the mirror acts on the placed mesh, in the world. It reverses the
	// turn of each face, so the writer has to swap corners to keep the normals pointing outwards.
	mesh->setMatrix(mirror * mesh->matrix());
	// Six times the enclosed volume in the world, positive while the faces turn outwards.
	const auto volume = [](const std::vector<std::array<Eigen::Vector3d, 3>>& triangles) {
		double sum = 0.0;
		// Each triangle adds the signed volume it spans with the origin; for a closed surface the
		// parts outside cancel, wherever the mesh lies.
		for (const auto& t : triangles)
			sum += t[0].dot(t[1].cross(t[2]));
		return sum;
	};
	ASSERT_GT(volume(worldTriangles(*placedTetrahedron())), 0.0);
	for (const bool binary : {true, false})
	{
		SCOPED_TRACE(binary ? "binary" : "ASCII");
		const std::unique_ptr<Mesh> back = writtenAndRead(*mesh, binary);
		ASSERT_TRUE(back);
		// The mirrored mesh itself measures about -1.001, so the mesh read back must measure about
		// +1.001.
		EXPECT_NEAR(volume(worldTriangles(*back)), -volume(worldTriangles(*mesh)), 1e-5);
		EXPECT_GT(volume(worldTriangles(*back)), 0.0);
	}
}

TEST_F(Stl, AsciiKeepsCoordinatesAtTheEndsOfTheDoubleRange)
{
	// Triangles whose normal overflows or underflows while their corners are sound doubles.
	const std::vector<std::pair<const char*, double>> scales = {{"huge", 1e200}, {"largest", 1e307}, {"tiny", 1e-200}, {"subnormal", 1e-310}};
	for (const auto& [label, scale] : scales)
	{
		SCOPED_TRACE(label);
		Mesh mesh;
		mesh.setGeometry({{0, 0, 0}, {scale, 0, 0}, {0, scale, 0}}, {{0, 1, 2}});
		ASSERT_TRUE(StlFile::write(mesh, path("far.stl"), false));
		Log::ScopedCapture log;
		const std::unique_ptr<Mesh> back = StlFile::read(path("far.stl"));
		ASSERT_TRUE(back) << ::testing::PrintToString(log.texts(Log::Error));
		ASSERT_EQ(back->numberOfFaces(), 1);
		// Compared without a tolerance, as the text must give back the very same doubles,
		// subnormal ones included.
		EXPECT_EQ(worldTriangles(*back), worldTriangles(mesh));
	}
}

TEST_F(Stl, BinaryFilesSayWhichTrianglesSinglePrecisionCollapses)
{
	Mesh mesh;
	// Around 1e4 neighbouring floats are about 0.001 apart, so the offset of 1e-6 disappears and
	// vertices 3 and 4 become one point. As doubles they differ.
	mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1e4, 0, 0}, {1e4 + 1e-6, 0, 0}, {1e4, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
	Log::ScopedCapture log;
	ASSERT_TRUE(StlFile::write(mesh, path("thin.stl")));
	EXPECT_EQ(log.texts(Log::Warning),
		std::vector<std::string>{"Writing 1 triangles whose corners single precision makes coincide to " + path("thin.stl") + ": readers skip them"});
	const std::unique_ptr<Mesh> back = StlFile::read(path("thin.stl"));
	ASSERT_TRUE(back);
	EXPECT_EQ(back->numberOfFaces(), 1);
	// Text keeps every double.
	log.clear();
	ASSERT_TRUE(StlFile::write(mesh, path("thin.txt.stl"), false));
	EXPECT_TRUE(log.texts(Log::Warning).empty());
}

TEST_F(Stl, TrianglesWhoseCornersCoincideAreNamedWhenWritten)
{
	// Two vertices of the second triangle lie on one point: readers skip it, in either format.
	Mesh mesh;
	// Vertices 3 and 4 have different indices but the same position, so comparing indices would
	// miss the collapsed triangle.
	mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {5, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
	for (const bool binary : {true, false})
	{
		const std::string target = path(binary ? "flat.stl" : "flat.txt.stl");
		Log::ScopedCapture log;
		ASSERT_TRUE(StlFile::write(mesh, target, binary));
		EXPECT_EQ(log.texts(Log::Warning), std::vector<std::string>{"Writing 1 triangles whose corners coincide to " + target + ": readers skip them"});
		const std::unique_ptr<Mesh> back = StlFile::read(target);
		ASSERT_TRUE(back);
		EXPECT_EQ(back->numberOfFaces(), 1);
	}
}

TEST_F(Stl, TrianglesThatRepeatAnEarlierOneAreNamedWhenWritten)
{
	// The same face twice, a face over copies of its corners from another corner on, and, in
	// binary files only, a face that single precision makes the first one: readers skip each.
	Mesh mesh;
	// Face 1 repeats face 0 by index, and face 2 repeats it by position, starting from another
	// corner. Face 3 does so only once 1 + 1e-12 is rounded to a float. Face 4 has the opposite
	// turn and face 5 another corner, so both stay.
	mesh.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1 + 1e-12, 0, 0}, {0, 0, 1}},
		{{0, 1, 2}, {0, 1, 2}, {3, 4, 5}, {6, 2, 0}, {0, 2, 1}, {0, 1, 7}});
	for (const bool binary : {true, false})
	{
		SCOPED_TRACE(binary ? "binary" : "ASCII");
		const std::string target = path(binary ? "twice.stl" : "twice.txt.stl");
		// Of the 6 faces, 3 therefore come back from the binary file and 4 from the ASCII one.
		const int repeated = binary ? 3 : 2;
		Log::ScopedCapture log;
		ASSERT_TRUE(StlFile::write(mesh, target, binary));
		EXPECT_EQ(log.texts(Log::Warning),
			std::vector<std::string>{fmt::format("Writing {} triangles that repeat an earlier one to {}: readers skip them", repeated, target)});
		const std::unique_ptr<Mesh> back = StlFile::read(target);
		ASSERT_TRUE(back);
		EXPECT_EQ(back->numberOfFaces(), mesh.numberOfFaces() - repeated);
	}
}

TEST_F(Stl, WhatTrianglesCannotHoldIsNamedWhenLeftOut)
{
	Mesh points("points");
	points.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
	Mesh coloured("coloured");
	// The fourth vertex belongs to no face, which accounts for the "1 vertices" expected below.
	coloured.setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {4, 4, 4}}, {{0, 1, 2}});
	coloured.setFaceLabel(0, 7, true);
	coloured.setVertexColor(1, Eigen::Vector4f(1, 0, 0, 1));
	const std::unique_ptr<Mesh> whole = placedTetrahedron();
	const struct
	{
		const Mesh* mesh;
		std::string skipped;
	} cases[] = {
		{&points, "3 vertices on no triangle"},
		{&coloured, "1 vertices on no triangle, the face labels and the vertex colours"},
		{whole.get(), ""},
	};
	for (const auto& c : cases)
		for (const bool binary : {true, false})
		{
			SCOPED_TRACE(c.mesh->name() + (binary ? " binary" : " ASCII"));
			const std::string target = path(binary ? "b.stl" : "a.stl");
			Log::ScopedCapture log;
			ASSERT_TRUE(StlFile::write(*c.mesh, target, binary));
			// A mesh that loses nothing must be written without any warning, not with an empty
			// list of losses.
			const std::vector<std::string> expected = c.skipped.empty()
				? std::vector<std::string>{}
				: std::vector<std::string>{"Skipping " + c.skipped + " of mesh '" + c.mesh->name() + "' in " + target + ": STL files hold triangles only"};
			EXPECT_EQ(log.texts(Log::Warning), expected);
			const std::unique_ptr<Mesh> back = StlFile::read(target);
			ASSERT_TRUE(back);
			// For the mesh of points this means 0 faces: a file without triangles still reads as a
			// mesh and not as a failure.
			EXPECT_EQ(back->numberOfFaces(), c.mesh->numberOfFaces());
		}
}

TEST_F(Stl, DegenerateTrianglesAreSkippedWithAWarning)
{
	// In the second facet "-0" equals "0" as a number though not as text, so two of its corners
	// coincide. A second solid follows, whose "+0" must likewise match the earlier "0".
	const std::string text =
		"solid s\n"
		"facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n endloop\nendfacet\n"
		"facet normal 0 0 0\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex -0 0 0\n endloop\nendfacet\n"
		"endsolid s\n"
		"solid second\n"
		"facet normal 0 0 1\n outer loop\n vertex 1 0 0\n vertex 1 1 0\n vertex 0 1 +0\n endloop\nendfacet\n"
		"endsolid\n";
	Log::ScopedCapture log;
	const std::unique_ptr<Mesh> mesh = StlFile::read(file("d.stl", text));
	ASSERT_TRUE(mesh);
	EXPECT_EQ(mesh->numberOfFaces(), 2);
	// The two solids share (1, 0, 0) and (0, 1, 0), so the second adds only (1, 1, 0) to the first
	// one's three vertices. Both go into one mesh, named after the first.
	EXPECT_EQ(mesh->numberOfVertices(), 4);
	EXPECT_EQ(mesh->name(), "s");
	EXPECT_EQ(log.texts(Log::Warning), std::vector<std::string>{"Skipping 1 degenerate triangles in " + path("d.stl")});
}

TEST_F(Stl, RepeatedTrianglesAreSkippedWithAWarning)
{
	// The same corners in the same turn, from any corner on, repeat a triangle; the opposite turn
	// is the other side of it and stays. Text longer than a read piece spans the pieces.
	const auto facet = [](const char* a, const char* b, const char* c) {
		return std::string("facet normal 0 0 1\n outer loop\n vertex ") + a + "\n vertex " + b + "\n vertex " + c + "\n endloop\nendfacet\n";
	};
	// The second facet is the first from another corner on, and the third has the opposite turn.
	// The 25000 added below are the first once more, which makes 25001 repeats.
	std::string text = "solid s\n" + facet("0 0 0", "1 0 0", "0 1 0") + facet("1 0 0", "0 1 0", "0 0 0") + facet("0 0 0", "0 1 0", "1 0 0");
	for (int i = 0; i < 25000; ++i)
		text += facet("0 1 0", "0 0 0", "1 0 0");
	text += "endsolid s\n";
	// A facet takes 91 bytes, so 25003 of them make 2275273, above the 2097152 required here.
	ASSERT_GT(text.size(), std::size_t(1) << 21);
	Log::ScopedCapture log;
	const std::unique_ptr<Mesh> mesh = StlFile::read(file("r.stl", text));
	ASSERT_TRUE(mesh);
	// Vertices are numbered as they first appear, so the facet of opposite turn reads 0, 2, 1.
	EXPECT_EQ(mesh->faces(), (std::vector<Mesh::Face>{{0, 1, 2}, {0, 2, 1}}));
	EXPECT_EQ(log.texts(Log::Warning), std::vector<std::string>{"Skipping 25001 repeated triangles in " + path("r.stl")});

	// Lines are counted across the pieces: the damaged facet after 25003 good ones of 7 lines.
	text.replace(text.size() - std::string("endsolid s\n").size(), std::string::npos, "facet normal 0 x 1\n");
	EXPECT_FALSE(StlFile::read(file("bad.stl", text)));
	EXPECT_EQ(log.texts(Log::Error).back(), "Failed to read STL file " + path("bad.stl") + ": bad facet normal near line 175023");
}

TEST_F(Stl, DamagedFilesAreRefusedWithTheReason)
{
	// A binary file starts with an 80-byte header and a four-byte count, lowest byte first, so
	// setting byte 80 announces one triangle.
	std::string binary(84, '\0');
	binary[80] = 1;
	const auto corner = [](float x) {
		std::string bytes(4, '\0');
		std::memcpy(bytes.data(), &x, 4);
		return bytes;
	};
	// A record has 50 bytes: 12 for the normal, 36 for the corners and 2 more at the end. The NaN
	// is the x of the third corner, at byte 12 + 6 * 4 = 36.
	std::string triangle = std::string(12, '\0') + corner(0) + corner(0) + corner(0) + corner(1) + corner(0) + corner(0) +
						   corner(std::numeric_limits<float>::quiet_NaN()) + corner(1) + corner(0) + std::string(2, '\0');
	const std::string facet = "facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n endloop\nendfacet\n";
	struct Case
	{
		std::string name, bytes, reason;
	};
	const std::vector<Case> cases = {
		{"empty", "", "neither a binary STL file"},
		{"short binary", binary + triangle.substr(0, 30), "neither a binary STL file"},
		{"nan binary", binary + triangle, "triangle 0 has a non-finite coordinate"},
		{"no endsolid", "solid x\n" + facet, "the file ends before \"endsolid\""},
		{"four corners", "solid x\nfacet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n vertex 1 1 0\n endloop\nendfacet\nendsolid\n",
			"a facet must have three vertices near line 7"},
		{"bad number", "solid x\nfacet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1,5 0 0\n vertex 0 1 0\n endloop\nendfacet\nendsolid\n",
			"bad vertex coordinate"},
		{"infinite", "solid x\nfacet normal 0 0 1\n outer loop\n vertex 0 0 inf\n vertex 1 0 0\n vertex 0 1 0\n endloop\nendfacet\nendsolid\n",
			"bad vertex coordinate"},
		{"trailing text", "solid x\n" + facet + "endsolid x\ngarbage\n", "text after \"endsolid\""},
	};
	for (const Case& c : cases)
	{
		Log::ScopedCapture log;
		const std::string target = file(c.name + ".stl", c.bytes);
		EXPECT_FALSE(StlFile::read(target)) << c.name;
		ASSERT_EQ(log.texts(Log::Error).size(), 1u) << c.name;
		// The reasons in the table are only the beginnings of the messages, hence a search instead
		// of an equality.
		EXPECT_NE(log.texts(Log::Error).front().find("Failed to read STL file " + target + ": " + c.reason), std::string::npos) << log.texts().front();
	}
	// A binary file may begin with "solid": its size decides.
	std::string solidHeader = binary;
	solidHeader.replace(0, 5, "solid");
	// A finite number replaces the NaN, so the record is sound and the file has exactly the 84 +
	// 50 = 134 bytes that its count of one calls for.
	triangle.replace(36, 4, corner(0.5f));
	const std::unique_ptr<Mesh> mesh = StlFile::read(file("solid-binary.stl", solidHeader + triangle));
	ASSERT_TRUE(mesh);
	EXPECT_EQ(mesh->numberOfFaces(), 1);

	Log::ScopedCapture log;
	// The folder does not exist, so the write must fail, and log a single error.
	EXPECT_FALSE(StlFile::write(*mesh, path("missing/folder/out.stl")));
	EXPECT_EQ(log.texts(Log::Error).size(), 1u);
}
TEST_F(Stl, AMeshBeyondWhatTheReaderTakesIsNotWritten)
{
	// The tetrahedron within the bounds, then beyond them by a triangle or by a byte of text: the
	// file it would have made is not one the reader takes, so the file before stays.
	const std::unique_ptr<Mesh> mesh = placedTetrahedron();
	ASSERT_TRUE(StlFile::write(*mesh, path("fits.stl"), false, {4, 2000}));
	// The true length of the text gives the last case a bound exactly one byte too small, whatever
	// the length of the folder or number texts.
	const std::uint64_t textBytes = std::filesystem::file_size(path("fits.stl"));
	struct Case
	{
		bool binary;
		StlFile::Limits limits;
		std::string reason;
	};
	const std::vector<Case> cases = {
		{true, {3, 2000}, "4 triangles, more than the 3 a file may hold"},
		{false, {3, 2000}, "4 triangles, more than the 3 a file may hold"},
		{false, {4, textBytes - 1}, fmt::format("the text takes more than the {} bytes an ASCII file may hold", textBytes - 1)},
	};
	for (const Case& c : cases)
	{
		// Written anew for each case, so that a file replaced in one pass cannot hide behind the
		// next.
		const std::string target = file("out.stl", "the file before");
		Log::ScopedCapture log;
		EXPECT_FALSE(StlFile::write(*mesh, target, c.binary, c.limits)) << c.reason;
		ASSERT_EQ(log.texts(Log::Error).size(), 1u) << c.reason;
		EXPECT_EQ(log.texts(Log::Error).front(), "Failed to write STL file " + target + ": " + c.reason);
		EXPECT_EQ(Testing::readFileBytes(target), "the file before") << c.reason;
	}
}
}
}
