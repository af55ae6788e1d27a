// Collection export and import: the zip exchange layout and the native file.
#include "IoFixture.h"

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/io/ASCIoAlgorithm.h"
#include "tests/support/LogCapture.h"
#include "host/core/PropertiesIO.h"
#include "host/core/TemporaryDirectory.h"
#include "tests/support/HostAtStep.h"
#include "tests/support/TestProgress.h"
#include "host/core/ZipArchive.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/io/NiftiFile.h"
#include "host/lib/io/StlFile.h"
#include "tests/support/Files.h"
#include "tests/support/HostileArchives.h"
#include "tests/support/MemoryCap.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace Kestrion
{
namespace
{
using namespace Testing;
namespace fs = std::filesystem;
using Filesystem::Path;
// The log category that errors() filters by. It must stay equal to the category the algorithm logs
// under, or the tests that compare whole lists of errors would compare against an empty one.
const char* const category = "AnatomyPlugin.ASCIoAlgorithm";

// Returns the texts of this category at exactly this level, in logging order. The level is matched
// by equality, so a warning does not show up among the errors. Records of other categories, such
// as those of a file reader underneath, are dropped, which lets a test compare the complete list.
std::vector<std::string> errors(const Log::ScopedCapture& log, int level = Log::Error)
{
	std::vector<std::string> out;
	for (const Log::Record& r : log.records())
		if (r.category == category && r.level == level)
			out.push_back(r.text);
	return out;
}

// Used where a message holds a path or a number the test does not spell out. An empty list gives
// false, so a missing message cannot pass as a match.
bool anyContains(const std::vector<std::string>& texts, const std::string& part)
{
	return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

/// Two frames of a small float image, placed apart from the identity.
std::unique_ptr<SharedImageSet> twoFrames()
{
	auto set = std::make_unique<SharedImageSet>();
	ImageDescriptor descriptor(PixelType::Float, 4, 3, 2);
	descriptor.setSpacing(Eigen::Vector3d(0.5, 0.5, 1.5), true);
	for (int f = 0; f < 2; ++f)
	{
		auto image = std::make_shared<SharedImage>(descriptor);
		// Each frame gets its own value at its own place: frame 0 holds 2.5 at element 3, frame 1
		// holds 3.5 at element 4. Swapped or repeated frames therefore fail the byte comparison.
		static_cast<float*>(image->mem()->data())[f + 3] = 2.5f + f;
		image->setMatrixToWorld(placement(0.9, {1, -2, 30}));
		set->add(image);
	}
	return set;
}

/// What the zip layout carries, with structures C, A, B in that order (not the listing order).
std::unique_ptr<GenericASC> exchangeCollection()
{
	auto collection = std::make_unique<GenericASC>();
	collection->setName("Patient 7");
	collection->attributes().setParam("site", std::string("north"));
	collection->components().get<ASCDisplayOptions>()->meshAlpha.setValue(0.25);
	collection->setMatrixToWorld(placement(-0.2, {0, 10, 0}), false);
	// The order of these calls fixes the indices the tests use: 0 is C with the content of
	// richStructure(), 1 is A with two meshes and two image frames, 2 is B with nothing in it.
	collection->addAnatomicalStructure("C", richStructure("C"));
	auto a = std::make_unique<GenericAnatomicalStructure>();
	a->setMatrixToWorld(placement(1.1, {3, 3, 3}), false);
	// This key is the next one plus a further dotted part. An import that cut a file name at any
	// dot but the last would confuse the two meshes.
	a->meshes()["Kestrion.Spine.Vertebra.Body"].set(triangleMesh(1));
	a->meshes()["Kestrion.Spine.Vertebra"].set(triangleMesh(2));
	a->meshes()["Kestrion.Spine.Vertebra"].value()->setName("vertebra mesh");
	a->images()["Kestrion.Frames"].set(twoFrames());
	collection->addAnatomicalStructure("A", std::move(a));
	// B has no mesh or image, so its folder holds a record and nothing else. It must still come
	// back as a structure.
	collection->addAnatomicalStructure("B", std::make_unique<GenericAnatomicalStructure>());
	return collection;
}

// Compares the meshes face by face, corner by corner, in world coordinates. Vertex numbering may
// differ, and so may the split between stored vertices and matrix; the order of the faces and of
// the corners within a face may not.
void expectSameWorldMesh(const Mesh& expected, const Mesh& actual)
{
	// Returns from this helper if the counts differ, so the loop cannot ask the actual mesh for a
	// face it does not have. The calling test goes on.
	ASSERT_EQ(expected.numberOfFaces(), actual.numberOfFaces());
	for (Mesh::Index f = 0; f < expected.numberOfFaces(); ++f)
		for (std::size_t i = 0; i < 3; ++i)
		{
			const Eigen::Vector4d e = expected.matrixToWorld() * expected.vertex(expected.faceVertices(f)[i]).homogeneous();
			const Eigen::Vector4d a = actual.matrixToWorld() * actual.vertex(actual.faceVertices(f)[i]).homogeneous();
			// The tolerance leaves room for single precision in the file. Between 16 and 32 units
			// neighbouring floats lie 2^-19 apart, about 1.9e-6, so a rounded coordinate stays
			// well within 1e-5.
			EXPECT_LE((e - a).cwiseAbs().maxCoeff(), 1e-5);
		}
}

/// Everything the zip layout carries is equal; `allStores` also compares what only the native
/// file carries.
void expectSameCollection(const AnatomicalStructureCollection& expected, const AnatomicalStructureCollection& actual, bool allStores)
{
	EXPECT_EQ(actual.serializationID(), expected.serializationID());
	EXPECT_EQ(actual.name(), expected.name());
	EXPECT_EQ(actual.attributes(), expected.attributes());
	// The tolerance is relative and only a few times the spacing of doubles, so a matrix written
	// as text with fewer than about sixteen digits would fail here.
	EXPECT_TRUE(actual.matrixToWorld().isApprox(expected.matrixToWorld(), 1e-15));
	EXPECT_TRUE(actual.components().equals(expected.components()));
	Properties expectedOptions, actualOptions;
	expected.components().configuration(&expectedOptions);
	actual.components().configuration(&actualOptions);
	EXPECT_EQ(actualOptions, expectedOptions) << "display options and their sheets";
	// Must hold before the loop, which takes both structures by the same index and would otherwise
	// run past the end of a shorter collection. Comparing by index also makes the order of the
	// structures count.
	ASSERT_EQ(actual.numAnatomicalStructures(), expected.numAnatomicalStructures());
	for (int i = 0; i < expected.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& e = expected.anatomicalStructure(i);
		const AnatomicalStructure& a = actual.anatomicalStructure(i);
		SCOPED_TRACE(e.identifier());
		EXPECT_EQ(a.identifier(), e.identifier());
		EXPECT_EQ(a.serializationID(), e.serializationID());
		EXPECT_EQ(a.attributes(), e.attributes());
		EXPECT_TRUE(a.matrixToWorld().isApprox(e.matrixToWorld(), 1e-15));
		EXPECT_EQ(a.meshes().keys(), e.meshes().keys());
		for (const std::string& key : e.meshes().keys())
		{
			EXPECT_EQ(a.meshes().at(key).value()->name(), e.meshes().at(key).value()->name()) << key;
			EXPECT_EQ(a.meshes().at(key).attributes(), e.meshes().at(key).attributes()) << key;
			expectSameWorldMesh(*e.meshes().at(key).value(), *a.meshes().at(key).value());
		}
		EXPECT_EQ(a.images().keys(), e.images().keys());
		for (const std::string& key : e.images().keys())
		{
			const SharedImageSet& ei = *e.images().at(key).value();
			const SharedImageSet& ai = *a.images().at(key).value();
			EXPECT_EQ(ai.name(), ei.name());
			EXPECT_EQ(a.images().at(key).attributes(), e.images().at(key).attributes());
			ASSERT_EQ(ai.size(), ei.size());
			for (int f = 0; f < ei.size(); ++f)
			{
				EXPECT_EQ(ai.get(f)->descriptor(), ei.get(f)->descriptor());
				// Compares bits, not numbers: the pixel values must pass through the file without
				// conversion, and even a zero of the other sign would count as a difference.
				EXPECT_EQ(std::memcmp(ai.get(f)->mem()->data(), ei.get(f)->mem()->data(), ei.get(f)->mem()->byteSize()), 0);
				// The placement of an image gets a wider tolerance than the matrices of the
				// records, because a NIfTI-1 header stores its affine in single precision.
				EXPECT_LE((ai.get(f)->matrixToWorld() - ei.get(f)->matrixToWorld()).cwiseAbs().maxCoeff(), 1e-5);
			}
		}
		if (allStores)
		{
			// For the stores that the native file alone carries, the keys are compared and not the
			// objects behind them.
			EXPECT_EQ(a.keypoints().keys(), e.keypoints().keys());
			EXPECT_EQ(a.splines().keys(), e.splines().keys());
			EXPECT_EQ(a.pointclouds().keys(), e.pointclouds().keys());
			EXPECT_EQ(a.graphs().keys(), e.graphs().keys());
			EXPECT_EQ(a.deformations().keys(), e.deformations().keys());
		}
	}
}

/// A structure record for hand-made archives.
std::string structureRecord(const std::string& identifier, const std::string& matrix = "[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]")
{
	// The matrix is pasted in as raw JSON, so a caller can pass a quoted text instead of an array,
	// as the NaN case does. The identifier is not escaped and must hold no quote or backslash.
	// Meshes and Images stay empty even where a test puts such files into the folder.
	return "{\"serializationID\": \"kestrion.GenericAnatomicalStructure\", \"matrixToWorld\": " + matrix +
		   ", \"Configuration\": {\"parameters\": {\"identifier\": \"" + identifier + "\"}}, \"Meshes\": {}, \"Images\": {}}";
}

// asOrder is raw JSON and needs its own brackets and quotes, while version and type are put
// between quotes here. With the default empty order, the import has to find the structure folders
// by itself.
std::string rootRecord(const std::string& asOrder = "[]", const std::string& version = "1.0", const std::string& type = "kestrion.GenericASC")
{
	return "{\"version\": \"" + version + "\", \"name\": \"hand made\", \"serializationID\": \"" + type + "\", \"asOrder\": " + asOrder + "}";
}

// Gives each test a sandbox folder and points TMPDIR into it while the test runs. Files go in and
// out through exportTo() and importFrom(), which use a new algorithm for each call, so no state
// passes from one run to the next except through the files.
class ASCExchange : public FileBlocks
{
protected:
	void SetUp() override
	{
		FileBlocks::SetUp();
		// Temporary folders go where the test sees them, so it can tell that they went away.
		const char* previous = std::getenv("TMPDIR");
		// Copied at once, because the setenv() below may invalidate the pointer that getenv()
		// returned. An empty text stands for a variable that was not set and makes TearDown()
		// unset it again.
		m_previousTmp = previous ? previous : "";
		// The folder has to exist before TMPDIR names it, and the later fs::is_empty(tmp()) checks
		// would throw if it were missing.
		fs::create_directories(tmp());
		::setenv("TMPDIR", tmp().c_str(), 1);
	}
	void TearDown() override
	{
		// The environment belongs to the whole process, so a value left behind would send the
		// temporary files of later tests to this sandbox. GoogleTest runs TearDown() after a
		// failed assertion too.
		if (m_previousTmp.empty())
			::unsetenv("TMPDIR");
		else
			::setenv("TMPDIR", m_previousTmp.c_str(), 1);
		FileBlocks::TearDown();
	}

	// Lies inside the sandbox, so a listing of the sandbox also shows what is left in here.
	fs::path tmp() const { return m_sandbox.path().stdPath() / "tmp"; }
	std::string path(const std::string& name) const { return (m_sandbox.path().stdPath() / name).string(); }

	// Runs one export to the end and returns its status. The parameters and the location have to
	// be set before compute(). The casts rely on both parameters being of type bool.
	int exportTo(const AnatomicalStructureCollection& collection, const std::string& location, bool meshes = true, bool images = true)
	{
		ASCIoAlgorithm algorithm(collection);
		static_cast<Parameter<bool>*>(algorithm.parameter("includeMeshes"))->setValue(meshes);
		static_cast<Parameter<bool>*>(algorithm.parameter("includeImages"))->setValue(images);
		algorithm.setLocation(location);
		algorithm.compute();
		return algorithm.status();
	}

	// Returns the imported collection, or null after a failed run. Each call also checks the
	// handover: one object after a success, none after a failure, and nothing left for a second
	// takeOutput().
	std::unique_ptr<AnatomicalStructureCollection> importFrom(const std::string& location, bool meshes = true, bool images = true)
	{
		ASCIoAlgorithm algorithm;
		static_cast<Parameter<bool>*>(algorithm.parameter("includeMeshes"))->setValue(meshes);
		static_cast<Parameter<bool>*>(algorithm.parameter("includeImages"))->setValue(images);
		algorithm.setLocation(location);
		algorithm.compute();
		OwningDataList output = algorithm.takeOutput();
		EXPECT_EQ(output.size(), algorithm.status() == Algorithm::Success ? 1u : 0u);
		EXPECT_TRUE(algorithm.takeOutput().empty()) << "handed over once";
		return output.extractFirst<AnatomicalStructureCollection>();
	}

	// Writes the entries as an archive into the sandbox and returns its full path, so a call can
	// stand where a location is expected. An archive of the same name is replaced.
	std::string archive(const std::string& name, const std::vector<ZipEntrySpec>& entries)
	{
		writeBytes(path(name), zipBytes(entries));
		return path(name);
	}

	// Constructed with the fixture and destroyed after TearDown(), so the folder is there for the
	// whole test. tmp() and path() both depend on it.
	Filesystem::TemporaryDirectory m_sandbox;
	std::string m_previousTmp;
};

TEST_F(ASCExchange, ZipAndNativeFileReproduceTheCollection)
{
	const std::unique_ptr<GenericASC> collection = exchangeCollection();
	// Set here and checked on its own after the zip import, because expectSameCollection() does
	// not compare modalities.
	collection->anatomicalStructure(0).images().at("Kestrion.Segmentation").value()->setModality(Data::CTModality);
	ASSERT_EQ(exportTo(*collection, path("out.zip")), Algorithm::Success);
	const std::vector<std::string> entries = Compression::zip::ZipArchive(Path(path("out.zip")), Compression::zip::ExistingArchivePolicy::Open).entryNames();
	for (const char* name : {"metadata.json", "C/metadata.json", "C/Kestrion.Liver.stl", "C/Kestrion.Segmentation.nii", "A/Kestrion.Spine.Vertebra.Body.stl",
			 "A/Kestrion.Spine.Vertebra.stl", "A/Kestrion.Frames.nii", "B/metadata.json"})
		EXPECT_NE(std::find(entries.begin(), entries.end(), name), entries.end()) << name;

	const std::unique_ptr<AnatomicalStructureCollection> fromZip = importFrom(path("out.zip"));
	ASSERT_TRUE(fromZip);
	expectSameCollection(*collection, *fromZip, false);
	EXPECT_TRUE(fromZip->anatomicalStructure(0).keypoints().empty()) << "the layout carries meshes and images only";
	EXPECT_EQ(fromZip->anatomicalStructure(0).images().at("Kestrion.Segmentation").value()->modality(), Data::CTModality);

	// The same call writes the native file: the extension of the location alone chooses the
	// format.
	ASSERT_EQ(exportTo(*collection, path("out.kvx")), Algorithm::Success);
	const std::unique_ptr<AnatomicalStructureCollection> fromKvx = importFrom(path("out.kvx"));
	ASSERT_TRUE(fromKvx);
	expectSameCollection(*collection, *fromKvx, true);
	EXPECT_TRUE(fs::is_empty(tmp())) << ::testing::PrintToString(listing(tmp()));
}

TEST_F(ASCExchange, EmptyCollectionAndDisabledContent)
{
	GenericASC empty;
	empty.setName("nothing");
	ASSERT_EQ(exportTo(empty, path("empty.zip")), Algorithm::Success);
	const auto back = importFrom(path("empty.zip"));
	ASSERT_TRUE(back);
	EXPECT_EQ(back->numAnatomicalStructures(), 0);
	EXPECT_EQ(back->name(), "nothing");

	const std::unique_ptr<GenericASC> collection = exchangeCollection();
	ASSERT_EQ(exportTo(*collection, path("bare.zip"), false, false), Algorithm::Success);
	Compression::zip::ZipArchive zip(Path(path("bare.zip")), Compression::zip::ExistingArchivePolicy::Open);
	// Folder entries end in a slash. Apart from those, only records may be in the archive when
	// meshes and images are both switched off.
	for (const std::string& name : zip.entryNames())
		EXPECT_TRUE(name.back() == '/' || Path(name).filename() == "metadata.json") << name;
	const std::unique_ptr<Properties> record = PropertiesIO::loadFromString(zip.extractSingle(Path("A/metadata.json"))->toString());
	ASSERT_TRUE(record);
	std::string name;
	// Slashes separate the levels of the path; the dots belong to the mesh key.
	EXPECT_TRUE(record->param("Meshes/Kestrion.Spine.Vertebra/name", name));
	EXPECT_EQ(name, "vertebra mesh") << "blocks are written for files that are not";
	// Imports with meshes and images switched on. The records still describe them, but without
	// files the stores have to stay empty and the import has to succeed.
	const auto bare = importFrom(path("bare.zip"));
	ASSERT_TRUE(bare);
	EXPECT_TRUE(bare->anatomicalStructure(1).meshes().empty());
	EXPECT_TRUE(bare->anatomicalStructure(1).images().empty());
}

TEST_F(ASCExchange, FolderOrderRepeatedNamesAndMismatchedIdentifiers)
{
	// The order lists C, A, C and Missing while the folders are A, B and C. The second C is
	// dropped and counted, Missing has no folder and is passed over, and B, which is not listed,
	// comes last. The result is C, A, B.
	const std::string ordered = archive("ordered.zip", {zipEntry("metadata.json", rootRecord("[\"C\", \"A\", \"C\", \"Missing\"]")),
														   zipEntry("A/metadata.json", structureRecord("A")), zipEntry("B/metadata.json", structureRecord("B")),
														   zipEntry("C/metadata.json", structureRecord("C"))});
	Log::ScopedCapture log;
	const auto collection = importFrom(ordered);
	ASSERT_TRUE(collection);
	std::vector<std::string> identifiers;
	for (const AnatomicalStructure* s : collection->anatomicalStructures())
		identifiers.push_back(s->identifier());
	EXPECT_EQ(identifiers, (std::vector<std::string>{"C", "A", "B"}));
	// The whole list is compared, so this also shows that the name without a folder raises no
	// warning of its own.
	EXPECT_EQ(errors(log, Log::Warning), std::vector<std::string>{"Skipping 1 repeated structure folder name in asOrder"});
	EXPECT_EQ(collection->name(), "hand made");

	// A folder whose structure has another identifier has nowhere to put its files.
	const std::string renamed = archive("renamed.zip", {zipEntry("metadata.json", rootRecord()), zipEntry("Folder/metadata.json", structureRecord("Other"))});
	// The folder holds no mesh file, yet the import fails in the mesh step: the structure is
	// looked up by the folder's name before any file matters.
	log.clear();
	EXPECT_FALSE(importFrom(renamed));
	EXPECT_EQ(errors(log), std::vector<std::string>{"Issue reading mesh. No AS with identifier: Folder"});
	log.clear();
	// With meshes switched off the same lookup fails in the image step. With both switched off
	// nothing has to be placed, and the next import succeeds.
	EXPECT_FALSE(importFrom(renamed, false, true));
	EXPECT_EQ(errors(log), std::vector<std::string>{"Issue reading image. No AS with identifier: Folder"});
	EXPECT_TRUE(importFrom(renamed, false, false));
}

TEST_F(ASCExchange, HostileArchivesAreRefusedWithoutWritingOutsideTheTemporaryFolder)
{
	// A metadata file outside the archive that a traversal through "asOrder" would reach.
	fs::create_directories(path("outside"));
	// The stream is a temporary, so the file is flushed and closed at the end of this statement,
	// before any import could reach for it.
	std::ofstream(path("outside/metadata.json")) << structureRecord("outside");
	NiftiFile::write(*smallImage(), path("big.nii"));
	std::string hugeImage = readFileBytes(path("big.nii"));
	const short dims[3] = {3000, 3000, 3000};
	// In a NIfTI-1 header the sizes along x, y and z are 16-bit numbers at offsets 42, 44 and 46.
	// The patched header claims 3000 × 3000 × 3000, or 27 billion voxels, while the file still
	// holds the pixels of the small image.
	std::memcpy(hugeImage.data() + 42, dims, sizeof dims);

	std::vector<HostileArchive> corpus = hostileArchives();
	const std::string root = rootRecord("[\"S\"]");
	// Puts the root record that lists S in front of the given entries. The list is taken by value
	// because the lambda changes it.
	const auto layout = [&](std::vector<ZipEntrySpec> more) {
		more.insert(more.begin(), zipEntry("metadata.json", root));
		return zipBytes(more);
	};
	// Each reason is a part of the expected message, cut off where a path would follow. The
	// version is compared as text: "1" and "1.00" equal 1.0 as numbers and are refused all the
	// same. The cases built with layout() have a sound root record, so the import gets as far as
	// folder S before it fails.
	const std::vector<HostileArchive> metadata = {
		{"root not JSON", zipBytes({zipEntry("metadata.json", "{not json")}), "Issue reading global metadata: "},
		{"no root record", zipBytes({zipEntry("S/metadata.json", structureRecord("S"))}), "Failed to import: the archive has no metadata.json"},
		{"other version", zipBytes({zipEntry("metadata.json", rootRecord("[]", "1"))}), "the layout version \"1\"; only version 1.0 is read"},
		{"longer version", zipBytes({zipEntry("metadata.json", rootRecord("[]", "1.00"))}), "the layout version \"1.00\"; only version 1.0 is read"},
		{"root of a structure type", zipBytes({zipEntry("metadata.json", rootRecord("[]", "1.0", "kestrion.GenericAnatomicalStructure"))}),
			"Failed to import: the serializationID \"kestrion.GenericAnatomicalStructure\" names no collection type"},
		{"unknown root type", zipBytes({zipEntry("metadata.json", rootRecord("[]", "1.0", "kestrion.Nothing"))}),
			"Failed to import: the serializationID \"kestrion.Nothing\" names no collection type"},
		{"root without type", zipBytes({zipEntry("metadata.json", "{\"version\": \"1.0\", \"a\": [\"ab\", \"x\"]}")}),
			"Failed to import: the record has no serializationID"},
		{"asOrder traversal", zipBytes({zipEntry("metadata.json", rootRecord("[\"../../outside\"]"))}), "unusable folder name \"../../outside\""},
		{"asOrder absolute", zipBytes({zipEntry("metadata.json", rootRecord("[\"" + path("outside") + "\"]"))}), "unusable folder name"},
		{"structure without record", layout({zipEntry("S/", "")}), "No metadata in: "},
		{"record without matrix", layout({zipEntry("S/metadata.json", "{\"serializationID\": \"kestrion.GenericAnatomicalStructure\"}")}),
			"Issue reading metadata: "},
		{"matrix with NaN", layout({zipEntry("S/metadata.json", structureRecord("S", "\"nan 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\""))}),
			"Issue reading metadata: "},
		{"record not JSON", layout({zipEntry("S/metadata.json", "[[[")}), "Issue reading metadata: "},
		{"damaged mesh", layout({zipEntry("S/metadata.json", structureRecord("S")), zipEntry("S/Kestrion.Liver.stl", "solid x\nfacet")}),
			"Issue reading mesh: "},
		{"image bomb", layout({zipEntry("S/metadata.json", structureRecord("S")), zipEntry("S/Kestrion.Liver.nii", hugeImage)}),
			"Issue reading image: "},
	};
	corpus.insert(corpus.end(), metadata.begin(), metadata.end());
	// Damaged entries the layout reads; the same damage elsewhere is never read at all.
	// A sound mesh file within the size the entry declares, and more behind it.
	ASSERT_TRUE(StlFile::write(*triangleMesh(0), path("one.stl")));
	const std::string oneTriangle = readFileBytes(path("one.stl"));
	fs::remove(path("one.stl"));
	ZipEntrySpec lyingMesh = zipEntry("S/Kestrion.Liver.stl", oneTriangle + std::string(5000, '\0'), true);
	// A reader that stopped at the declared size would see a complete mesh and accept it. The 5000
	// bytes behind it have to be noticed.
	lyingMesh.declaredSize = static_cast<std::uint32_t>(oneTriangle.size());
	ZipEntrySpec damagedRecord = zipEntry("S/metadata.json", structureRecord("S"));
	// The record itself is well formed, so nothing but the checksum gives a ground to refuse it.
	damagedRecord.crc = 0x12345678u;
	corpus.push_back({"lying mesh size", layout({zipEntry("S/metadata.json", structureRecord("S")), lyingMesh}), "beyond its declared size"});
	corpus.push_back({"damaged record", layout({damagedRecord}), "damaged"});
	// Labels from the shared corpus whose stated reason does not apply here. These archives must
	// still be refused with an error; just the wording goes unchecked.
	const std::set<std::string> unread = {"lying size", "wrong checksum", "file under a file"};
	// The cases added above number 17, 15 in the table and the two after it, so this fails if the
	// shared corpus shrinks below three archives or comes back empty.
	ASSERT_GE(corpus.size(), 20u);

	// Taken once all helper files are in place and before the first hostile archive is written.
	// Each round removes its archive again before it compares, so any other difference is
	// something the import created, removed or renamed.
	const std::vector<std::string> before = listing(m_sandbox.path().stdPath());
	for (const HostileArchive& hostile : corpus)
	{
		SCOPED_TRACE(hostile.label);
		writeBytes(path("hostile.zip"), hostile.bytes);
		Log::ScopedCapture log;
		EXPECT_FALSE(importFrom(path("hostile.zip")));
		EXPECT_FALSE(log.texts(Log::Error).empty());
		if (!hostile.reason.empty() && !unread.count(hostile.label))
		{
			EXPECT_TRUE(anyContains(log.texts(Log::Error), hostile.reason)) << ::testing::PrintToString(log.texts());
		}
		EXPECT_TRUE(fs::is_empty(tmp())) << ::testing::PrintToString(listing(tmp()));
		fs::remove(path("hostile.zip"));
		EXPECT_EQ(listing(m_sandbox.path().stdPath()), before);
	}
	EXPECT_FALSE(fs::exists(absoluteVictim()));
}

TEST_F(ASCExchange, ExportRefusesWhatTheImportCouldNotReadAndKeepsTheTarget)
{
	std::ofstream(path("keep.zip")) << "former archive";
	struct Case
	{
		std::string label;
		std::function<void(GenericASC&)> build;
		std::string error;
	};
	// Makes a structure with a sound mesh, so the fault that a case adds is the one thing the
	// export can object to.
	const auto structure = [] {
		auto s = std::make_unique<GenericAnatomicalStructure>();
		s->meshes()["Kestrion.Liver"].set(triangleMesh(0));
		return s;
	};
	const std::vector<Case> cases = {
		{"slash", [&](GenericASC& c) { c.addAnatomicalStructure("a/b", structure()); }, "Failed to export: the structure identifier \"a/b\" cannot be a folder name"},
		{"parent", [&](GenericASC& c) { c.addAnatomicalStructure("..", structure()); }, "Failed to export: the structure identifier \"..\" cannot be a folder name"},
		{"empty", [&](GenericASC& c) { c.addAnatomicalStructure("", structure()); }, "Failed to export: the structure identifier \"\" cannot be a folder name"},
		{"metadata", [&](GenericASC& c) { c.addAnatomicalStructure("metadata.json", structure()); },
			"Failed to export: the structure identifier \"metadata.json\" cannot be a folder name"},
		{"shared", [&](GenericASC& c) { c.addAnatomicalStructure("L1", structure()), c.addAnatomicalStructure("L1", structure()); },
			"Failed to export: several structures have the identifier \"L1\""},
		{"mesh key",
			[&](GenericASC& c) {
				auto s = structure();
				s->meshes()["../../evil"].set(triangleMesh(1));
				c.addAnatomicalStructure("L1", std::move(s));
			},
			"Failed to export: the mesh key \"../../evil\" of structure \"L1\" cannot be a file name"},
		{"image key",
			[&](GenericASC& c) {
				auto s = structure();
				// A colon is an ordinary character in a Linux file name, yet the key is refused,
				// so the check does not follow the rules of the file system it runs on.
				s->images()["a:b"].set(smallImage());
				c.addAnatomicalStructure("L1", std::move(s));
			},
			"Failed to export: the image key \"a:b\" of structure \"L1\" cannot be a file name"},
		// Binary STL holds single precision: a larger coordinate would not come back.
		{"coordinate beyond float",
			[&](GenericASC& c) {
				auto s = structure();
				// The largest float is about 3.4e38, so 1e39 has no finite value in single
				// precision.
				s->meshes()["Kestrion.Liver"].value()->setVertex(0, Eigen::Vector3d(1e39, 0, 0));
				c.addAnatomicalStructure("L1", std::move(s));
			},
			"Failed to export: the mesh \"Kestrion.Liver\" of structure \"L1\" cannot be written as a .stl file"},
		// The import refuses a placement that cannot be inverted.
		{"singular structure matrix",
			[&](GenericASC& c) {
				auto s = structure();
				s->setMatrixToWorld(Eigen::Matrix4d::Zero(), false);
				c.addAnatomicalStructure("L1", std::move(s));
			},
			"Failed to export: the structure \"L1\" cannot be placed: its matrix is singular or not affine"},
		{"singular collection matrix",
			[&](GenericASC& c) {
				c.addAnatomicalStructure("L1", structure());
				c.setMatrixToWorld(Eigen::Matrix4d::Zero(), false);
			},
			"Failed to export: the collection cannot be placed: its matrix is singular or not affine"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.label);
		GenericASC collection;
		c.build(collection);
		Log::ScopedCapture log;
		EXPECT_EQ(exportTo(collection, path("keep.zip")), Algorithm::Failed);
		// Compares the complete list: one fault has to give one error, with no follow-up messages.
		EXPECT_EQ(errors(log), std::vector<std::string>{c.error});
		// The export has to fail without touching the file at its target, which is no zip archive
		// at all and would not survive being opened for writing.
		EXPECT_EQ(readFileBytes(path("keep.zip")), "former archive");
	}
	EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(ASCExchange, EntriesWithoutObjectAreSkippedAndRunsDoNotAccumulate)
{
	const std::unique_ptr<GenericASC> collection = exchangeCollection();
	// Access by key alone creates the entry without an object. The export has to step over it with
	// a warning instead of reading through a null value.
	collection->anatomicalStructure(2).meshes()["Kestrion.Never.Set"];
	// The collection's own meshes and image sets have no folder to go to.
	collection->meshes()["Kestrion.Outline"].set(triangleMesh(0));
	collection->meshes()["Kestrion.Skin"].set(triangleMesh(1));
	collection->images()["Kestrion.Scan"].set(smallImage());
	// One algorithm runs twice here, unlike in exportTo(), so lists kept from the first run would
	// show up in the second.
	ASCIoAlgorithm algorithm(*collection);
	algorithm.setLocation(path("twice.zip"));
	Log::ScopedCapture log;
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	// What the layout leaves behind is said once, with the counts.
	EXPECT_EQ(errors(log, Log::Warning), (std::vector<std::string>{"Skipping mesh without object: \"Kestrion.Never.Set\" of structure \"B\"",
											 "Skipping 2 keypoints, 1 plane, 1 spline, 1 point cloud, 1 graph and 1 deformation: the zip layout carries only "
											 "meshes and image sets",
											 "Skipping 2 meshes and 1 image set of the collection itself: the zip layout carries those of its structures only"}));
	const auto names = [&] { return Compression::zip::ZipArchive(Path(path("twice.zip")), Compression::zip::ExistingArchivePolicy::Open).entryNames(); };
	const std::vector<std::string> first = names();
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	// A second run that added to the existing archive, or to a list left from the first, would
	// give more names than before.
	EXPECT_EQ(names(), first);
	EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(ASCExchange, AnExportSaysWhenItLeavesTheStructuresOfANestedCollectionBehind)
{
	// A collection held as a structure gets a folder for its own meshes and image sets; the
	// structures it holds have none.
	const std::unique_ptr<GenericASC> collection = exchangeCollection();
	// Builds Abdomen, which holds Liver and Deeper, with Spleen inside Deeper. Abdomen itself gets
	// a folder. The three below it do not, at whatever depth they lie, which gives the 3 in the
	// expected warning.
	auto nested = std::make_unique<GenericASC>(false);
	nested->addAnatomicalStructure("Kestrion.Liver", std::make_unique<GenericAnatomicalStructure>());
	auto deeper = std::make_unique<GenericASC>(false);
	deeper->addAnatomicalStructure("Kestrion.Spleen", std::make_unique<GenericAnatomicalStructure>());
	nested->addAnatomicalStructure("Kestrion.Deeper", std::move(deeper));
	collection->addAnatomicalStructure("Kestrion.Abdomen", std::move(nested));
	Log::ScopedCapture log;
	ASSERT_EQ(exportTo(*collection, path("nested.zip")), Algorithm::Success);
	EXPECT_TRUE(anyContains(errors(log, Log::Warning),
		"Skipping 3 structures held by collections among the structures: the zip layout carries those of the collection itself only"))
		<< ::testing::PrintToString(errors(log, Log::Warning));
}

TEST_F(ASCExchange, LocationsAreCheckedAndNamedInErrors)
{
	const std::unique_ptr<GenericASC> collection = exchangeCollection();
	// Letter case of the extension does not matter, in either direction.
	ASSERT_EQ(exportTo(*collection, path("UPPER.ZIP")), Algorithm::Success);
	EXPECT_TRUE(importFrom(path("UPPER.ZIP")));
	ASCIoAlgorithm reader;
	EXPECT_TRUE(reader.canRead(Path(path("UPPER.ZIP"))));
	EXPECT_FALSE(reader.canRead(Path(path("UPPER.kvx"))));

	// A folder whose name has the right extension, so the check has to look at what the path leads
	// to and not just at its ending.
	fs::create_directories(path("folder.zip"));
	std::ofstream(path("notes.txt")) << "text";
	Log::ScopedCapture log;
	EXPECT_FALSE(importFrom(path("folder.zip")));
	EXPECT_FALSE(importFrom(path("absent.zip")));
	EXPECT_FALSE(importFrom(path("notes.txt")));
	EXPECT_EQ(exportTo(*collection, path("folder.zip")), Algorithm::Failed);
	EXPECT_EQ(exportTo(*collection, path("out.txt")), Algorithm::Failed);
	// The five failing calls give one error each, in the order they were made. notes.txt exists
	// and is still refused for its extension.
	EXPECT_EQ(errors(log), (std::vector<std::string>{"Failed to read ASC file: " + path("folder.zip") + " is a folder or not a regular file",
							   "Failed to read ASC file: " + path("absent.zip") + " does not exist", "Cannot read unsupported file format: \"txt\"",
							   "Failed to write ASC file: " + path("folder.zip") + " is a folder or not a regular file",
							   "Cannot write unsupported file format: \"txt\""}));

	// Archives that are not in the layout, or of another version, are not claimed.
	writeBytes(path("other.zip"), zipBytes({zipEntry("readme.txt", "hello")}));
	writeBytes(path("newer.zip"), zipBytes({zipEntry("metadata.json", rootRecord("[]", "2.0"))}));
	EXPECT_FALSE(reader.canRead(Path(path("other.zip"))));
	EXPECT_FALSE(reader.canRead(Path(path("newer.zip"))));
}

using ASCExchangeDeathTest = ASCExchange;

TEST_F(ASCExchangeDeathTest, TheProbeOfAnArchiveCostsNoMoreThanItsRecordMayTake)
{
	if (!memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// Root records that inflate far beyond what they hold on the disk: each probe is refused, with
	// the reason, within ten times the archive's size plus 300 MB.
	const std::string head = "{\"version\": \"1.0\", \"serializationID\": \"kestrion.GenericASC\", \"name\": ";
	struct Case
	{
		std::string label;
		ZipEntrySpec record;
		std::string reason;
	};
	// The numbers in the reasons follow from the record. head is 69 bytes long, so the text of the
	// name starts at offset 69. With its quote, 1 GiB of fill and the two closing characters, the
	// first record holds 1073741824 + 72 = 1073741896 bytes. After a name of three characters the
	// blanks start at offset 72. The 128 MiB records stay below the 256 MiB allowed for an entry,
	// so they have to be refused while they are parsed.
	const std::vector<Case> cases = {
		{"1 GiB of name", bombEntry("metadata.json", head + "\"", "A", std::uint64_t(1) << 30, "\"}"),
			"entry \"metadata.json\" holds 1073741896 bytes uncompressed, more than the 268435456 allowed"},
		{"128 MiB of name", bombEntry("metadata.json", head + "\"", "A", std::uint64_t(128) << 20, "\"}"),
			"the text at offset 69 is longer than the 16777216 bytes allowed"},
		{"128 MiB of blanks", bombEntry("metadata.json", head + "\"x\"", " ", std::uint64_t(128) << 20, "}"),
			"bytes from offset 72 hold no text or number, more than the 16777216 allowed"},
		{"128 MiB of numbers", bombEntry("metadata.json", head + "\"x\", \"asOrder\": [", "0,", std::uint64_t(64) << 20, "0]}"),
			"building it would take more than"},
		{"125 MiB of short strings", bombEntry("metadata.json", head + "\"x\", \"asOrder\": [", "\"ab\",", std::uint64_t(25) << 20, "\"ab\"]}"),
			"building it would take more than"},
		// Each text within the cap of one, together more than their few compressed bytes allow.
		{"225 MiB of long strings",
			bombEntry("metadata.json", head + "\"x\", \"asOrder\": [", "\"" + std::string(std::size_t(15) << 20, 'A') + "\",", 15, "\"x\"]}"),
			"bytes, more than a text stored in"},
		{"another layout version", zipEntry("metadata.json", rootRecord("[]", "2.0")),
			"the archive " + path("probed.zip") + " has the layout version \"2.0\"; only version 1.0 is read"},
	};
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	// Each probe runs in a child process, so the cap on the address space ends with it. In the
	// threadsafe style the child starts the test program again and runs this test up to its own
	// EXPECT_EXIT, building its own sandbox and archive on the way.
	for (const Case& c : cases)
	{
		// The cap in the child is ten times this size plus 314572800 bytes. The fill of these
		// records compresses to very little, so a gigabyte of inflated text does not fit.
		const std::string bytes = zipBytes({c.record});
		writeBytes(path("probed.zip"), bytes);
		EXPECT_EXIT(
			{
				capAddressSpace(10 * bytes.size() + (std::uint64_t(300) << 20));
				Log::ScopedCapture capture;
				const bool refused = !ASCIoAlgorithm().canRead(Path(path("probed.zip")));
				const std::vector<std::string> errors = capture.texts(Log::Error);
				if (refused && errors.size() == 1 && errors[0].find(c.reason) != std::string::npos)
					std::_Exit(0);
				std::fprintf(stderr, "%s\n", ::testing::PrintToString(errors).c_str());
				std::_Exit(1);
			},
			::testing::ExitedWithCode(0), "")
			<< c.label;
	}
}

TEST_F(ASCExchangeDeathTest, AnImportRefusesAnOversizedRecordBeforeWritingIt)
{
	// Records that inflate to 300 MiB, more than any JSON record may hold. The import (no probe
	// first) refuses each for its size while the process may write no file beyond 16 MiB: the
	// record is never extracted to be refused afterwards.
	const std::uint64_t fill = std::uint64_t(300) << 20;
	struct Case
	{
		std::string label;
		std::vector<ZipEntrySpec> entries;
	};
	// In both cases the oversized record is the last entry, which the loop relies on. The
	// structure case needs a sound root record in front, or the import would fail before it looked
	// at S.
	const std::vector<Case> cases = {
		{"root record", {bombEntry("metadata.json", "{\"version\": \"1.0\", \"name\": \"", "A", fill, "\"}")}},
		{"structure record",
			{zipEntry("metadata.json", rootRecord("[\"S\"]")), bombEntry("S/metadata.json", "{\"name\": \"", "A", fill, "\"}")}},
	};
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	for (const Case& c : cases)
	{
		const ZipEntrySpec& oversized = c.entries.back();
		// The message must name the size the entry declares. For the root record that is 28 bytes
		// before the fill, 314572800 of fill and 2 after it, 314572830 in all.
		const std::string reason = fmt::format("entry \"{}\" holds {} bytes uncompressed, more than the {} allowed", oversized.name,
			*oversized.declaredSize, PropertiesIO::maxFileBytes);
		// The archive has to be written before the child limits its file sizes.
		writeBytes(path("oversized.zip"), zipBytes(c.entries));
		// With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the
		// process. An import that extracted the record first would then report some other reason,
		// and the child would print it and exit with 1.
		EXPECT_EXIT(
			{
				::signal(SIGXFSZ, SIG_IGN);
				rlimit cap = {};
				cap.rlim_cur = cap.rlim_max = rlim_t(16) << 20;
				::setrlimit(RLIMIT_FSIZE, &cap);
				Log::ScopedCapture capture;
				const bool refused = !importFrom(path("oversized.zip"));
				const std::vector<std::string> errors = capture.texts(Log::Error);
				if (refused && anyContains(errors, reason) && fs::is_empty(tmp()))
					std::_Exit(0);
				std::fprintf(stderr, "%s\n", ::testing::PrintToString(errors).c_str());
				std::_Exit(1);
			},
			::testing::ExitedWithCode(0), "")
			<< c.label;
	}
}

TEST_F(ASCExchangeDeathTest, AnImportWritesNothingToTheDisk)
{
	// Entries are read where they lie: with no file writable at all (a run killed half way then
	// leaves nothing behind either), the whole collection comes in.
	const std::unique_ptr<GenericASC> collection = exchangeCollection();
	// Exported before the limit is set; within the child no file can grow by a single byte.
	ASSERT_EQ(exportTo(*collection, path("whole.zip")), Algorithm::Success);
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	EXPECT_EXIT(
		{
			::signal(SIGXFSZ, SIG_IGN);
			rlimit cap = {};
			::setrlimit(RLIMIT_FSIZE, &cap);
			const std::unique_ptr<AnatomicalStructureCollection> back = importFrom(path("whole.zip"));
			std::_Exit(back && back->numAnatomicalStructures() == collection->numAnatomicalStructures() && fs::is_empty(tmp()) ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
	// The child can report no more than an exit code and checks just the number of structures and
	// the empty temporary folder. The content is compared here, after a second import without the
	// limit.
	const std::unique_ptr<AnatomicalStructureCollection> back = importFrom(path("whole.zip"));
	ASSERT_TRUE(back);
	expectSameCollection(*collection, *back, false);
}

/// A binary STL header declaring `count` triangles, and one triangle record.
std::pair<std::string, std::string> binaryStlParts(std::uint32_t count)
{
	// A binary STL starts with 80 bytes of free text. Blanks keep it from starting with "solid",
	// the word that opens a text STL.
	std::string header(80, ' ');
	// Copies the count as it lies in memory. STL wants it little-endian, so this relies on a
	// little-endian machine.
	header.append(reinterpret_cast<const char*>(&count), 4);
	// The normal (0, 0, 1) comes first, then the corners (0, 0, 0), (1, 0, 0) and (0, 1, 0).
	// Twelve floats take 48 bytes, and the two attribute bytes added below make the 50 of one
	// record.
	const float corners[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
	std::string record(reinterpret_cast<const char*>(corners), sizeof corners);
	record += std::string(2, '\0');
	return {header, record};
}

TEST_F(ASCExchangeDeathTest, MeshEntriesOfRepeatedTrianglesCostWhatTheyHold)
{
	if (!memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// Half a gigabyte of one triangle, binary and as text, each a few hundred kilobytes in the
	// archive: the mesh keeps the one triangle, within ten times the archive plus 300 MB.
	const std::uint32_t triangles = (std::uint32_t(512) << 20) / 50;
	// 512 MiB divided by the 50 bytes of a record gives 10737418 triangles, of which all but one
	// repeat the first. The header has to declare this same number, because the reader takes the
	// length of a binary file from it.
	const auto [header, record] = binaryStlParts(triangles);
	const std::string facet = "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\nendfacet\n";
	// A facet takes 94 characters, so 5711392 of them fit into 512 MiB and 5711391 are repeats.
	const std::uint64_t facets = (std::uint64_t(512) << 20) / facet.size();
	struct Case
	{
		std::string label;
		ZipEntrySpec mesh;
		std::uint64_t repeated;
	};
	const std::vector<Case> cases = {
		{"binary", bombEntry("S/Kestrion.Liver.stl", header, record, triangles, ""), triangles - 1},
		{"text", bombEntry("S/Kestrion.Liver.stl", "solid liver\n", facet, facets, "endsolid liver\n"), facets - 1},
	};
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	for (const Case& c : cases)
	{
		const std::string bytes = zipBytes({zipEntry("metadata.json", rootRecord("[\"S\"]")), zipEntry("S/metadata.json", structureRecord("S")), c.mesh});
		writeBytes(path("repeated.zip"), bytes);
		// The child compares this with its complete list of warnings, so the repeats have to be
		// counted and reported once, not one by one.
		const std::string warning = fmt::format("Skipping {} repeated triangles in {}:S/Kestrion.Liver.stl", c.repeated, path("repeated.zip"));
		// The inflated entry alone is larger than the address space the child may use, so the
		// import has to read it piece by piece and drop repeated triangles as they come.
		EXPECT_EXIT(
			{
				capAddressSpace(10 * bytes.size() + (std::uint64_t(300) << 20));
				Log::ScopedCapture capture;
				const std::unique_ptr<AnatomicalStructureCollection> back = importFrom(path("repeated.zip"));
				const Mesh* mesh = back ? back->anatomicalStructure(0).meshes().at("Kestrion.Liver").value().get() : nullptr;
				if (mesh && mesh->numberOfFaces() == 1 && capture.texts(Log::Warning) == std::vector<std::string>{warning})
					std::_Exit(0);
				std::fprintf(stderr, "%s\n", ::testing::PrintToString(capture.texts()).c_str());
				std::_Exit(1);
			},
			::testing::ExitedWithCode(0), "")
			<< c.label;
	}
}

TEST_F(ASCExchange, AnEntryHoldsNoMoreThanItsFileNeeds)
{
	// What an image's header says it holds bounds its entry: a megabyte of zeros behind the image
	// is refused without being inflated.
	NiftiFile::write(*smallImage(), path("small.nii"));
	const std::string image = readFileBytes(path("small.nii"));
	const std::string root = rootRecord("[\"S\"]");
	// Behind the image follow 1024 blocks of 1024 zeros, 1 MiB in all. The size the entry declares
	// is true; it is the image header that accounts for less.
	writeBytes(path("tail.zip"), zipBytes({zipEntry("metadata.json", root), zipEntry("S/metadata.json", structureRecord("S")),
									 bombEntry("S/Kestrion.Liver.nii", image, std::string(1024, '\0'), 1024, "")}));
	Log::ScopedCapture log;
	EXPECT_FALSE(importFrom(path("tail.zip")));
	const std::string entry = path("tail.zip") + ":S/Kestrion.Liver.nii";
	// The reader looked at most a header's length beyond the image.
	const std::uint64_t unread = (std::uint64_t(1) << 20) - (540 - image.size());
	// The reader fetches up to 540 bytes before it knows how long the image is, so part of the
	// tail may already be read. For an image of 400 bytes that part would be 140 bytes, leaving
	// 1048576 - 140 = 1048436 to report. The formula needs an image file of no more than 540
	// bytes.
	EXPECT_EQ(errors(log), (std::vector<std::string>{fmt::format("Failed to import {}: it holds {} bytes beyond what its content needs", entry, unread),
							   "Issue reading image: " + entry}));
	// The same image without the tail comes in, so the extra bytes were the ground for the
	// refusal.
	EXPECT_TRUE(importFrom(archive("sound.zip", {zipEntry("metadata.json", root), zipEntry("S/metadata.json", structureRecord("S")),
		zipEntry("S/Kestrion.Liver.nii", image)})));
}

TEST_F(ASCExchange, CreationModesAndDescription)
{
	GenericASC first, second;
	first.setName("Anatomical Structures");
	SharedImageSet images;
	Algorithm* created = nullptr;
	// A null pointer in place of the result asks whether the data fits, without making an
	// algorithm.
	EXPECT_TRUE(ASCIoAlgorithm::createCompatible(DataList(), nullptr));
	EXPECT_TRUE(ASCIoAlgorithm::createCompatible(DataList{&first}, nullptr));
	EXPECT_FALSE(ASCIoAlgorithm::createCompatible(DataList{&first, &second}, &created));
	EXPECT_FALSE(ASCIoAlgorithm::createCompatible(DataList{&first, &images}, &created));
	// The refused calls above must leave the pointer as it was, so a caller may test it for null.
	EXPECT_EQ(created, nullptr);

	ASSERT_TRUE(ASCIoAlgorithm::createCompatible(DataList{&first}, &created));
	// createCompatible() hands out a plain pointer that the caller has to delete, so it goes into
	// a unique_ptr at once.
	const std::unique_ptr<ASCIoAlgorithm> writer(static_cast<ASCIoAlgorithm*>(created));
	EXPECT_EQ(writer->ioMode(), IoAlgorithm::IoMode::Write);
	EXPECT_EQ(writer->suggestedSaveFileName(), "Anatomical Structures.kvx");
	EXPECT_EQ(writer->supportedFileExtensions(), (std::vector<std::string>{"zip", "kvx"}));
	Properties configuration;
	writer->configuration(&configuration);
	EXPECT_EQ(configuration.paramType("location"), 10u);
	EXPECT_EQ(configuration.paramAttributes("location"), (std::map<std::string, std::string>{{"type", "SaveFile"}}));
	EXPECT_EQ(writer->parameter("includeMeshes")->label(), "Meshes");
	EXPECT_EQ(writer->parameter("includeImages")->attribute("useroption"), "rw");

	ASSERT_TRUE(ASCIoAlgorithm::createCompatible(DataList(), &created));
	const std::unique_ptr<ASCIoAlgorithm> reader(static_cast<ASCIoAlgorithm*>(created));
	EXPECT_EQ(reader->ioMode(), IoAlgorithm::IoMode::Read);
	EXPECT_EQ(reader->suggestedSaveFileName(), "");
	// Fills the same Properties object the writer used. The attributes of the location have to be
	// replaced, so that SaveFile does not remain beside OpenFile.
	reader->configuration(&configuration);
	EXPECT_EQ(configuration.paramAttributes("location"), (std::map<std::string, std::string>{{"type", "OpenFile"}}));
}

TEST_F(ASCExchange, CancelledRunsFailAndLeaveNothing)
{
	const std::unique_ptr<GenericASC> collection = exchangeCollection();
	// Covers a cancel at the first report and at later ones, when part of the work is already
	// done. Each step uses a new algorithm, so no run inherits the cancelled state of another.
	for (const int step : {0, 1, 3})
	{
		SCOPED_TRACE(step);
		TestProgress progress(step, "Exporting ASC...");
		ASCIoAlgorithm writer(*collection);
		writer.setProgress(&progress);
		writer.setLocation(path("cancelled.zip"));
		writer.compute();
		EXPECT_EQ(writer.status(), Algorithm::Failed);
		EXPECT_FALSE(fs::exists(path("cancelled.zip")));
	}
	ASSERT_EQ(exportTo(*collection, path("whole.zip")), Algorithm::Success);
	for (const int step : {0, 1, 4})
	{
		SCOPED_TRACE(step);
		TestProgress progress(step, "Importing ASC...");
		ASCIoAlgorithm reader;
		reader.setProgress(&progress);
		reader.setLocation(path("whole.zip"));
		reader.compute();
		EXPECT_EQ(reader.status(), Algorithm::Failed);
		EXPECT_TRUE(reader.takeOutput().empty());
	}
	// Checked once for all six cancelled runs and the complete export between them.
	EXPECT_TRUE(fs::is_empty(tmp()));
}

// A cancel is the user's choice, not a failure: an export or import of a native data file,
// cancelled at the first report or within the collection's nested file, fails with no error line,
// leaves the file that was there as it was with nothing beside it, and hands out no collection.
TEST_F(ASCExchange, ACancelledNativeFileRunLogsNoErrorAndLeavesTheFile)
{
	const std::unique_ptr<GenericASC> collection = exchangeCollection();
	GenericASC empty;
	// The file to keep holds an empty collection while the cancelled runs try to save a full one,
	// so even a completed overwrite would change its bytes.
	ASSERT_EQ(exportTo(empty, path("kept.kvx")), Algorithm::Success);
	ASSERT_EQ(exportTo(*collection, path("whole.kvx")), Algorithm::Success);
	const std::string kept = readFileBytes(path("kept.kvx"));
	const std::vector<std::string> before = listing(m_sandbox.path().stdPath());
	for (const int step : {0, 2})
	{
		SCOPED_TRACE(step);
		Log::ScopedCapture log;
		TestProgress progress(step);
		ASCIoAlgorithm writer(*collection);
		writer.setProgress(&progress);
		writer.setLocation(path("kept.kvx"));
		writer.compute();
		// Makes sure that the cancel took place. If the run ended before this step was reported,
		// the checks below would say nothing about cancelling.
		EXPECT_TRUE(progress.canceled());
		EXPECT_EQ(writer.status(), Algorithm::Failed);
		// Looks at the errors of every category, not just the algorithm's own, since a native file
		// is written by other code that could log as well.
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{});
		EXPECT_EQ(readFileBytes(path("kept.kvx")), kept);
		EXPECT_EQ(listing(m_sandbox.path().stdPath()), before);
	}
	for (const int step : {0, 500})
	{
		SCOPED_TRACE(step);
		Log::ScopedCapture log;
		TestProgress progress(step);
		ASCIoAlgorithm reader;
		reader.setProgress(&progress);
		reader.setLocation(path("whole.kvx"));
		reader.compute();
		EXPECT_TRUE(progress.canceled());
		EXPECT_EQ(reader.status(), Algorithm::Failed);
		EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{});
		EXPECT_TRUE(reader.takeOutput().empty());
	}
}

TEST_F(ASCExchange, AnExportWhoseCollectionWasDeletedFailsAndWritesNothing)
{
	for (const char* name : {"gone.zip", "gone.kvx"})
	{
		SCOPED_TRACE(name);
		std::unique_ptr<GenericASC> collection = exchangeCollection();
		ASCIoAlgorithm writer(*collection);
		writer.setLocation(path(name));
		// The writer was built from a reference to this collection, so compute() has to find out
		// that it is gone before it reads from it.
		collection.reset();
		Log::ScopedCapture log;
		writer.compute();
		EXPECT_EQ(writer.status(), Algorithm::Failed);
		EXPECT_FALSE(fs::exists(path(name)));
		EXPECT_EQ(errors(log), std::vector<std::string>{"Failed to write ASC file: the collection to export was deleted"});
	}
}

TEST_F(ASCExchange, AnExportWhoseDataIsDeletedWhileItRunsFailsAndLeavesTheTarget)
{
	// A host that handles events while the export reports progress may delete the collection, or
	// one of the objects still to write, at any step (of a native file: within its nested file).
	struct Case
	{
		const char* file;
		const char* task;
		bool wholeCollection;
	};
	// The task names choose how deep in the export the host steps in: in the export itself, or in
	// the writing of the mesh, image or native files.
	for (const Case& c : {Case{"kept.zip", "Exporting ASC...", true}, Case{"kept.zip", "Writing .stl files", true},
			 Case{"kept.zip", "Writing .nii files", true}, Case{"kept.zip", "Writing .stl files", false}, Case{"kept.kvx", "Saving data", true},
			 Case{"kept.kvx", "Saving data", false}})
	{
		SCOPED_TRACE(std::string(c.file) + " " + c.task + (c.wholeCollection ? " collection" : " mesh"));
		std::unique_ptr<GenericASC> collection = exchangeCollection();
		std::ofstream(path(c.file), std::ios::binary) << "former";
		// The callback holds the local pointer by reference and runs inside compute(), so the
		// collection disappears while the writer is in the middle of its work.
		HostAtStep host(c.task, 1, [&] {
			if (c.wholeCollection)
				collection.reset();
			else
				collection->anatomicalStructure(1).meshes()["Kestrion.Spine.Vertebra"].set(triangleMesh(3));
		});
		ASCIoAlgorithm writer(*collection);
		writer.setProgress(&host);
		writer.setLocation(path(c.file));
		Log::ScopedCapture log;
		writer.compute();
		EXPECT_EQ(writer.status(), Algorithm::Failed);
		EXPECT_EQ(readFileBytes(path(c.file)), "former");
		// The wording is checked for the zip export. For the native file the test asks for the
		// failure and the untouched target.
		if (std::string(c.file) == "kept.zip")
		{
			EXPECT_EQ(errors(log), std::vector<std::string>{"Failed to export: data to export was deleted while it was written"});
		}
	}
}

/// A structure type whose made structures keep no meshes or image sets in their stores: each is
/// taken out at its first change, as a type that keeps them elsewhere would.
class HandingOnStructure : public GenericAnatomicalStructure
{
public:
	// A name of its own, so that the import finds this type by the record and makes the structure
	// through construct().
	std::string serializationID() const override { return "test.HandingOn"; }
	// Connects the handlers in made structures only. One built directly, as the test does for the
	// export, keeps its meshes and images.
	std::unique_ptr<AnatomicalStructure> construct() const override
	{
		auto made = std::make_unique<HandingOnStructure>();
		// The handlers need a plain pointer, since ownership moves to the caller on return. They
		// sit in signals of the very object they point to.
		HandingOnStructure* self = made.get();
		// Takes the entry out while the change is still being announced, so it is gone by the time
		// the caller's set() returns. An import that went on using the entry afterwards would find
		// nothing there.
		self->meshes().signalEntryChanged.connect([self](const std::string& key, auto&&, auto&) { self->meshes().take(key); });
		self->images().signalEntryChanged.connect([self](const std::string& key, auto&&, auto&) { self->images().take(key); });
		return made;
	}
};

TEST_F(ASCExchange, AnImportLeavesAloneTheEntriesThatReceiversTakeOut)
{
	// The import can make a structure of this type only once it is registered, so this has to come
	// before importFrom().
	AnatomyPlugin::registerAnatomicalStructure<HandingOnStructure>();
	GenericASC collection;
	auto structure = std::make_unique<HandingOnStructure>();
	structure->meshes()["Kestrion.Liver"].set(triangleMesh(1));
	structure->images()["Kestrion.Frames"].set(twoFrames());
	collection.addAnatomicalStructure("H", std::move(structure));
	ASSERT_EQ(exportTo(collection, path("handing.zip")), Algorithm::Success);

	const std::unique_ptr<AnatomicalStructureCollection> back = importFrom(path("handing.zip"));
	ASSERT_TRUE(back);
	ASSERT_EQ(back->numAnatomicalStructures(), 1);
	EXPECT_TRUE(back->anatomicalStructure(0).meshes().empty());
	EXPECT_TRUE(back->anatomicalStructure(0).images().empty());
}

TEST_F(ASCExchange, NativeFilesMustHoldExactlyOneCollection)
{
	GenericASC collection;
	auto images = smallImage();
	// Written with the general file algorithm, because ASCIoAlgorithm accepts a single collection.
	// The list holds plain pointers, so the collection and the images have to outlive both runs.
	KestrionFileIoAlgorithm two(DataList{&collection, images.get()});
	two.setLocation(path("two.kvx"));
	two.compute();
	KestrionFileIoAlgorithm image(DataList{images.get()});
	image.setLocation(path("image.kvx"));
	image.compute();
	ASSERT_EQ(two.status() + image.status(), 0);

	Log::ScopedCapture log;
	EXPECT_FALSE(importFrom(path("two.kvx")));
	EXPECT_FALSE(importFrom(path("image.kvx")));
	// Two different faults: the first file holds a collection but one object too many, the second
	// holds the right number of objects but of the wrong type.
	EXPECT_EQ(errors(log), (std::vector<std::string>{"Failed to import: " + path("two.kvx") + " holds 2 data objects, not one collection",
							   "Failed to import: " + path("image.kvx") + " holds no collection"}));
}
}
}
