// Block plug-ins: bounded streams, nested files written in place, registration and unknown blocks.
#include "IoFixtures.h"

#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/KestrionFilePlugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace Kestrion
{
namespace
{
using namespace Testing;

/// A note with a text and child objects, stored in one of three ways.
class NoteData : public Data
{
public:
	enum Style
	{
		Text = 0,         ///< the text's bytes
		Nested = 1,       ///< exactly one nested file holding text and children
		PrefixedNested = 2  ///< one byte, then a nested file
	};
	// Announced from the most derived destructor, while the note's own members still exist.
	~NoteData() override { announceDeletion(); }
	Kind kind() const override { return UnknownKind; }

	std::string text;
	// Picks the layout that save writes. A load sets it again from the first byte of the block, so
	// a note that is loaded and saved keeps its layout.
	int style = Text;
	OwningDataList children;
	// Travels as custom properties beside the block's payload. Empty means that none are stored,
	// and the value "refused" makes the plug-in reject them on loading.
	std::string custom;
	/// Whatever the plug-in could still read after its block (must be nothing).
	std::string overrun;
	/// An error the plug-in logs while it saves, going on as if nothing were wrong.
	std::string errorWhileSaving;
};

// Stores notes in all three layouts and tells them apart on loading by the first byte: 'T' for
// plain text, 'N' for a prefixed nested file, anything else for a bare nested file. This relies on
// a Kestrion file starting with neither letter.
class NotePlugin : public KestrionFilePlugin
{
public:
	explicit NotePlugin(std::vector<std::uint32_t> ids = {5000, 5001})
		: KestrionFilePlugin(std::move(ids), 2)
	{
	}
	std::string name() const override { return "Note"; }
	// The ids are fixed here whatever list the constructor was given, so an instance registered
	// for other ids serves for registration tests but creates no objects.
	Data* loadInstance(std::uint32_t typeId, std::uint32_t) override { return typeId == 5000 || typeId == 5001 ? new NoteData : nullptr; }
	// Returning 0 declines the object and leaves it to other block types, as with the mesh saved
	// next to the notes. Notes are written as 5000, never as 5001.
	std::uint32_t saveType(const Data* data) override { return dynamic_cast<const NoteData*>(data) ? 5000 : 0; }

	bool save(Data* data, std::ostream& out, Progress*) override
	{
		auto& note = static_cast<NoteData&>(*data);
		// Logs an error but carries on and reports success. The save around it has to notice the
		// logged error by itself, which AnErrorLoggedWhileSavingLeavesTheFormerFileAsItWas checks.
		if (!note.errorWhileSaving.empty())
			Log::log(Log::Error, "Test.Note", note.errorWhileSaving);
		if (note.style == NoteData::Text)
		{
			out << "T" << note.text;
			return true;
		}
		// One byte ahead of the nested file means that the payload is no longer exactly one nested
		// file, so the block must not be flagged as such.
		if (note.style == NoteData::PrefixedNested)
			out.put('N');
		// The nested file goes straight into the block's stream. The text becomes a parameter of
		// its properties tree and the children become its objects, and its result is passed on, so
		// a failure inside fails the outer save as well.
		KestrionFile nested(out);
		auto tree = std::make_unique<Properties>();
		tree->setParam("Text", note.text);
		nested.setProperties(std::move(tree));
		return nested.save(note.children.dataList());
	}

	bool load(std::uint32_t, Data* data, std::istream& in, Progress*) override
	{
		auto& note = static_cast<NoteData&>(*data);
		// Peeks without consuming, because for a bare nested file this byte already belongs to the
		// file header that the nested load must see.
		const int first = in.peek();
		if (first == 'T')
		{
			in.get();
			note.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
			return true;
		}
		note.style = NoteData::Nested;
		if (first == 'N')
		{
			in.get();
			note.style = NoteData::PrefixedNested;
		}
		// Taken after a possible 'N' has been consumed, so it marks the first byte of the nested
		// file. The read position further down counts from there.
		const std::streampos start = in.tellg();
		KestrionFile nested(in);
		std::optional<OwningDataList> list = nested.load();
		// A note's nested file is saved with a tree that holds the text, so one without a tree is
		// not a note and fails the load.
		if (!list || !nested.properties())
			return false;
		note.children = std::move(*list);
		nested.properties()->param("Text", note.text);
		// Moves to the end of the nested file and reads whatever the stream still gives. The
		// stream must end with the block, so anything found here would belong to a following
		// block. Reading to the end also leaves no unused bytes, which would have the block
		// refused.
		in.seekg(start + std::streamoff(nested.getReadPosition()));
		note.overrun.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		return true;
	}

	std::unique_ptr<Properties> customPropertiesToSave(const Data* data) const override
	{
		const auto& note = static_cast<const NoteData&>(*data);
		if (note.custom.empty())
			return nullptr;
		auto custom = std::make_unique<Properties>();
		custom->setParam("custom", note.custom);
		return custom;
	}
	bool loadCustomProperties(Data* data, Properties* properties) override
	{
		// The tree may be null, and the note then keeps its empty text and is accepted.
		if (properties)
			properties->param("custom", static_cast<NoteData*>(data)->custom);
		return static_cast<NoteData*>(data)->custom != "refused";
	}
};

// Plug-ins are registered for the whole process, so each test adds the note plug-in and takes it
// out again. Removing it by 5000 is enough although it serves 5001 too. A test that removes it on
// the way puts it back before it ends.
class KestrionFilePlugins : public ::testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(KestrionFile::addPlugin(std::make_unique<NotePlugin>())); }
	void TearDown() override { KestrionFile::removePlugin(5000); }

	static std::unique_ptr<NoteData> note(const std::string& text, int style)
	{
		auto n = std::make_unique<NoteData>();
		n->text = text;
		n->style = style;
		// The name equals the text but is not written by the plug-in. After a load the two can be
		// compared to show that each note got its own payload.
		n->setName(text);
		if (style != NoteData::Text)
			n->children.add(tetrahedron());
		return n;
	}
};

/// (type, flags) of the top-level blocks.
std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks(const std::vector<char>& bytes)
{
	std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
	const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
	// Walks the file by its headers: type at byte 0, flags at byte 8 and stored length at byte 16
	// of each. The end marker is listed as well, and the walk stops once less than a header is
	// left.
	for (std::size_t offset = KestrionFileFormat::fileHeaderSize; offset + KestrionFileFormat::blockHeaderSize <= bytes.size();)
	{
		out.emplace_back(KestrionFileFormat::loadU32(data + offset), KestrionFileFormat::loadU32(data + offset + 8));
		offset += KestrionFileFormat::blockHeaderSize + KestrionFileFormat::loadU64(data + offset + 16);
	}
	return out;
}

TEST_F(KestrionFilePlugins, PluginsReadOnlyTheirOwnBlockAndNestFilesInPlace)
{
	auto plain = note("plain", NoteData::Text);
	auto nested = note("nested", NoteData::Nested);
	auto prefixed = note("prefixed", NoteData::PrefixedNested);
	prefixed->custom = "legacy";
	auto mesh = tetrahedron();
	std::vector<char> bytes = saved({plain.get(), nested.get(), prefixed.get(), mesh.get()});
	ASSERT_FALSE(bytes.empty());

	// Object blocks follow their records (type 2); only a payload that is one nested file is marked.
	const auto all = blocks(bytes);
	// Four objects give a record and an object block each, and the end marker makes nine. Records
	// stand at 0, 2, 4 and 6, objects at 1, 3, 5 and 7.
	ASSERT_EQ(all.size(), 9u);
	std::vector<std::pair<std::uint32_t, std::uint32_t>> objects;
	for (std::size_t i = 0; i < all.size(); ++i)
		EXPECT_EQ(all[i].first == 2, i % 2 == 0 && i < 8);
	for (std::size_t i = 1; i < all.size(); i += 2)
		objects.push_back(all[i]);
	// The prefixed note has no flag although it contains a nested file, since its payload starts
	// with another byte. Type 10 is the mesh.
	EXPECT_EQ(objects, (decltype(objects){{5000, 0}, {5000, KestrionFileFormat::NestedFile}, {5000, 0}, {10, 0}}));

	std::optional<OwningDataList> list = loaded(bytes);
	ASSERT_TRUE(list);
	ASSERT_EQ(list->size(), 4u);
	for (std::size_t i = 0; i < 3; ++i)
	{
		const auto* n = dynamic_cast<const NoteData*>(list->get(i));
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->text, n->name());
		EXPECT_EQ(n->overrun, "");
		EXPECT_EQ(n->children.size(), i == 0 ? 0u : 1u);
	}
	EXPECT_EQ(static_cast<const NoteData*>(list->get(2))->style, NoteData::PrefixedNested);
	EXPECT_EQ(static_cast<const NoteData*>(list->get(2))->custom, "legacy");
	ASSERT_NE(dynamic_cast<const Mesh*>(list->get(3)), nullptr);
	// Saving what was loaded must give the same bytes, so styles, children and custom properties
	// have all survived.
	EXPECT_EQ(saved(list->dataList()), bytes);
}

TEST_F(KestrionFilePlugins, BlocksThatHoldMoreThanANestedFileSaveToDiskAsToABuffer)
{
	// A payload of a byte and a nested file is read back from the file being written for its
	// checksum.
	for (const int style : {NoteData::Nested, NoteData::PrefixedNested})
	{
		auto n = note("note", style);
		// The buffer is the reference: the file on the disk must match it byte for byte, flags and
		// checksums included.
		const std::vector<char> buffer = saved({n.get()});
		ASSERT_FALSE(buffer.empty());
		Filesystem::TemporaryDirectory folder;
		const std::string path = folder.path().string() + "/note.kvx";
		ASSERT_TRUE(KestrionFile(path).save({n.get()})) << style;
		std::ifstream in(path, std::ios::binary);
		EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), buffer) << style;
		std::optional<OwningDataList> list = KestrionFile(path).load();
		ASSERT_TRUE(list);
		const auto* back = dynamic_cast<const NoteData*>(list->get(0));
		ASSERT_NE(back, nullptr);
		EXPECT_EQ(back->style, style);
		EXPECT_EQ(back->children.size(), 1u);
	}
}

TEST_F(KestrionFilePlugins, AnErrorLoggedWhileSavingLeavesTheFormerFileAsItWas)
{
	// A plain block and one that holds a nested file alike.
	for (const int style : {NoteData::Text, NoteData::Nested})
	{
		auto n = note("note", style);
		n->errorWhileSaving = "the note cannot be stored as asked";
		Filesystem::TemporaryDirectory folder;
		const std::string path = folder.path().string() + "/note.kvx";
		std::ofstream(path, std::ios::binary) << "the former file";
		Log::ScopedCapture capture;
		EXPECT_FALSE(KestrionFile(path).save({n.get()})) << style;
		std::ifstream in(path, std::ios::binary);
		EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "the former file") << style;
		// One entry in the folder means that the file written aside was removed as well.
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path().string()), std::filesystem::directory_iterator()), 1) << style;
		// The note's own error line comes first, so the last one is compared: the save repeats
		// that text as its reason.
		EXPECT_EQ(capture.texts(Log::Error).back(), "Cannot write the data file " + path + ": the note cannot be stored as asked") << style;
		std::vector<char> buffer = {'k', 'e', 'p', 't'};
		EXPECT_FALSE(KestrionFile(buffer).save({n.get()})) << style;
		EXPECT_EQ(buffer, (std::vector<char>{'k', 'e', 'p', 't'})) << style;
	}
}

// Flips one bit in each byte of a file that holds a note with a nested file. The nested load may
// log an error of its own before the outer one, so the last line is checked for the outer file's
// prefix.
TEST_F(KestrionFilePlugins, DamageInsideANestedFileIsFound)
{
	auto nested = note("nested", NoteData::Nested);
	const std::vector<char> good = saved({nested.get()});
	Log::ScopedCapture capture;
	// Every byte of the nested payload is covered by the nested file's own checks.
	for (std::size_t i = 0; i < good.size(); ++i)
	{
		std::vector<char> bytes = good;
		bytes[i] = static_cast<char>(bytes[i] ^ 4);
		capture.clear();
		EXPECT_FALSE(loaded(bytes)) << "flip at " << i;
		EXPECT_EQ(capture.texts(Log::Error).back().rfind("Cannot read the data file: ", 0), 0u);
	}
}

TEST_F(KestrionFilePlugins, CustomPropertiesAPluginRefusesFailTheLoad)
{
	auto plain = note("plain", NoteData::Text);
	auto refused = note("refused", NoteData::Text);
	refused->custom = "refused";
	std::vector<char> bytes = saved({plain.get(), refused.get()});
	ASSERT_FALSE(bytes.empty());
	Log::ScopedCapture capture;
	EXPECT_FALSE(loaded(bytes));
	// Each note takes a record and an object block, so the second note's object is block 3. One
	// refused object fails the load as a whole, including the note before it.
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot read the data file: block 3 (Note) cannot be read: its custom properties were refused"});
}

/// A text stored after its length in one byte: a load reads what the length says, no more.
class CountedPlugin : public KestrionFilePlugin
{
public:
	CountedPlugin()
		: KestrionFilePlugin({5100}, 1)
	{
	}
	std::string name() const override { return "Counted"; }
	Data* loadInstance(std::uint32_t typeId, std::uint32_t) override { return typeId == 5100 ? new NoteData : nullptr; }
	std::uint32_t saveType(const Data* data) override { return dynamic_cast<const NoteData*>(data) ? 5100 : 0; }
	bool save(Data* data, std::ostream& out, Progress*) override
	{
		const std::string& text = static_cast<NoteData&>(*data).text;
		// One byte holds lengths up to 255, which is plenty for the short texts used here.
		out.put(static_cast<char>(text.size()));
		out << text;
		return static_cast<bool>(out);
	}
	bool load(std::uint32_t, Data* data, std::istream& in, Progress*) override
	{
		std::string& text = static_cast<NoteData&>(*data).text;
		// The cast keeps lengths above 127 from turning negative. At the end of the stream get()
		// gives -1, which becomes 255, and the read that follows then fails, so an empty block is
		// reported as a failed load.
		text.resize(static_cast<unsigned char>(in.get()));
		return static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(text.size())));
	}
};

TEST_F(KestrionFilePlugins, ABlockItsPluginLeavesPartlyUnreadIsRefused)
{
	// Both plug-ins claim any NoteData in saveType, so the note plug-in has to go before this one
	// can be sure to store the note.
	KestrionFile::removePlugin(5000);
	ASSERT_TRUE(KestrionFile::addPlugin(std::make_unique<CountedPlugin>()));
	auto counted = note("counted", NoteData::Text);
	std::vector<char> bytes = saved({counted.get()});
	ASSERT_FALSE(bytes.empty());
	// The length byte of the object block says one byte less; the block's checksums still hold.
	std::string error;
	auto* at = reinterpret_cast<unsigned char*>(bytes.data()) + KestrionFileFormat::fileHeaderSize;
	// Steps from header to header until the object block, passing the data info record before it.
	// The block is known to exist, since the save above succeeded with this plug-in.
	while (KestrionFileFormat::decodeBlockHeader(at, error)->type != 5100)
		at += KestrionFileFormat::blockHeaderSize + KestrionFileFormat::decodeBlockHeader(at, error)->storedLength;
	KestrionFileFormat::BlockHeader header = *KestrionFileFormat::decodeBlockHeader(at, error);
	unsigned char* payload = at + KestrionFileFormat::blockHeaderSize;
	// "counted" has 7 letters. With a length of 6 the plug-in reads "counte", reports success and
	// leaves the 'd' unread, and that leftover is what the load has to refuse.
	ASSERT_EQ(payload[0], 7u);
	payload[0] = 6;
	// The payload checksum has to be renewed before the header is encoded around it. Otherwise the
	// block would be refused as damaged before the plug-in ever ran.
	header.payloadChecksum = KestrionFileFormat::checksum(payload, header.storedLength);
	KestrionFileFormat::encodeBlockHeader(header, at);

	Log::ScopedCapture capture;
	EXPECT_FALSE(loaded(bytes));
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Cannot read the data file: block 1 (Counted) cannot be read: unused bytes at its end"});
	KestrionFile::removePlugin(5100);
	ASSERT_TRUE(KestrionFile::addPlugin(std::make_unique<NotePlugin>()));
}

// Registration is all or nothing: 6000 is free, but with 5001 taken neither id is added, as the
// failing removal of 6000 at the end shows. A null plug-in is refused without an error line, hence
// two messages for three attempts.
TEST_F(KestrionFilePlugins, RegistrationRefusesTakenAndReservedIds)
{
	Log::ScopedCapture capture;
	EXPECT_FALSE(KestrionFile::addPlugin(std::make_unique<NotePlugin>(std::vector<std::uint32_t>{6000, 5001})));
	EXPECT_FALSE(KestrionFile::addPlugin(std::make_unique<NotePlugin>(std::vector<std::uint32_t>{10})));
	EXPECT_FALSE(KestrionFile::addPlugin(nullptr));
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Cannot add the file block plug-in 'Note': block type id 5001 is already taken",
									 "Cannot add the file block plug-in 'Note': block type id 10 is reserved for the file itself"}));
	// The list names the plug-in by its first id alone, although 5001 is served too, as the next
	// line shows.
	EXPECT_EQ(KestrionFile::pluginTypeIds(), std::vector<std::uint32_t>{5000});
	EXPECT_NE(KestrionFile::pluginForType(5001), nullptr);
	EXPECT_FALSE(KestrionFile::removePlugin(6000));
}

TEST_F(KestrionFilePlugins, UnknownBlocksLeaveAnEmptySlotAndAWarning)
{
	auto plain = note("plain", NoteData::Text);
	auto mesh = tetrahedron();
	std::vector<char> bytes = saved({plain.get(), mesh.get()});
	KestrionFile::removePlugin(5000);

	Log::ScopedCapture capture;
	std::optional<OwningDataList> list = loaded(bytes);
	ASSERT_TRUE(list);
	ASSERT_EQ(list->size(), 2u);
	// The unknown object leaves a null entry instead of being dropped, so the mesh keeps position
	// 1. Code that walks a loaded list must expect null entries.
	EXPECT_EQ(list->get(0), nullptr);
	EXPECT_NE(dynamic_cast<Mesh*>(list->get(1)), nullptr);
	EXPECT_EQ(capture.texts(Log::Warning), std::vector<std::string>{"Skipping block 1 of unknown type 5000"});
	ASSERT_TRUE(KestrionFile::addPlugin(std::make_unique<NotePlugin>()));
}

TEST_F(KestrionFilePlugins, NestingHasALimit)
{
	// Each note holds the next one in its nested file.
	std::unique_ptr<Data> chain = tetrahedron();
	// Each round wraps the chain so far into a new note that owns it, so the last one owns all 40
	// levels, more than the 32 that a load allows. Saving has no such limit here, so the file can
	// be built.
	for (int depth = 0; depth < 40; ++depth)
	{
		auto outer = std::make_unique<NoteData>();
		outer->style = NoteData::Nested;
		outer->children.add(std::move(chain));
		chain = std::move(outer);
	}
	std::vector<char> bytes = saved({chain.get()});
	ASSERT_FALSE(bytes.empty());
	Log::ScopedCapture capture;
	EXPECT_FALSE(loaded(bytes));
	// The level that hits the limit logs first. The levels around it may add lines of their own as
	// the failure passes outwards, so the first line is the one compared.
	EXPECT_EQ(capture.texts(Log::Error).front(), "Cannot read the data file: files are nested deeper than 32 levels");
}
}
}
