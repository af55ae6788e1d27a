// The collection import of the zip exchange layout on archives whose one hostile entry holds
// hundreds of megabytes that compress a thousandfold (see RepeatedInput): the kind chooses the
// entry (0 a mesh, 1 an image, 2 the structure's record, 3 the root record), made of the head,
// the repeated fill and the tail. The archive's own limits are the ones every import has, so
// that the readers' bounds are what holds the cost; nothing is written to the disk beside it.
#include "fuzz/common/AnatomyFileReading.h"
#include "fuzz/common/FuzzFile.h"
#include "fuzz/common/RepeatedInput.h"
#include "tests/support/ZipBytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	static const bool ready = (Fuzz::setUpCollectionReading(), true);
	(void)ready;
	std::optional<Fuzz::RepeatedInput> input = Fuzz::RepeatedInput::parse(data, size);
	if (!input)
		return 0;
	const char* const names[] = {"S/Kestrion.Liver.stl", "S/Kestrion.Liver.nii", "S/metadata.json", "metadata.json"};
	const int kind = input->kind % 4;
	// A text mesh is read a character at a time, which the instrumentation makes some thirty times
	// slower than a plain build (a 295 MB one took 41 s): 48 MB, half a million triangles, stays
	// within the time budget, and a longer mesh takes no other path through the reader.
	constexpr std::uint64_t meshBytes = std::uint64_t(48) << 20;
	if (kind == 0 && !input->fill.empty())
		input->count = std::min<std::uint64_t>(input->count, meshBytes / input->fill.size());
	std::vector<Testing::ZipEntrySpec> entries;
	if (kind != 3)
		entries.push_back(Testing::zipEntry("metadata.json",
			"{\"version\": \"1.0\", \"serializationID\": \"kestrion.GenericASC\", \"name\": \"fuzz\", \"asOrder\": [\"S\"]}"));
	if (kind != 2)
		entries.push_back(Testing::zipEntry("S/metadata.json",
			"{\"serializationID\": \"kestrion.GenericAnatomicalStructure\", \"matrixToWorld\": \"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\", "
			"\"Configuration\": {\"parameters\": {\"identifier\": \"S\"}}}"));
	entries.push_back(Testing::bombEntry(names[kind], input->head, input->fill, input->count, input->tail));
	const std::string archive = Testing::zipBytes(entries);
	const Fuzz::FuzzFile file(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size(), "input.zip");
	Fuzz::importCollection(file.path());
	// The import reads where the entries lie: the input's folder holds the input alone.
	const std::filesystem::path folder = std::filesystem::path(file.path()).parent_path();
	if (std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()) != 1)
		__builtin_trap();
	return 0;
}
