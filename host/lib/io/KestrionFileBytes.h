#pragma once

#include "host/core/ByteBufferView.h"
#include "host/core/UnfinishedFiles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// Random-access bytes the native data file is read from: a span of memory or an open file.
/// Reads never go beyond `size`.
class ByteSource
{
public:
	virtual ~ByteSource() = default;
	virtual std::uint64_t size() const = 0;
	/// Copies `count` bytes from `offset`; false when they are not all there or reading fails.
	virtual bool read(std::uint64_t offset, void* out, std::size_t count) const = 0;
	/// The bytes themselves when they lie in memory; null for a file.
	virtual const unsigned char* memory() const { return nullptr; }
	/// The caller is about to read [offset, offset + count) front to back, and most likely what
	/// follows after it: a source may start fetching. Only a hint.
	virtual void willRead(std::uint64_t offset, std::uint64_t count) const
	{
		(void)offset;
		(void)count;
	}
};

/// A span of memory; the memory must outlive the source.
class MemorySource : public ByteSource
{
public:
	explicit MemorySource(ByteBufferView bytes)
		: m_bytes(bytes)
	{
	}
	std::uint64_t size() const override { return m_bytes.size(); }
	bool read(std::uint64_t offset, void* out, std::size_t count) const override;
	const unsigned char* memory() const override { return m_bytes.data(); }

private:
	ByteBufferView m_bytes;
};

/// An open file, read with positioned reads (no shared file position, no mapping). Large reads
/// keep the disk reading ahead of them, from a thread of the source's own.
class FileSource : public ByteSource
{
public:
	/// Null with `error` set when the file cannot be opened.
	static std::unique_ptr<FileSource> open(const std::string& path, std::string& error);
	~FileSource() override;
	FileSource(const FileSource&) = delete;
	FileSource& operator=(const FileSource&) = delete;

	std::uint64_t size() const override { return m_size; }
	bool read(std::uint64_t offset, void* out, std::size_t count) const override;
	/// Has the disk read ahead from `offset` to well beyond the range.
	void willRead(std::uint64_t offset, std::uint64_t count) const override;

private:
	class ReadAhead;

	FileSource(int descriptor, std::uint64_t size);
	int m_descriptor;
	std::uint64_t m_size;
	std::unique_ptr<ReadAhead> m_readAhead;
};

/// Where the native data file is written. Block headers are written first as placeholders and
/// patched once their payload is known, so a sink can overwrite and read back what it holds.
class ByteSink
{
public:
	virtual ~ByteSink() = default;
	virtual bool write(const void* data, std::size_t count) = 0;
	/// Bytes written so far.
	virtual std::uint64_t position() const = 0;
	/// Overwrites bytes already written.
	virtual bool patch(std::uint64_t offset, const void* data, std::size_t count) = 0;
	/// Reads back bytes already written.
	virtual bool readBack(std::uint64_t offset, void* out, std::size_t count) = 0;
	/// Why the last operation failed.
	const std::string& error() const { return m_error; }

protected:
	bool fail(std::string error)
	{
		m_error = std::move(error);
		return false;
	}

private:
	std::string m_error;
};

/// Bytes collected in memory.
class MemorySink : public ByteSink
{
public:
	bool write(const void* data, std::size_t count) override;
	std::uint64_t position() const override { return m_bytes.size(); }
	bool patch(std::uint64_t offset, const void* data, std::size_t count) override;
	bool readBack(std::uint64_t offset, void* out, std::size_t count) override;

	std::vector<char>& bytes() { return m_bytes; }

private:
	std::vector<char> m_bytes;
};

/// A new file written beside its target and renamed over it by `commit`, so a failed or
/// interrupted save never damages a file already at the target. Without `commit` the
/// temporary file is removed.
class FileSink : public ByteSink
{
public:
	/// Null with `error` set when the temporary file cannot be created.
	static std::unique_ptr<FileSink> create(const std::string& target, std::string& error);
	~FileSink() override;
	FileSink(const FileSink&) = delete;
	FileSink& operator=(const FileSink&) = delete;

	bool write(const void* data, std::size_t count) override;
	std::uint64_t position() const override { return m_position; }
	bool patch(std::uint64_t offset, const void* data, std::size_t count) override;
	bool readBack(std::uint64_t offset, void* out, std::size_t count) override;
	/// Writes what is buffered to the file: a file system that refuses the bytes (full, or past a
	/// size limit) says so before any of several files that go together is committed.
	bool finish() { return flush(); }
	/// Writes what is buffered, puts it on the disk and renames the file over the target.
	bool commit();
	/// Commits files that go together: every one is on the disk before any is renamed, and when
	/// one cannot replace its target the targets replaced before it get their former files back
	/// (or none, where there was none). False with `failed` the index of the file that failed
	/// (its `error` says why).
	static bool commitTogether(const std::vector<FileSink*>& sinks, std::size_t& failed);

private:
	explicit FileSink(std::string target);
	/// Writes what is buffered and puts it on the disk, closing the file.
	bool seal();
	/// Renames the sealed file over the target.
	bool renameOverTarget();
	/// Renames the sealed files over their targets, all or none; false with `failed` the index of
	/// the file that failed.
	static bool replaceTogether(const std::vector<FileSink*>& sinks, std::size_t& failed);
	/// Renames the sealed file over the target and puts the rename on the disk.
	bool replaceTarget();
	/// False, saying that the target (`together`: every target of the files that go together) was
	/// replaced although its folder could not be synced.
	bool failFolderSync(bool together);
	bool flush();
	bool writeAll(const void* data, std::size_t count);

	int m_descriptor = -1;
	std::string m_temporaryPath;
	/// Removed by a signal that ends the program before the file is renamed or removed.
	Filesystem::UnfinishedFile m_unfinished;
	std::string m_target;
	std::vector<unsigned char> m_buffer;
	std::size_t m_buffered = 0;
	std::uint64_t m_position = 0;
	bool m_committed = false;
};
}
