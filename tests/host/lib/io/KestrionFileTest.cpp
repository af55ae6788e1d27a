/*
 * Saves objects to buffers, streams and paths, loads them back and compares both their contents
 * and the bytes of a second save. The tests first cover the kinds of data and the options, then
 * saves that must fail: an object that cannot be stored, a target that is no regular file, an
 * object deleted midway, a cancel. After such a save the former target must be unchanged and no
 * temporary file may be left beside it. Progress callbacks act as the hook for things that happen
 * while a save is running.
 */
#include "IoFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/core/SignalReceiver.h"
#include "host/core/PropertiesIO.h"
#include "host/core/TemporaryDirectory.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/TestProgress.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/UnrestoredDataComponents.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/NiftiFile.h"
#include "host/lib/io/PngFile.h"
#include "host/lib/io/StlFile.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <fstream>
#include <sstream>
#include <thread>

namespace Kestrion
{
namespace
{
using namespace Testing;

/// Save → load → save must give the same bytes: the file is a deterministic image of the data.
void expectStableBytes(const std::vector<char>& first)
{
	// The reference stays const for the comparison, so the load works on a copy.
	std::vector<char> copy = first;
	std::optional<OwningDataList> list = loaded(copy);
	// A fatal failure returns from this helper alone, and the calling test goes on after it.
	ASSERT_TRUE(list);
	EXPECT_EQ(saved(list->dataList()), first);
}

TEST(KestrionFile, MeshesAndPointCloudsComeBackWithEveryAttribute)
{
	auto mesh = tetrahedron();
	auto points = cloud();
	Properties unknown;
	// No component goes by this name, so configure cannot restore it and keeps the pair as it is.
	unknown.addSubProperties("MysteryComponent")->setParam("answer", 42);
	mesh->components().configure(&unknown);

	std::vector<char> bytes = saved({mesh.get(), points.get()});
	ASSERT_FALSE(bytes.empty());
	std::optional<OwningDataList> list = loaded(bytes);
	ASSERT_TRUE(list);
	ASSERT_EQ(list->size(), 2u);

	const auto* m = dynamic_cast<const Mesh*>(list->get(0));
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->name(), "tetra");
	// Compared exactly, without a tolerance: the file must bring back the same numbers, not merely
	// close ones.
	EXPECT_EQ(m->matrix(), mesh->matrix());
	EXPECT_EQ(m->vertices(), mesh->vertices());
	EXPECT_EQ(m->faces(), mesh->faces());
	EXPECT_EQ(m->faceNormals(), mesh->faceNormals());
	EXPECT_EQ(m->vertexNormals(), mesh->vertexNormals());
	EXPECT_EQ(m->faceLabels(), mesh->faceLabels());
	EXPECT_EQ(m->halfedgeColors(), mesh->halfedgeColors());
	EXPECT_EQ(m->vertexColors(), mesh->vertexColors());
	// A component nobody could restore is kept, so the next save writes it back.
	const auto* kept = m->components().get<UnrestoredDataComponents>();
	ASSERT_NE(kept, nullptr);
	ASSERT_EQ(kept->pairs().size(), 1u);
	EXPECT_EQ(kept->pairs()[0].first, "MysteryComponent");

	const auto* c = dynamic_cast<const PointCloud*>(list->get(1));
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->points(), points->points());
	EXPECT_TRUE(c->hasNormals());
	// The cloud has normals but no colours. An attribute that is absent must come back absent
	// rather than as an empty or default one.
	EXPECT_FALSE(c->hasColors());
	EXPECT_EQ(c->normals(), points->normals());
	EXPECT_EQ(c->matrix(), points->matrix());
	expectStableBytes(bytes);
}

// Runs the image round trip once for each pixel type in the list below. A further type that images
// can hold in memory needs an entry there to be covered.
template <typename T>
class KestrionFileImages : public ::testing::Test
{
};
using PixelTypes = ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
TYPED_TEST_SUITE(KestrionFileImages, PixelTypes);

TYPED_TEST(KestrionFileImages, ImageSetsOfEveryPixelTypeComeBackExactly)
{
	auto set = imageSet<TypeParam>();
	std::vector<char> bytes = saved({set.get()});
	std::optional<OwningDataList> list = loaded(bytes);
	ASSERT_TRUE(list);
	const auto* back = dynamic_cast<const SharedImageSet*>(list->get(0));
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->name(), "images");
	EXPECT_EQ(back->modality(), Data::CTModality);
	EXPECT_EQ(back->selection(), set->selection());
	ASSERT_EQ(back->size(), 2);
	for (int i = 0; i < 2; ++i)
	{
		const SharedImage& a = *set->get(i);
		const SharedImage& b = *back->get(i);
		EXPECT_EQ(a.descriptor(), b.descriptor());
		EXPECT_EQ(a.matrixToWorld(), b.matrixToWorld());
		// Fatal, because the comparison below reads this many bytes from both images and would run
		// past the end of a smaller one.
		ASSERT_EQ(a.mem()->byteSize(), b.mem()->byteSize());
		// Compares raw bytes, so even values that do not compare equal to themselves, such as NaN,
		// would have to come back bit for bit.
		EXPECT_EQ(std::memcmp(a.mem()->data(), b.mem()->data(), a.mem()->byteSize()), 0);
	}
	expectStableBytes(bytes);
}

// Neither frame has voxels to store: one has a pixel type without an image in memory, the other a
// grid of size zero. The set must still return two frames, since a dropped one would shift the
// positions of those after it.
TEST(KestrionFile, ImagesWithoutElementsKeepTheirDescriptor)
{
	SharedImageSet set;
	set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::HalfFloat, 4, 4)));
	set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 0, 0, 0)));
	std::vector<char> bytes = saved({&set});
	std::optional<OwningDataList> list = loaded(bytes);
	ASSERT_TRUE(list);
	const auto* back = dynamic_cast<const SharedImageSet*>(list->get(0));
	ASSERT_NE(back, nullptr);
	ASSERT_EQ(back->size(), 2);
	EXPECT_EQ(back->get(0)->descriptor(), set.get(0)->descriptor());
	EXPECT_EQ(back->get(1)->descriptor(), set.get(1)->descriptor());
}

TEST(KestrionFile, ImageSetsKeepTheExplicitIntensityMasksOfTheirFrames)
{
	SharedImageSet set;
	set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 4, 4, 4)));
	set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 4, 4, 4)));
	// The mask image lies on its own grid: 2 × 2 × 1 voxels of 2 mm, shifted.
	ImageDescriptor maskLayout(PixelType::Float, 2, 2, 1);
	// The spacing differs from that of the masked frame, so a mask restored on the frame's grid
	// instead of its own would show up in the comparison of the world descriptors.
	maskLayout.setSpacing(Eigen::Vector3d::Constant(2.0), true);
	auto maskImage = std::make_unique<SharedImage>(maskLayout);
	maskImage->setMatrixToWorld(placement(0.3, {1, 2, 3}));
	auto& values = dynamic_cast<TypedImage<float>&>(*maskImage->mem());
	// The 2 × 2 × 1 mask has four voxels, and the first and the last are set here. Both values lie
	// within the range 0.5 to 1 chosen below and are exact as floats, so they can be compared with
	// plain equality after the load.
	values[0] = 1.0f;
	values[3] = 0.75f;
	// The mask is built for frame 1 and takes over the mask image. Frame 0 stays without a mask,
	// and the load must attach this one to the right frame.
	auto mask = std::make_shared<ExplicitIntensityMask>(*set.get(1), std::move(maskImage));
	mask->setIntensityRange(0.5f, 1.0f);
	set.setMask(mask, 1);

	std::vector<char> bytes = saved({&set});
	std::optional<OwningDataList> list = loaded(bytes);
	ASSERT_TRUE(list);
	const auto* back = dynamic_cast<const SharedImageSet*>(list->get(0));
	ASSERT_NE(back, nullptr);
	EXPECT_FALSE(back->mask(0));
	const auto restored = std::dynamic_pointer_cast<const ExplicitIntensityMask>(back->mask(1));
	ASSERT_TRUE(restored);
	EXPECT_EQ(restored->intensityRange(), std::make_pair(0.5f, 1.0f));
	EXPECT_TRUE(restored->grid().isApprox(back->get(1)->descriptorWorld()));
	EXPECT_TRUE(restored->maskImage()->descriptorWorld().isApprox(mask->maskImage()->descriptorWorld()));
	const auto& restoredValues = dynamic_cast<const TypedImage<float>&>(*restored->maskImage()->mem());
	EXPECT_EQ(restoredValues[0], 1.0f);
	EXPECT_EQ(restoredValues[3], 0.75f);
	// Nothing in this test sets the count directly, so it ties together the restored image, its
	// placement, the range and the frame's grid.
	EXPECT_EQ(restored->passingVoxels(), mask->passingVoxels());
	expectStableBytes(bytes);
}

TEST(KestrionFile, LabelMapsKeepTheirLabelNamesAndColours)
{
	SharedImageSet set;
	set.setModality(Data::LabelMapModality);
	set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 2, 2, 2)));
	// The set's component list owns the labels, and the pointer is kept for the comparison after
	// the load.
	auto* labels = set.components().add(std::make_unique<LabelDataComponent>());
	labels->setLabelConfig(0, LabelDataComponent::defaultLabelConfig(0));
	// The slash is part of the name and must not split it when the labels are stored. Label 4
	// follows label 0 directly, so gaps between the numbers have to survive as well.
	labels->setLabelConfig(4, {"Liver/Segmentation", Eigen::Vector4d(0.25, 0.5, 0.75, 1)});

	std::vector<char> bytes = saved({&set});
	std::optional<OwningDataList> list = loaded(bytes);
	ASSERT_TRUE(list);
	const auto* back = dynamic_cast<const SharedImageSet*>(list->get(0));
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->modality(), Data::LabelMapModality);
	const auto* restored = back->components().get<LabelDataComponent>();
	ASSERT_NE(restored, nullptr);
	EXPECT_TRUE(restored->equals(*labels));
	expectStableBytes(bytes);
}

TEST(KestrionFile, PropertiesTreeAndCompressionOptions)
{
	Properties tree("root");
	tree.setParam("Version", 0);
	// 5000 equal letters shrink well under deflate, so the setting that compresses where it helps
	// has a clear reason to do so.
	tree.addSubProperties("big")->setParam("text", std::string(5000, 'a'));
	auto mesh = tetrahedron();

	struct Case
	{
		int properties, data;
		bool propertiesCompressed, dataCompressed;
	};
	// 65: level 1 where it helps; 1: always level 1; 0: stored.
	for (const Case& c : {Case{65, 0, true, false}, Case{0, 0, false, false}, Case{1, 9, true, true}})
	{
		std::vector<char> bytes;
		KestrionFile file(bytes);
		// The options belong to this file object and have to be set before the save that uses
		// them.
		ASSERT_TRUE(file.setCompressionOptions(c.properties, c.data, 0, 0));
		file.setProperties(std::make_unique<Properties>(tree));
		ASSERT_TRUE(file.save({mesh.get()}));
		// Block 0 is the properties tree; its flags say whether it was compressed.
		const auto* header = reinterpret_cast<const unsigned char*>(bytes.data()) + KestrionFileFormat::fileHeaderSize;
		// Bytes 8 to 11 of a block header hold its flags. Here they belong to block 0, so they
		// tell about the first option, the one for the properties.
		EXPECT_EQ((KestrionFileFormat::loadU32(header + 8) & KestrionFileFormat::Compressed) != 0, c.propertiesCompressed);

		KestrionFile reader(bytes);
		std::optional<OwningDataList> list = reader.load();
		ASSERT_TRUE(list);
		ASSERT_NE(reader.properties(), nullptr);
		EXPECT_EQ(*reader.properties(), tree);
		const auto* m = dynamic_cast<const Mesh*>(list->get(0));
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->vertices(), mesh->vertices());
		// With nothing after the end marker, the read position is the size of the file, whether or
		// not its blocks are compressed.
		EXPECT_EQ(reader.getReadPosition(), bytes.size());
	}

	Log::ScopedCapture capture;
	std::vector<char> bytes;
	KestrionFile file(bytes);
	// Each set breaks the rules in a single place: a properties option of 10 or -1, a data option
	// of 128, and a third value that is not 0. The remaining values are ones that the save above
	// accepts.
	for (const auto& options : std::vector<std::array<int, 4>>{{10, 0, 0, 0}, {65, 128, 0, 0}, {65, 0, 1, 0}, {-1, 0, 0, 0}})
		EXPECT_FALSE(file.setCompressionOptions(options[0], options[1], options[2], options[3]));
	EXPECT_EQ(capture.texts(Log::Error).front(), "Invalid compression options (10, 0, 0, 0)");
}

TEST(KestrionFile, LoadsOneObjectByPositionAndReportsHowFarItRead)
{
	auto a = tetrahedron();
	auto b = cloud();
	auto c = imageSet<float>();
	std::vector<char> bytes = saved({a.get(), b.get(), c.get()});
	const std::size_t fileSize = bytes.size();
	// Four bytes that are no part of the file. They must neither disturb the load nor count in the
	// read position.
	bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});

	KestrionFile file(bytes);
	std::optional<OwningDataList> list = file.load(1);
	ASSERT_TRUE(list);
	// The list keeps the length of the whole file, with null where an object was not asked for, so
	// a position means the same as in a full load.
	ASSERT_EQ(list->size(), 3u);
	EXPECT_EQ(list->get(0), nullptr);
	EXPECT_NE(dynamic_cast<PointCloud*>(list->get(1)), nullptr);
	EXPECT_EQ(list->get(2), nullptr);
	// Bytes after the end marker belong to whoever embedded the file.
	EXPECT_EQ(file.getReadPosition(), fileSize);

	// A position the file does not have is no object read.
	Log::ScopedCapture capture;
	// Positions count from 0, so with three objects 3 is the first one past the end. It needs the
	// file to be read for its count, while a negative position is refused with another message.
	EXPECT_FALSE(file.load(3));
	EXPECT_FALSE(file.load(-2));
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Cannot read the data file: it holds 3 objects, none at position 3",
											 "Cannot read the data file: there is no object at position -2"}));
}

TEST(KestrionFile, StreamsAndFilesOnDisk)
{
	auto mesh = tetrahedron();
	std::ostringstream out;
	out << "prefix";
	KestrionFile writer(out);
	ASSERT_TRUE(writer.save({mesh.get()}));

	std::istringstream in(out.str());
	// The file starts after the six bytes of "prefix". Loading begins where the stream stands, and
	// the read position counts from there and not from the start of the stream.
	in.seekg(6);
	KestrionFile reader(in);
	std::optional<OwningDataList> list = reader.load();
	ASSERT_TRUE(list);
	EXPECT_EQ(reader.getReadPosition(), out.str().size() - 6);

	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/data.kvx";
	// Saves what the stream gave back, so the mesh compared at the end has passed through a stream
	// and a file on the disk.
	ASSERT_TRUE(KestrionFile(path).save(list->dataList()));
	std::optional<OwningDataList> fromDisk = KestrionFile(path).load();
	ASSERT_TRUE(fromDisk);
	EXPECT_EQ(dynamic_cast<Mesh*>(fromDisk->get(0))->vertices(), mesh->vertices());
	// Only the file itself is left: the temporary file was renamed over it.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().string()), std::filesystem::directory_iterator()), 1);
}

TEST(KestrionFile, AFailedSaveLeavesTheFileAtTheTargetAlone)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/data.kvx";
	auto mesh = tetrahedron();
	ASSERT_TRUE(KestrionFile(path).save({mesh.get()}));
	std::ifstream before(path, std::ios::binary);
	// The extra parentheses keep the compiler from reading this line as the declaration of a
	// function.
	const std::string original((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());

	// A data object no block type stores makes the save fail half-way through.
	struct Unsaveable : Data
	{
		~Unsaveable() override { announceDeletion(); }
		Kind kind() const override { return UnknownKind; }
	} unsaveable;
	// The error quotes the name, which is how a user learns which object of many cannot be stored.
	unsaveable.setName("odd");
	Log::ScopedCapture capture;
	// The mesh comes first, so part of the new file has already been written when the second
	// object fails. If the save wrote straight to its target, the former file would be lost by
	// now.
	EXPECT_FALSE(KestrionFile(path).save({mesh.get(), &unsaveable}));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot write the data file " + path + ": no block type stores the data object 'odd'"});
	std::ifstream after(path, std::ios::binary);
	EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), original);
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().string()), std::filesystem::directory_iterator()), 1);

	std::vector<char> buffer = {'k', 'e', 'e', 'p'};
	// A buffer follows the same rule as a file: it is replaced when the save succeeds and keeps
	// its former bytes when it fails.
	EXPECT_FALSE(KestrionFile(buffer).save({&unsaveable}));
	EXPECT_EQ(buffer, (std::vector<char>{'k', 'e', 'e', 'p'}));

	capture.clear();
	EXPECT_FALSE(KestrionFile(folder.path().string()).save({mesh.get()}));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot write the data file " + folder.path().string() + ": it is a folder"});
	EXPECT_FALSE(KestrionFile(folder.path().string() + "/absent.kvx").load());
	// The capture also holds the line about the folder, so the last one is compared. After the
	// path comes the system's own text for a file that does not exist.
	EXPECT_EQ(capture.texts(Log::Error).back(), "Cannot read the data file " + folder.path().string() + "/absent.kvx: No such file or directory");
}
// A save that succeeds must load again: a placement the reader refuses is refused on writing.
// (Images refuse such a placement when it is set.)
TEST(KestrionFile, AnObjectPlacedWhereNoNumberIsIsNotSaved)
{
	Eigen::Matrix4d nowhere = Eigen::Matrix4d::Identity();
	// Element (0, 3) is the x part of the translation, so a single infinite number in an otherwise
	// sound matrix has to be enough for a refusal.
	nowhere(0, 3) = std::numeric_limits<double>::infinity();
	auto mesh = tetrahedron();
	auto points = cloud();
	mesh->setMatrixToWorld(nowhere);
	points->setMatrixToWorld(nowhere);
	// One object per save, so each kind must be refused by itself. In a common list the first
	// refusal would hide whether the second object is checked at all.
	for (Data* object : std::vector<Data*>{mesh.get(), points.get()})
	{
		SCOPED_TRACE(object->describe());
		std::vector<char> bytes = {'k', 'e', 'e', 'p'};
		Log::ScopedCapture capture;
		const bool saved = KestrionFile(bytes).save({object});
		// Tries the load only if the save went through, to tell the worse outcome, a file that
		// nobody can read again, from a save that wrongly succeeded.
		EXPECT_FALSE(saved && !KestrionFile(bytes).load()) << "saved, yet the file cannot be loaded";
		EXPECT_FALSE(saved);
		EXPECT_EQ(bytes, (std::vector<char>{'k', 'e', 'e', 'p'}));
		EXPECT_EQ(capture.texts(Log::Error),
			std::vector<std::string>{"Cannot write the data file: the placement of the data object '" + object->name() + "' is not finite"});
	}
}

TEST(KestrionFile, APipeOrDeviceAtTheTargetIsRefusedNotReplaced)
{
	// Each save is written aside and renamed over its target: over a pipe or a device (/dev/null
	// for the superuser) the rename would replace it by a regular file.
	Filesystem::TemporaryDirectory folder;
	const std::string pipe = folder.path().string() + "/pipe";
	// Nothing reads from this pipe. Opening it for writing would wait for a reader, so a writer
	// that tried to open it would hang here instead of failing.
	ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
	auto mesh = tetrahedron();
	auto images = imageSet<float>();
	images->remove(1);
	// The same rule is checked for every kind of writer listed, since each of them could replace
	// the pipe by its own rename. A new writer that saves through a file aside belongs in this
	// list.
	const std::vector<std::pair<std::string, std::function<bool()>>> writers = {
		{"data file", [&] { return KestrionFile(pipe).save({mesh.get()}); }},
		{"STL", [&] { return StlFile::write(*mesh, pipe); }},
		{"NIfTI", [&] { return NiftiFile::write(*images, pipe); }},
		{"PNG", [&] { return PngFile::write(pipe, 1, 1, std::vector<std::uint8_t>{1, 2, 3, 4}); }},
		{"JSON", [&] { return PropertiesIO::saveToJSON(Properties(), pipe); }},
	};
	for (const auto& [label, write] : writers)
	{
		SCOPED_TRACE(label);
		Log::ScopedCapture capture;
		EXPECT_FALSE(write());
		ASSERT_EQ(capture.texts(Log::Error).size(), 1u);
		const std::string error = capture.texts(Log::Error).front();
		// The writers word the start of their messages differently, so the path and the common
		// reason are looked for separately.
		EXPECT_NE(error.find(pipe), std::string::npos) << error;
		EXPECT_NE(error.find(": it is not a regular file"), std::string::npos) << error;
		// Still a pipe and still the only entry in the folder, so the file was neither renamed
		// over it nor left beside it.
		EXPECT_TRUE(std::filesystem::is_fifo(pipe));
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().string()), std::filesystem::directory_iterator()), 1);
	}
}

TEST(KestrionFile, TargetsOfTheLongestNameAreSaved)
{
	// The file written aside takes a longer name than the target's; a file system allows 255 bytes.
	Filesystem::TemporaryDirectory folder;
	// 251 letters and the four characters of ".kvx" make 255 bytes. A temporary name formed by
	// adding anything to this one would be too long to create.
	const std::string path = folder.path().string() + "/" + std::string(251, 'n') + ".kvx";
	auto mesh = tetrahedron();
	Log::ScopedCapture capture;
	ASSERT_TRUE(KestrionFile(path).save({mesh.get()})) << ::testing::PrintToString(capture.texts(Log::Error));
	// The second save goes over an existing file, while the first had to create it. Both need a
	// temporary name that fits.
	ASSERT_TRUE(KestrionFile(path).save({mesh.get()}));
	EXPECT_TRUE(KestrionFile(path).load());
	// The JSON writer has to cope with the same name, and it replaces the data file that was just
	// loaded.
	EXPECT_TRUE(PropertiesIO::saveToJSON(Properties(), path));
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().string()), std::filesystem::directory_iterator()), 1);
}

// A host that handles events while a save reports progress may delete an object at any step,
// the one just written or one still to write.
TEST(KestrionFile, ASaveWhoseObjectIsDeletedWhileItRunsFailsAndLeavesTheTarget)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/data.kvx";
	// The host acts at step 1, when the first object has been written. Deleting object 0 takes
	// away one that is done, deleting object 1 the one that comes next.
	for (const int deleted : {0, 1})
	{
		SCOPED_TRACE(deleted);
		std::ofstream(path, std::ios::binary) << "former";
		std::unique_ptr<Data> objects[] = {tetrahedron(), cloud(), imageSet<unsigned char>()};
		// Holds plain pointers, while the array above owns the objects. Resetting an entry of the
		// array therefore leaves the list pointing at a dead object until the signal handler drops
		// it.
		DataList list{objects[0].get(), objects[1].get(), objects[2].get()};
		// As a writer that keeps its list drops what is deleted from it.
		SignalReceiver owner;
		// The handler changes the very list that was handed to save, while the save is running. A
		// save that walked the caller's list without care would skip an object or read a deleted
		// one.
		for (const auto& object : objects)
			object->signalDeleted.connect(&owner, [&list](const Data* gone) { list.remove(gone); });
		HostAtStep host("Saving data", 1, [&] { objects[deleted].reset(); });
		KestrionFile file(path);
		file.setProgress(&host);
		Log::ScopedCapture capture;
		// Dropping the object and saving the rest would look like success for a file that lacks
		// data, so the whole save has to fail, even when the deleted object had already been
		// written.
		EXPECT_FALSE(file.save(list));
		EXPECT_EQ(capture.texts(Log::Error),
			std::vector<std::string>{"Cannot write the data file " + path + ": a data object to write was deleted while the file was written"});
		EXPECT_TRUE(Testing::readFileBytes(path) == "former");
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().string()), std::filesystem::directory_iterator()), 1);
	}
}

// A save counts the errors of its own thread; another run that fails meanwhile, on a thread of
// its own, does not fail it.
TEST(KestrionFile, AnotherThreadsFailedSaveDoesNotFailThisOne)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/data.kvx";
	auto mesh = tetrahedron();
	struct Unsaveable : Data
	{
		~Unsaveable() override { announceDeletion(); }
		Kind kind() const override { return UnknownKind; }
	} unsaveable;
	unsaveable.setName("odd");
	// Starts as true so that the check further down also fails if the host never gets to run the
	// other save.
	bool otherSaved = true;
	HostAtStep host("Saving data", 1, [&] {
		// The thread is started and joined within one progress step, so its failure falls entirely
		// inside the running save. Without the join the two might not overlap, and the test would
		// prove nothing.
		std::thread([&] { otherSaved = KestrionFile(folder.path().string() + "/other.kvx").save({&unsaveable}); }).join();
	});
	KestrionFile file(path);
	file.setProgress(&host);
	Log::ScopedCapture capture;
	EXPECT_TRUE(file.save({mesh.get()}));
	EXPECT_FALSE(otherSaved);
	// The log capture sees the errors of both threads, and the other save's line is the only one.
	// The save on this thread succeeds although that line was logged while it ran.
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot write the data file " + folder.path().string() +
		"/other.kvx: no block type stores the data object 'odd'"});
	const std::optional<OwningDataList> loaded = KestrionFile(path).load();
	ASSERT_TRUE(loaded);
	EXPECT_EQ(loaded->size(), 1u);
}

TEST(KestrionFile, ProgressIsReportedAndACancelLeavesEverythingAsItWas)
{
	Filesystem::TemporaryDirectory folder;
	const std::string path = folder.path().string() + "/data.kvx";
	auto mesh = tetrahedron();
	auto points = cloud();
	auto images = imageSet<unsigned char>();
	ASSERT_TRUE(KestrionFile(path).save({mesh.get()}));
	// The bytes of the file with the mesh alone. They differ from those of the full save below, so
	// a cancelled save that replaced the file after all would be noticed.
	const std::string original = Testing::readFileBytes(path);

	TestProgress watched;
	KestrionFile whole(path);
	whole.setProgress(&watched);
	ASSERT_TRUE(whole.save({mesh.get(), points.get(), images.get()}));
	const std::string saved = Testing::readFileBytes(path);
	ASSERT_TRUE(whole.load());
	// Returns the last step reported under a description together with its number of steps, since
	// each later event overwrites the one before. A pair of -1 means that nothing was reported
	// under that name.
	const auto lastStep = [&](const std::string& description) {
		int step = -1, steps = -1;
		for (const TestProgress::Event& e : watched.events())
			if (e.description == description)
				step = e.currentStep, steps = e.steps;
		return std::make_pair(step, steps);
	};
	// Saving counts one step per object, here 3 of 3, while this load ends at 1000 of 1000. Both
	// must arrive at their last step, or a progress bar would stop short of its end.
	EXPECT_EQ(lastStep("Saving data"), std::make_pair(3, 3));
	EXPECT_EQ(lastStep("Loading data"), std::make_pair(1000, 1000));

	// A cancel is the user's choice, not a failure: it ends the save or load with no error line,
	// at the first report or between objects, and leaves the file and the properties as they were.
	ASSERT_TRUE(KestrionFile(path).save({mesh.get()}));
	// Step 0 cancels at the first report, before any object is written, and step 1 after the first
	// one.
	for (const int step : {0, 1})
	{
		SCOPED_TRACE(step);
		Log::ScopedCapture capture;
		TestProgress cancelSave(step, "Saving data");
		KestrionFile cancelled(path);
		cancelled.setProgress(&cancelSave);
		EXPECT_FALSE(cancelled.save({mesh.get(), points.get(), images.get()}));
		EXPECT_TRUE(cancelSave.canceled());
		// The file object remembers the cancel, so a caller can tell it from a failure, as save
		// returns false for both.
		EXPECT_TRUE(cancelled.canceled());
		EXPECT_EQ(Testing::readFileBytes(path), original);
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().string()), std::filesystem::directory_iterator()), 1);
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
		EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Saving the data file " + path + " cancelled: nothing was replaced"});
	}

	// Puts back the file with all three objects, so that a load cancelled at step 1 still has
	// something left to read.
	std::ofstream(path, std::ios::binary) << saved;
	for (const int step : {0, 1})
	{
		SCOPED_TRACE(step);
		Log::ScopedCapture capture;
		TestProgress cancelLoad(step, "Loading data");
		KestrionFile reading(path);
		// The tree to be kept has a name of its own. After the cancelled load it must still be
		// there, so a cancel treats the properties just as a damaged file does.
		reading.setProperties(std::make_unique<Properties>("kept"));
		reading.setProgress(&cancelLoad);
		EXPECT_FALSE(reading.load());
		EXPECT_TRUE(cancelLoad.canceled());
		EXPECT_TRUE(reading.canceled());
		ASSERT_TRUE(reading.properties());
		EXPECT_EQ(reading.properties()->name(), "kept");
		EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{});
		EXPECT_EQ(capture.texts(Log::Info), std::vector<std::string>{"Loading the data file " + path + " cancelled: nothing was read"});

		// A later run that is not cancelled is not taken for one.
		reading.setProgress(nullptr);
		EXPECT_TRUE(reading.load());
		// The flag describes the latest run, so a successful load on the same object has to clear
		// it.
		EXPECT_FALSE(reading.canceled());
	}
	// Any other failure stays an error.
	KestrionFile missing(folder.path().string() + "/missing.kvx");
	Log::ScopedCapture capture;
	EXPECT_FALSE(missing.load());
	EXPECT_FALSE(missing.canceled());
	// A missing file logs exactly one error and does not count as cancelled, so callers that stay
	// silent after a cancel still report it.
	EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
}
}
}
