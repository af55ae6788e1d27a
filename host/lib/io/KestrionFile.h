#pragma once

#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class ByteSink;
class KestrionFilePlugin;
class Progress;
class Properties;

/// The host's native data file (".kvx"): a properties tree and a list of data objects, each
/// object in a typed, self-delimiting, checksummed block (layout: KestrionFileFormat.md).
/// Meshes, point clouds and image sets are built in, graphs come with the graph library, and
/// modules add their own block types with `addPlugin`. A file may hold nested files inside
/// blocks: a plug-in writes one on the stream it is given and reads one back from it.
///
/// A file object works on one place: a byte buffer (read from or written into), a file on disk,
/// or a stream (read from its position, or written at it). Saving to a buffer or a path leaves
/// the target untouched unless the whole save succeeds (a file is written beside the target and
/// renamed over it). Reading checks every block before it interprets it; a damaged, truncated or
/// foreign file gives an error (category "KestrionFile") and no data.
class KestrionFile
{
public:
	/// Reads from, or writes into, the buffer; the buffer must outlive the file object.
	explicit KestrionFile(std::vector<char>& buffer);
	/// A file on disk.
	explicit KestrionFile(std::string path);
	/// Reads from the stream's current position. A stream a plug-in was given reads in place.
	explicit KestrionFile(std::istream& in);
	/// Writes at the stream's current position. On the stream a plug-in was given, the file goes
	/// straight into the block.
	explicit KestrionFile(std::ostream& out);
	~KestrionFile();
	KestrionFile(const KestrionFile&) = delete;
	KestrionFile& operator=(const KestrionFile&) = delete;

	/// Takes the plug-in over. False (error logged, plug-in dropped) for null, a plug-in without
	/// type ids, an id below `KestrionFileFormat::firstPluginTypeId` or one already taken.
	static bool addPlugin(std::unique_ptr<KestrionFilePlugin> plugin);
	/// Removes and destroys the plug-in that claims the type id; false when none does.
	static bool removePlugin(std::uint32_t typeId);
	/// The plug-ins in the order they were added.
	static std::vector<const KestrionFilePlugin*> plugins();
	/// The first type id of every plug-in, ascending.
	static std::vector<std::uint32_t> pluginTypeIds();
	static KestrionFilePlugin* pluginForType(std::uint32_t typeId);

	/// (properties, data, 0, 0): for the properties tree and for built-in data blocks, the low
	/// four bits are the zlib level (0 keeps the bytes as they are) and 64 keeps them as they are
	/// whenever compressing would not make them smaller. The default is (65, 0, 0, 0). Other
	/// values are refused with an error and change nothing.
	bool setCompressionOptions(int properties, int data, int reserved1, int reserved2);

	/// The properties tree: the one `save` writes, or the one `load` read (null when the file has
	/// none); a load that fails leaves it as it was.
	Properties* properties() const { return m_properties.get(); }
	void setProperties(std::unique_ptr<Properties> properties);
	/// Hands the properties tree over; the file keeps none.
	std::unique_ptr<Properties> takeProperties();

	/// Receives progress reports and is handed to the plug-ins; may be null. A cancel stops a
	/// save before it replaces anything and a load before it hands anything out (both fail, with
	/// `canceled` true and no error line).
	void setProgress(Progress* progress) { m_progress = progress; }
	/// True when the last `save` or `load` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

	/// Writes the properties tree and the objects in list order. False, with the reason logged,
	/// when an object has no block type or writing fails.
	bool save(const DataList& data);
	/// The objects of the file, in their order (−1), or only the one at that position (others
	/// are skipped unread, their slots left empty). An object whose block type nobody knows is
	/// skipped with a warning and leaves an empty slot, so positions stay those of the file.
	/// Empty, with the reason logged, when the bytes are not a sound file or it has no object at
	/// the position asked for.
	std::optional<OwningDataList> load(int index = -1);
	/// How many bytes the file read last took, from where it started.
	std::uint64_t getReadPosition() const { return m_readPosition; }

private:
	enum class Mode
	{
		Buffer,
		Path,
		Input,
		Output
	};

	std::string place() const;
	bool write(ByteSink& sink, const DataList& data);
	/// As `write`, and fails on any error logged meanwhile: for a save that replaces something.
	bool writeWhole(ByteSink& sink, const DataList& data);

	Mode m_mode;
	std::vector<char>* m_buffer = nullptr;
	std::string m_path;
	std::istream* m_in = nullptr;
	std::ostream* m_out = nullptr;
	std::unique_ptr<Properties> m_properties;
	int m_compression[4] = {65, 0, 0, 0};
	Progress* m_progress = nullptr;
	std::uint64_t m_readPosition = 0;
	bool m_canceled = false;
};
}
