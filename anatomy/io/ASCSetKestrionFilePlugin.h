#pragma once

#include "host/lib/io/KestrionFilePlugin.h"

namespace Kestrion
{
/// The native data file's block of an `ASCSet` (type id 628004, version 0): a nested data file
/// whose list holds the set's collections (each written through the collection block) and whose
/// tree holds "Version" and "NAnatomicalStructureCollections". The focus is not stored.
/// Messages use the category "AnatomyPlugin.ASCSetKestrionFilePlugin".
class ASCSetKestrionFilePlugin : public KestrionFilePlugin
{
public:
	ASCSetKestrionFilePlugin();
	~ASCSetKestrionFilePlugin() override;

	/// A new, empty `ASCSet` for 628004; null for others.
	Data* loadInstance(std::uint32_t typeId, std::uint32_t blockVersion) override;
	/// 628004 for an `ASCSet`, 0 for anything else.
	std::uint32_t saveType(const Data* data) override;
	/// Adds every collection of the nested file; a count that differs only warns.
	bool load(std::uint32_t typeId, Data* data, std::istream& in, Progress* progress) override;
	bool save(Data* data, std::ostream& out, Progress* progress) override;
	std::string name() const override { return "ASCSet"; }

	static constexpr std::uint32_t typeId = 628004;
	static constexpr int pluginVersion = 0;
};
}
