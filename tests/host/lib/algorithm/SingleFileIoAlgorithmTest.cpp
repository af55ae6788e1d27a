/*
 * Tests the mesh and NIfTI algorithms, which each move one object to or from one file, side by
 * side against the same rules. The contents of the data list decide whether an algorithm is
 * offered and in which mode. The tests then write small objects, read them back through the static
 * readObject, and compare status, log and files. They also cover paths that cannot be read and
 * objects deleted while a writer still refers to them.
 */
#include "host/core/TemporaryDirectory.h"
#include "host/lib/algorithm/MeshIoAlgorithm.h"
#include "host/lib/algorithm/NiftiIoAlgorithm.h"
#include "host/lib/image/SharedImage.h"

#include "tests/support/LogCapture.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace Kestrion
{
namespace
{
std::unique_ptr<Mesh> tetrahedron()
{
	auto mesh = std::make_unique<Mesh>("tetra");
	// The faces are wound so that their normals point outwards: (0, 2, 1), the face at z = 0, has
	// its normal along -z.
	mesh->setGeometry({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
	return mesh;
}

// The pixels are never filled in, as the tests look only at the dimensions.
std::unique_ptr<SharedImageSet> smallImage()
{
	auto set = std::make_unique<SharedImageSet>();
	set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 3, 2, 1)));
	return set;
}

/// What `createCompatible` of the format makes of the list: -1 refused, else the IO mode.
template <typename Format>
int offered(const std::vector<Data*>& items)
{
	DataList data;
	for (Data* item : items)
		data.add(item);
	Algorithm* created = nullptr;
	if (!Format::createCompatible(data, &created))
		return -1;
	// createCompatible hands back a raw pointer that the caller must delete, so it is owned from
	// here on.
	std::unique_ptr<Algorithm> algorithm(created);
	// The static cast is valid only for formats derived from IoAlgorithm, which the template does
	// not check itself.
	return static_cast<int>(static_cast<IoAlgorithm&>(*algorithm).ioMode());
}

std::string fileText(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), {}};
}
}

TEST(SingleFileIoAlgorithm, ReadsOnNoDataAndWritesExactlyOneObjectOfItsType)
{
	auto mesh = tetrahedron(), other = tetrahedron();
	auto images = smallImage();
	constexpr int read = static_cast<int>(IoAlgorithm::IoMode::Read), write = static_cast<int>(IoAlgorithm::IoMode::Write);
	EXPECT_EQ(offered<MeshIoAlgorithm>({}), read);
	EXPECT_EQ(offered<MeshIoAlgorithm>({mesh.get()}), write);
	// A second mesh is refused outright. It is neither dropped nor written along with the first.
	EXPECT_EQ(offered<MeshIoAlgorithm>({mesh.get(), other.get()}), -1);
	EXPECT_EQ(offered<MeshIoAlgorithm>({images.get()}), -1);
	EXPECT_EQ(offered<NiftiIoAlgorithm>({}), read);
	EXPECT_EQ(offered<NiftiIoAlgorithm>({images.get()}), write);
	// One fitting object is not enough: the extra mesh makes the whole list unsuitable.
	EXPECT_EQ(offered<NiftiIoAlgorithm>({images.get(), mesh.get()}), -1);
	EXPECT_EQ(offered<NiftiIoAlgorithm>({mesh.get()}), -1);
	EXPECT_EQ(MeshIoAlgorithm().supportedFileExtensions(), std::vector<std::string>{"stl"});
	EXPECT_EQ(NiftiIoAlgorithm().supportedFileExtensions(), std::vector<std::string>{"nii"});
}

TEST(SingleFileIoAlgorithm, WritesWithItsSettingsAndReadsOneObjectBack)
{
	Filesystem::TemporaryDirectory folder;
	const std::string stl = folder.path().string() + "/tetra.stl", nii = folder.path().string() + "/image.nii";
	const auto mesh = tetrahedron();
	MeshIoAlgorithm meshWriter(mesh.get());
	// Set before compute so that the setting's effect shows in the file: a text STL starts with
	// the word "solid".
	meshWriter.binary = false;
	meshWriter.setLocation(stl);
	meshWriter.compute();
	ASSERT_EQ(meshWriter.status(), Algorithm::Success);
	// rfind with position 0 can match only at the very start, so a result of 0 means that the text
	// begins with "solid".
	EXPECT_EQ(fileText(stl).rfind("solid", 0), 0u);
	const std::unique_ptr<Mesh> meshBack = MeshIoAlgorithm::readObject(stl);
	ASSERT_NE(meshBack, nullptr);
	EXPECT_EQ(meshBack->faces().size(), 4u);

	const auto images = smallImage();
	NiftiIoAlgorithm imageWriter(images.get());
	imageWriter.setLocation(nii);
	imageWriter.compute();
	ASSERT_EQ(imageWriter.status(), Algorithm::Success);
	const std::unique_ptr<SharedImageSet> imagesBack = NiftiIoAlgorithm::readObject(nii);
	ASSERT_NE(imagesBack, nullptr);
	EXPECT_EQ(imagesBack->get(0)->descriptor().dimensions(), Eigen::Vector3i(3, 2, 1));
}

TEST(SingleFileIoAlgorithm, AFileThatCannotBeReadGivesNothingWithTheReadersReason)
{
	Filesystem::TemporaryDirectory folder;
	const std::string missing = folder.path().string() + "/missing.stl", garbage = folder.path().string() + "/garbage.nii";
	std::ofstream(garbage, std::ios::binary) << "not an image";
	Log::ScopedCapture capture;
	EXPECT_EQ(MeshIoAlgorithm::readObject(missing), nullptr);
	EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{"Failed to read " + missing + ": no such file"});
	// Emptied so that the next check cannot be satisfied by the error of the missing file.
	capture.sink().clear();
	EXPECT_EQ(NiftiIoAlgorithm::readObject(garbage), nullptr);
	// Only the presence of a reason is required here, not its wording.
	EXPECT_FALSE(capture.sink().texts(Log::Error).empty());
	// Something that is there but no file is not missing.
	const std::string pipe = folder.path().string() + "/pipe.stl";
	// A pipe without a writer would block an ordinary open for reading, so the reader has to find
	// out what the path is before it opens it that way.
	ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
	capture.sink().clear();
	EXPECT_EQ(MeshIoAlgorithm::readObject(pipe), nullptr);
	EXPECT_EQ(capture.sink().texts(Log::Error), std::vector<std::string>{"Failed to read " + pipe + ": it is not a regular file"});
}
}

namespace Kestrion
{
// The host may keep a writer while the object it writes is deleted, whichever goes first.
TEST(SingleFileIoAlgorithm, AWriterWhoseObjectWasDeletedFailsAndWritesNothing)
{
	Filesystem::TemporaryDirectory folder;
	const std::string stl = folder.path().string() + "/gone.stl", nii = folder.path().string() + "/gone.nii";
	auto mesh = tetrahedron();
	auto images = smallImage();
	MeshIoAlgorithm meshWriter(mesh.get());
	NiftiIoAlgorithm imageWriter(images.get());
	meshWriter.setLocation(stl);
	imageWriter.setLocation(nii);
	// Both objects go after the writers were built and before compute, so the writers must notice
	// the deletion rather than follow their old pointers.
	mesh.reset();
	images.reset();
	Log::ScopedCapture capture;
	meshWriter.compute();
	imageWriter.compute();
	EXPECT_EQ(meshWriter.status(), Algorithm::Failed);
	EXPECT_EQ(imageWriter.status(), Algorithm::Failed);
	EXPECT_EQ(capture.sink().texts(Log::Error),
		(std::vector<std::string>{"Failed to write " + stl + ": data to write was deleted", "Failed to write " + nii + ": data to write was deleted"}));
	// The paths did not exist before, so this shows that the failure came without leaving even an
	// empty file behind.
	EXPECT_FALSE(Filesystem::Path(stl).exists());
	EXPECT_FALSE(Filesystem::Path(nii).exists());

	auto later = tetrahedron();
	{
		// The opposite order: the algorithm is destroyed first, and deleting the mesh afterwards
		// must not reach back to it.
		MeshIoAlgorithm gone(later.get());
	}
	later.reset();
}
}
