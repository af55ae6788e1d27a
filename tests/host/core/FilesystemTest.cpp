/*
 * Exercises the file layer on real files: paths, directory listings, temporary directories,
 * portable file names, and the writers and readers built on them. Most tests work inside a
 * temporary directory that removes itself at the end of the scope, so the order of declarations
 * decides what is deleted when. Expected failures run under a log capture, which lets the test
 * check the messages and their number. Modes, links and named pipes are set up with POSIX calls.
 */
#include "host/core/FilesystemDirectory.h"
#include "tests/support/LogCapture.h"
#include "host/core/PortableFilename.h"
#include "host/core/PropertiesIO.h"
#include "host/core/RandomGenerator.h"
#include "host/core/TemporaryDirectory.h"
#include "host/core/ZipArchive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

using namespace Kestrion;
using namespace Kestrion::Filesystem;

namespace
{
void writeFile(const Path& path, const std::string& content = "x")
{
	// The stream is a temporary: it closes at the end of the statement, so the content is written
	// before the caller goes on.
	std::ofstream(path.stdPath()) << content;
}

// Reduces paths to their last part, in the same order, so that expectations need not know the
// temporary directory's name.
std::vector<std::string> names(const std::vector<Path>& paths)
{
	std::vector<std::string> out;
	for (const auto& p : paths)
		out.push_back(p.filename());
	return out;
}
}

TEST(FilesystemPath, PartsOfAPath)
{
	const struct
	{
		const char* path;
		const char* filename;
		const char* extension;
		const char* fullBaseName;
		const char* parent;
	} cases[] = {
		{"a/b.tar.gz", "b.tar.gz", "gz", "b.tar", "a"},
		{"I/Kestrion.Spine.Vertebra.Body.stl", "Kestrion.Spine.Vertebra.Body.stl", "stl", "Kestrion.Spine.Vertebra.Body", "I"},
		{"dir/FILE.ZIP", "FILE.ZIP", "ZIP", "FILE", "dir"},
		{"x/.hidden", ".hidden", "", ".hidden", "x"},
		{"noext", "noext", "", "noext", ""},
		{"file.", "file.", "", "file", ""},
		{"/abs/metadata.json", "metadata.json", "json", "metadata", "/abs"},
		{"", "", "", "", ""},
	};
	// The extension is what follows the last dot, with its case kept. A leading dot starts no
	// extension, so ".hidden" is all base name; a trailing dot gives an empty extension and is
	// dropped from the base name, so "file." becomes "file".
	for (const auto& c : cases)
	{
		const Path p(c.path);
		EXPECT_EQ(p.filename(), c.filename) << c.path;
		EXPECT_EQ(p.extension(), c.extension) << c.path;
		EXPECT_EQ(p.fullBaseName(), c.fullBaseName) << c.path;
		EXPECT_EQ(p.parent().string(), c.parent) << c.path;
	}
	EXPECT_EQ((Path("root") / "Spine" / "metadata.json").string(), "root/Spine/metadata.json");
	// An absolute right-hand side replaces the left one instead of being appended.
	EXPECT_EQ((Path("root") / Path("/abs")).string(), "/abs");
	Path p("a");
	p /= "b";
	EXPECT_EQ(p, Path("a/b"));
	EXPECT_TRUE(Path().isEmpty());
}

TEST(TemporaryDirectory, PrivateUniqueAndRemovedWithContent)
{
	Path kept;
	{
		TemporaryDirectory a;
		TemporaryDirectory b;
		ASSERT_TRUE(a.isValid());
		ASSERT_TRUE(b.isValid());
		EXPECT_NE(a.path(), b.path());
		EXPECT_TRUE(a.exists());
		EXPECT_TRUE(a.scan().empty());
		// The word struct is required, because a function named stat hides the type.
		struct stat info
		{
		};
		ASSERT_EQ(::stat(a.path().string().c_str(), &info), 0);
		// 0700 gives access to the owner alone; the mask removes the file type bits.
		EXPECT_EQ(info.st_mode & 0777, 0700u);

		ASSERT_TRUE(createDirectories(a.path() / "x" / "y"));
		writeFile(a.path() / "x" / "y" / "f.txt");
		kept = a.path();

		// Declared after `b`, so it is removed first, while its parent still exists.
		TemporaryDirectory nested(b.path());
		EXPECT_EQ(nested.path().parent(), b.path());
	}
	EXPECT_FALSE(kept.exists());

	Path keptPath;
	{
		TemporaryDirectory keep(Path(), TemporaryDirectory::Policy::Keep);
		keptPath = keep.path();
	}
	EXPECT_TRUE(keptPath.isDirectory());
	// With the Keep policy nobody else removes this directory, so the test does.
	std::filesystem::remove_all(keptPath.stdPath());
}

TEST(TemporaryDirectory, RemovalDoesNotFollowSymbolicLinks)
{
	TemporaryDirectory outside;
	writeFile(outside.path() / "precious.txt", "keep me");
	createDirectories(outside.path() / "sub");
	writeFile(outside.path() / "sub" / "inner.txt");
	Path removed;
	{
		TemporaryDirectory temp;
		removed = temp.path();
		std::filesystem::create_directory_symlink(outside.path().stdPath(), (temp.path() / "linkToDir").stdPath());
		std::filesystem::create_symlink((outside.path() / "precious.txt").stdPath(), (temp.path() / "linkToFile").stdPath());
		createDirectories(temp.path() / "deeper");
		// A link one level down checks that the recursion treats links like the top level does: it
		// removes the link and leaves the target.
		std::filesystem::create_directory_symlink((outside.path() / "sub").stdPath(), (temp.path() / "deeper" / "link").stdPath());
	}
	EXPECT_FALSE(removed.exists());
	EXPECT_TRUE((outside.path() / "precious.txt").isFile());
	EXPECT_TRUE((outside.path() / "sub" / "inner.txt").isFile());
}

TEST(TemporaryDirectory, FailureIsReported)
{
	// The capture must exist before the constructor runs, since that is where the error is logged.
	Log::ScopedCapture capture(1);
	TemporaryDirectory temp(Path("/nonexistent-kestrion-base/deeper"));
	EXPECT_FALSE(temp.isValid());
	EXPECT_TRUE(temp.path().isEmpty());
	ASSERT_EQ(capture.records().size(), 1u);
	EXPECT_EQ(capture.records()[0].level, Log::Error);
	// rfind with position 0 is a prefix test; the system's own reason follows the colon and may
	// vary.
	EXPECT_EQ(capture.texts()[0].rfind("Failed to create a temporary directory in '/nonexistent-kestrion-base/deeper': ", 0), 0u);
}

TEST(FilesystemDirectory, ScanSortsByNameAndFilters)
{
	TemporaryDirectory temp;
	for (const char* name : {"b.stl", "a.stl", "A.STL", "c.nii", "x.stl.bak", "metadata.json"})
		writeFile(temp.path() / name);
	createDirectories(temp.path() / "z");
	createDirectories(temp.path() / "m.stl");
	std::filesystem::create_symlink("/nonexistent-kestrion-target", (temp.path() / "broken").stdPath());
	std::filesystem::create_symlink((temp.path() / "c.nii").stdPath(), (temp.path() / "link.nii").stdPath());

	const Path& root = temp.path();
	// Ten entries were created but nine are listed: the link without a target is left out. Names
	// compare by byte value, so "A.STL" precedes "a.stl", and "m.stl" precedes "metadata.json"
	// because a dot sorts before "e".
	EXPECT_EQ(names(Directory(root).scan()),
			  (std::vector<std::string>{"A.STL", "a.stl", "b.stl", "c.nii", "link.nii", "m.stl", "metadata.json", "x.stl.bak", "z"}));

	// Both conditions apply: "m.stl" has the extension but is a directory, and "A.STL" fails
	// because the comparison is case-sensitive.
	Directory::Filter stlFiles{Directory::Files, [](const Path& p) { return p.extension() == "stl"; }};
	EXPECT_EQ(names(Directory(root).scan(stlFiles)), (std::vector<std::string>{"a.stl", "b.stl"}));
	// An empty function accepts every entry of the requested kind.
	EXPECT_EQ(names(Directory(root).scan({Directory::Directories, {}})), (std::vector<std::string>{"m.stl", "z"}));
	const auto full = Directory(root).scan({Directory::Files, [](const Path& p) { return p.filename() == "metadata.json"; }});
	ASSERT_EQ(full.size(), 1u);
	EXPECT_EQ(full[0], root / "metadata.json");

	// Without sorting the order is up to the file system, so the test settles for the number of
	// entries.
	auto unsorted = names(Directory(root).scan({}, Directory::Sort::Unsorted));
	std::sort(unsorted.begin(), unsorted.end());
	EXPECT_EQ(unsorted.size(), 9u);
}

TEST(FilesystemDirectory, MissingDirectoryAndBlockedCreationAreErrors)
{
	TemporaryDirectory temp;
	const Directory missing(temp.path() / "missing");
	EXPECT_FALSE(missing.exists());
	{
		Log::ScopedCapture capture(1);
		EXPECT_TRUE(missing.scan().empty());
		ASSERT_EQ(capture.records().size(), 1u);
		EXPECT_EQ(capture.texts()[0].rfind("Failed to list directory '" + missing.path().string() + "': ", 0), 0u);
	}
	writeFile(temp.path() / "file");
	EXPECT_FALSE(Directory(temp.path() / "file").exists());
	{
		Log::ScopedCapture capture(1);
		EXPECT_FALSE(createDirectories(temp.path() / "file" / "sub"));
		// A regular file already standing at the path is a failure, not a directory that already
		// exists.
		EXPECT_FALSE(createDirectories(temp.path() / "file"));
		EXPECT_EQ(capture.records().size(), 2u);
	}
	EXPECT_TRUE(createDirectories(temp.path() / "a" / "b" / "c"));
	// Creating what is already there succeeds, so callers need not check first.
	EXPECT_TRUE(createDirectories(temp.path() / "a" / "b" / "c"));
}

TEST(PortableFilename, ReplacesForbiddenCharacters)
{
	const struct
	{
		const char* name;
		char replacement;
		const char* expected;
	} cases[] = {
		{"Anatomical Structures.kvx", '_', "Anatomical Structures.kvx"},
		{"a/b\\c:d*e?f\"g<h>i|j", '_', "a_b_c_d_e_f_g_h_i_j"},
		{"tab\there\x7f", '-', "tab-here-"},
		{"", '_', "_"},
		{".", '_', "_"},
		{"..", '_', "__"},
		{"name. .", '_', "name___"},
		{"CON", '_', "_CON"},
		{"nul.txt", '_', "_nul.txt"},
		{"Com1.kvx", '_', "_Com1.kvx"},
		{"COM0", '_', "COM0"},
		{"console", '_', "console"},
		{"Gr\xC3\xB6\xC3\x9F" "e", '_', "Gr\xC3\xB6\xC3\x9F" "e"},
		{"a/b", '/', "a_b"},
		{"a..", '.', "a__"},
	};
	// Each forbidden character is replaced singly, and so are trailing dots and spaces: "name. ."
	// ends in three underscores. Device names get a prefix in any case and with any extension, but
	// "COM0" and "console" are not among them. Bytes of UTF-8 letters pass unchanged. A
	// replacement that would itself be forbidden gives way to an underscore, so "a/b" with '/'
	// becomes "a_b".
	for (const auto& c : cases)
		EXPECT_EQ(makePortableFilename(c.name, c.replacement), c.expected) << c.name;
	EXPECT_EQ(makePortableFilename(std::string("a\0b", 3)), "a_b");
}

TEST(PortableFilename, NeverYieldsASpecialNameOrASeparator)
{
	// The fixed seed is there to make a failing name come up again on the next run.
	Random::Generator g(99);
	// A character array without a terminator: sizeof gives the 11 entries, so the largest index
	// drawn below is 10. The letters C, O and N let a device name turn up by chance.
	const char alphabet[] = {'.', '/', '\\', ' ', 'a', ':', '\0', 'C', 'O', 'N', '\n'};
	for (int i = 0; i < 2000; ++i)
	{
		std::string name;
		const int length = g.getUniformInteger(0, 5);
		for (int j = 0; j < length; ++j)
			name += alphabet[g.getUniformInteger<std::size_t>(0, sizeof(alphabet) - 1)];
		const std::string out = makePortableFilename(name);
		ASSERT_FALSE(out.empty());
		ASSERT_NE(out, ".");
		ASSERT_NE(out, "..");
		// The length 4 keeps the zero byte in the search set; without it the set would end after
		// the backslash.
		ASSERT_EQ(out.find_first_of(std::string("/\\\0\n", 4)), std::string::npos) << name;
		ASSERT_NE(out.back(), '.');
		ASSERT_EQ(Path(out).filename(), out);
	}
}

TEST(FilesystemPath, OnlyRegularFilesAreOpenedForReading)
{
	TemporaryDirectory folder;
	const Path file = folder.path() / Path("file.txt");
	writeFile(file, "four");
	const Path pipe = folder.path() / Path("pipe");
	ASSERT_EQ(::mkfifo(pipe.string().c_str(), 0600), 0);
	struct Case
	{
		Path path;
		std::string error;  ///< empty: opened
	};
	for (const Case& c : {Case{file, ""}, Case{pipe, "it is not a regular file"}, Case{folder.path(), "it is a folder"},
			 Case{folder.path() / Path("absent"), "No such file or directory"}})
	{
		std::uint64_t size = 0;
		std::string error;
		// A non-negative result is an open descriptor that the caller has to close; on failure the
		// reason is in `error`.
		const int descriptor = openRegularFile(c.path, size, error);
		EXPECT_EQ(descriptor >= 0, c.error.empty()) << c.path.string();
		EXPECT_EQ(error, c.error) << c.path.string();
		if (descriptor >= 0)
		{
			EXPECT_EQ(size, 4u);
			// The fifth byte stays zero and ends the string for the comparison below.
			char text[5] = {};
			EXPECT_EQ(::read(descriptor, text, 4), 4) << "reads block again, without the flag that opened it";
			EXPECT_STREQ(text, "four");
			::close(descriptor);
		}
	}
}

TEST(FilesystemPath, AReplacedOutputKeepsItsModeAndANewOneFollowsTheUmask)
{
	TemporaryDirectory folder;
	const Path content = folder.path() / Path("content.txt");
	writeFile(content);
	// The mask can be read only by setting it, so it is changed and put back at once.
	const mode_t umask = ::umask(022);
	::umask(umask);
	// With a mask of 022 this is 0644.
	const mode_t fresh = 0666 & ~umask;
	// Both writers of the core library that put a file aside and rename it over its target.
	const std::vector<std::pair<std::string, std::function<bool(const Path&)>>> writers = {
		{"properties", [](const Path& target) { return PropertiesIO::saveToJSON(Properties(), target.string()); }},
		{"archive",
			[&](const Path& target) {
				Compression::zip::ZipArchive archive(target, Compression::zip::ExistingArchivePolicy::Overwrite);
				return archive.add(content) && archive.close();
			}},
	};
	struct Case
	{
		const char* what;
		mode_t before;  ///< 0: no file there
		bool link;      ///< the target is a link to a file of that mode
		mode_t after;
	};
	const Case cases[] = {
		{"new file", 0, false, fresh},
		{"private file", 0600, false, 0600},
		{"set-user-id program", 04751, false, 0751},
		{"link to a group-readable file", 0640, true, 0640},
	};
	for (const auto& [name, write] : writers)
		for (const Case& c : cases)
		{
			SCOPED_TRACE(name + ": " + c.what);
			// The position in the table makes the name unique, as in "properties0", so no case
			// finds the file of another.
			const Path target = folder.path() / Path(name + std::to_string(&c - cases));
			const Path linked = folder.path() / Path("linked-" + target.filename());
			if (c.before != 0)
			{
				writeFile(c.link ? linked : target);
				// The mode is set explicitly because the umask has already trimmed it at creation.
				ASSERT_EQ(::chmod((c.link ? linked : target).string().c_str(), c.before), 0);
				if (c.link)
					std::filesystem::create_symlink(linked.stdPath(), target.stdPath());
			}
			ASSERT_TRUE(write(target));
			struct stat status = {};
			// lstat does not follow links, so this shows that the link itself was replaced by a
			// regular file, which took its mode from the file linked to.
			ASSERT_EQ(::lstat(target.string().c_str(), &status), 0);
			EXPECT_TRUE(S_ISREG(status.st_mode));
			// The mask 07777 includes the set-user-id bit, so 04751 must really have come down to
			// 0751.
			EXPECT_EQ(status.st_mode & 07777, c.after);
		}
}

TEST(CoreReadersDeathTest, NamedPipesAreRefusedWithoutWaitingForAWriter)
{
	// Nothing ever writes to the pipe: a reader that opened it would wait for ever. The alarm only
	// turns such a wait into a failure.
	TemporaryDirectory folder;
	const Path pipe = folder.path() / Path("metadata.json");
	ASSERT_EQ(::mkfifo(pipe.string().c_str(), 0600), 0);
	// The order matches the order of the calls in the child, where the archive is tried before the
	// properties.
	const std::vector<std::string> expected = {"Failed to open archive " + pipe.string() + ": it is not a regular file",
		"Could not read properties from '" + pipe.string() + "': it is not a regular file"};
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	// In the threadsafe style the child process runs this test again from its start, so the pipe
	// and the expected texts it uses are its own. Exit code 0 means that both readers refused and
	// logged exactly these messages.
	EXPECT_EXIT(
		{
			::alarm(60);
			Log::ScopedCapture capture;
			const bool refused = !Compression::zip::ZipArchive(pipe, Compression::zip::ExistingArchivePolicy::Open).isOpen() &&
								 !PropertiesIO::loadFromJSON(pipe.string());
			std::_Exit(refused && capture.texts(Log::Error) == expected ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}
