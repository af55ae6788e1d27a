#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Kestrion
{
class ByteSink;
class Data;
class DataList;
class Progress;
class Properties;

/// Writes one native data file at the end of a sink (KestrionFileFormat.md). Used by
/// `KestrionFile` only.
class KestrionFileWriter
{
public:
	/// `compression`: the four compression options of `KestrionFile`.
	KestrionFileWriter(ByteSink& sink, const int* compression, Progress* progress);

	/// False with `error` set when an object has no block type or the sink fails.
	bool write(const Properties* properties, const DataList& data, std::string& error);
	/// True when the last `write` was ended by the user's cancel.
	bool canceled() const { return m_canceled; }

private:
	bool writeTree(std::uint32_t type, const Properties& tree, std::string& error);
	bool writeBytes(std::uint32_t type, std::uint32_t version, const std::vector<unsigned char>& raw, int compression, std::string& error);
	bool writeObject(Data& data, std::string& error);
	/// Writes a placeholder header, lets `fill` write the payload and patches the header.
	bool writeStreamed(std::uint32_t type, std::uint32_t version,
		const std::function<bool(std::uint32_t& flags, std::uint64_t& checksum)>& fill, std::string& error);

	ByteSink& m_sink;
	int m_propertiesCompression;
	int m_dataCompression;
	Progress* m_progress;
	bool m_canceled = false;
};
}
