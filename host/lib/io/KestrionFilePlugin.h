#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class Data;
class Progress;
class Properties;

/// A block plug-in of the native data file: a module's way to store its own data objects.
/// Handed to the file with `KestrionFile::addPlugin`, which owns it from then on.
///
/// Writing, the file asks every plug-in for the block type of each object (`saveType`); the
/// first non-zero answer wins and `save` writes the block's payload. Reading a block of one of
/// its type ids, the file creates the object with `loadInstance`, restores the object's name and
/// data components, calls `load` with a stream bounded to the block's payload (the rest of the
/// file is out of reach; positions count from the block's start) and then `loadCustomProperties`.
class KestrionFilePlugin
{
public:
	/// Type ids from `KestrionFileFormat::firstPluginTypeId` on; the first is the one written.
	KestrionFilePlugin(std::vector<std::uint32_t> typeIds, int version);
	KestrionFilePlugin(const KestrionFilePlugin&) = default;
	KestrionFilePlugin(KestrionFilePlugin&&) = default;
	virtual ~KestrionFilePlugin();

	/// A new, empty object for a block of that type (the caller owns it); null for other types.
	/// `blockVersion` is the version the block was written with.
	virtual Data* loadInstance(std::uint32_t typeId, std::uint32_t blockVersion) = 0;
	/// The block type that stores the object; 0 when this plug-in does not store it.
	virtual std::uint32_t saveType(const Data* data) = 0;
	/// Fills the object from the block that starts at the stream's position.
	virtual bool load(std::uint32_t typeId, Data* data, std::istream& in, Progress* progress) = 0;
	/// Writes the object's block payload.
	virtual bool save(Data* data, std::ostream& out, Progress* progress) = 0;
	/// Extra settings kept beside the object's components; none by default.
	virtual std::unique_ptr<Properties> customPropertiesToSave(const Data* data) const;
	/// Called after `load` and the components, with the settings `customPropertiesToSave` gave
	/// (null when there were none); true by default. False fails the block, as a failed `load` does.
	virtual bool loadCustomProperties(Data* data, Properties* properties);
	/// For people: what the blocks hold ("GenericASC", ...).
	virtual std::string name() const = 0;

	const std::vector<std::uint32_t>& typeIds() const { return m_typeIds; }
	int version() const { return m_version; }

private:
	std::vector<std::uint32_t> m_typeIds;
	int m_version;
};
}
