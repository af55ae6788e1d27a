#pragma once

#include "host/lib/io/KestrionFilePlugin.h"

#include <memory>

namespace Kestrion
{
class AnatomicalStructure;

/// The native data file's block of a `GenericASC` (type ids 626004 and 624004, written as
/// 624004, version 0). Its payload is a nested data file: a header ("Version",
/// "NAnatomicalStructures"), the collection's own structure block at the top of its tree, one
/// "as_" + i structure block per structure, and the data objects of all of them in its list.
/// Messages use the category "AnatomicalPlugin.AnatomicalStructureFactory".
class GenericASCKestrionFilePlugin : public KestrionFilePlugin
{
public:
	GenericASCKestrionFilePlugin();
	GenericASCKestrionFilePlugin(const GenericASCKestrionFilePlugin&) = default;
	GenericASCKestrionFilePlugin(GenericASCKestrionFilePlugin&&) = default;
	~GenericASCKestrionFilePlugin() override;

	/// A new, empty `GenericASC` for both type ids; null for others.
	Data* loadInstance(std::uint32_t typeId, std::uint32_t blockVersion) override;
	/// 624004 for a `GenericASC`, 0 for anything else.
	std::uint32_t saveType(const Data* data) override;
	/// Structures that cannot be read are skipped with their own message; the load fails only
	/// when the nested file or its header cannot be read.
	bool load(std::uint32_t typeId, Data* data, std::istream& in, Progress* progress) override;
	/// False (with "Failed to save KestrionFile data.") when the nested file cannot be written,
	/// and, before anything is written, when the collection or a structure holds content its
	/// load would refuse or drop (`ASCKestrionFileUtils::unreadableContent`, logged with it).
	bool save(Data* data, std::ostream& out, Progress* progress) override;
	/// Moves display options of older files ("SpineDataDisplayOptions", kept as unrestored) into
	/// the collection's `ASCDisplayOptions`. Always true.
	bool loadCustomProperties(Data* data, Properties* properties) override;
	std::string name() const override { return "GenericASC"; }

	/// The structure a "as_" + i block describes, by its "serializationID"; null when no type is
	/// registered under it.
	static std::unique_ptr<AnatomicalStructure> createAnatomicalStructure(const Properties& block);

	static constexpr std::uint32_t typeId = 626004;
	static constexpr std::uint32_t secondTypeId = 624004;
	static constexpr int pluginVersion = 0;
};
}
