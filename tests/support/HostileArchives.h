#pragma once

// Archives that an extractor must refuse: each breaks one rule about entry names, kinds, sizes
// or integrity. Shared by the tests of the zip layer and of the collection import.

#include "tests/support/ZipBytes.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace Kestrion::Testing
{
struct HostileArchive
{
	std::string label;
	std::string bytes;
	/// A part of the refusal message; empty when the archive is refused before its entries are
	/// looked at (it cannot even be opened).
	std::string reason;
};

/// Where the absolute-path archive tries to write; must never exist.
inline std::string absoluteVictim()
{
	return "/tmp/kestrion-zip-victim-" + std::to_string(::getpid()) + ".txt";
}

inline std::vector<HostileArchive> hostileArchives()
{
	const ZipEntrySpec root = zipEntry("metadata.json", "{\"version\": \"1.0\"}");
	const auto with = [&](ZipEntrySpec evil) { return zipBytes({root, std::move(evil)}); };
	const std::string zeros(std::size_t(2) << 20, '\0');
	const std::string sound = zipBytes({root, zipEntry("A/metadata.json", "{}")});

	ZipEntrySpec link = zipEntry("link", "/etc");
	link.mode = 0120777;
	ZipEntrySpec linkedMetadata = zipEntry("metadata.json", "/etc/passwd");
	linkedMetadata.mode = 0120777;
	ZipEntrySpec fifo = zipEntry("pipe", "");
	fifo.mode = 0010644;
	ZipEntrySpec encrypted = zipEntry("secret.txt", "xxxxxxxxxxxx");
	encrypted.flags = 1;
	ZipEntrySpec oddMethod = zipEntry("odd.bin", "abc");
	oddMethod.method = 99;
	ZipEntrySpec overlapping = zipEntry("again.txt", "");
	overlapping.shareFirstLocalHeader = true;
	ZipEntrySpec declaredHuge = zipEntry("huge.bin", "tiny", true);
	declaredHuge.declaredSize = 0xfffffff0u;
	ZipEntrySpec lyingSize = zipEntry("liar.bin", zeros, true);
	lyingSize.declaredSize = 100;
	ZipEntrySpec badCrc = zipEntry("damaged.txt", "some content");
	badCrc.crc = 0x12345678u;
	ZipEntrySpec folderWithData = zipEntry("folder/", "data");
	folderWithData.mode = 0040755;

	return {
		{"parent step", with(zipEntry("../evil.txt", "x")), "parent folder step"},
		{"nested parent step", with(zipEntry("a/../../evil.txt", "x")), "parent folder step"},
		{"absolute path", with(zipEntry(absoluteVictim(), "x")), "absolute path"},
		{"backslash steps", with(zipEntry("..\\evil.txt", "x")), "backslash"},
		{"current folder step", with(zipEntry("./A/metadata.json", "x")), "current folder step"},
		{"empty step", with(zipEntry("A//metadata.json", "x")), "empty path step"},
		{"link", with(link), "is a link"},
		{"link as metadata", zipBytes({linkedMetadata}), "is a link"},
		{"special file", with(fifo), "special file"},
		{"encrypted entry", with(encrypted), "encrypted"},
		{"unknown compression", with(oddMethod), ""},
		{"repeated name", zipBytes({root, root}), ""},
		{"overlapping entries", zipBytes({zipEntry("first.txt", "shared bytes"), overlapping}), ""},
		{"declared bomb", with(declaredHuge), "ratio"},
		{"lying size", with(lyingSize), "beyond its declared size"},
		{"wrong checksum", with(badCrc), "damaged"},
		{"folder with data", with(folderWithData), "holds data"},
		{"file under a file", zipBytes({root, zipEntry("A", "file"), zipEntry("A/metadata.json", "{}")}), "cannot create the folder"},
		{"truncated", sound.substr(0, sound.size() / 2), ""},
		{"not an archive", "these bytes are no zip archive at all", ""},
		{"empty file", "", ""},
	};
}
}
