#include "host/app/DataFiles.h"

#include "host/core/FilesystemPath.h"
#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"
#include "host/core/String.h"
#include "host/core/UnfinishedFiles.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"
#include "host/lib/algorithm/MeshIoAlgorithm.h"
#include "host/lib/algorithm/NiftiIoAlgorithm.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>

namespace Kestrion::App
{
namespace
{
const char* const category = "App.DataFiles";

/// A native data file by its extension or, whatever its name, by its first bytes.
bool isDataFile(const std::string& path)
{
	if (String::toLowerCopy(Filesystem::Path(path).extension()) == "kvx")
		return true;
	std::uint64_t size = 0;
	std::string error;
	const int descriptor = Filesystem::openRegularFile(Filesystem::Path(path), size, error);
	if (descriptor < 0)
		return false;
	unsigned char head[sizeof KestrionFileFormat::magic] = {};
	const bool known = ::pread(descriptor, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
		std::memcmp(head, KestrionFileFormat::magic, sizeof head) == 0;
	::close(descriptor);
	return known;
}

using CreateCompatible = bool (*)(const DataList&, Algorithm**);

/// The host's own file formats, tried after the module's.
constexpr CreateCompatible hostFormats[] = {
	&KestrionFileIoAlgorithm::createCompatible,
	&MeshIoAlgorithm::createCompatible,
	&NiftiIoAlgorithm::createCompatible,
};

/// Offers every IO algorithm that takes the data (none: the readers), the module's before the
/// host's, until `take` keeps one; returns the kept one.
std::unique_ptr<IoAlgorithm> findIoAlgorithm(const DataList& data, const std::function<bool(IoAlgorithm&)>& take)
{
	for (const AlgorithmFactory* factory : FactoryRegistry::instance().algorithmFactories())
		for (const AlgorithmFactory::Descriptor* descriptor : factory->compatibleIoDescriptors(data))
		{
			std::unique_ptr<Algorithm> algorithm = descriptor->creator(data);
			auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
			if (io && take(*io))
				return std::unique_ptr<IoAlgorithm>(static_cast<IoAlgorithm*>(algorithm.release()));
		}
	for (CreateCompatible create : hostFormats)
	{
		Algorithm* created = nullptr;
		if (!create(data, &created))
			continue;
		std::unique_ptr<IoAlgorithm> io(static_cast<IoAlgorithm*>(created));
		if (io && take(*io))
			return io;
	}
	return nullptr;
}

/// The first IO algorithm that takes the data and the file's extension and, for reading, the
/// file itself.
std::unique_ptr<IoAlgorithm> ioAlgorithmFor(const DataList& data, const std::string& path, bool reading)
{
	const Filesystem::Path file(path);
	return findIoAlgorithm(data, [&](IoAlgorithm& io) {
		return (io.ioMode() == IoAlgorithm::IoMode::Read) == reading && !io.supportedFileExtensions().empty() &&
			   io.hasSupportedExtension(file) && (!reading || io.canRead(file));
	});
}

/// The extensions written for the data (every format's for none), in order; `any` tells whether
/// some format takes every location.
std::vector<std::string> extensionsFor(const DataList& data, bool& any)
{
	std::set<std::string> extensions;
	any = false;
	findIoAlgorithm(data, [&](IoAlgorithm& io) {
		const std::vector<std::string> own = io.supportedFileExtensions();
		any = any || own.empty();
		extensions.insert(own.begin(), own.end());
		return false;
	});
	return {extensions.begin(), extensions.end()};
}

std::string extensionText(const std::string& path)
{
	const std::string extension = Filesystem::Path(path).extension();
	return extension.empty() ? "files without an extension" : "." + extension + " files";
}

/// Runs the reader or writer on the path; false, with `failure` and the status logged, when it fails.
bool runOn(IoAlgorithm& io, const std::string& path, const std::string& failure)
{
	io.setLocation(path);
	io.compute();
	if (io.status() == Algorithm::Success)
		return true;
	Log::log(Log::Error, category, failure + " (status " + std::to_string(io.status()) + ")");
	return false;
}

/// Why the path names something no reader may open: a named pipe, a device or a socket would
/// make it wait for a writer or read for ever. Empty for files and folders.
std::string specialFileProblem(const std::string& path)
{
	struct stat status = {};
	if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
		return {};
	return S_ISFIFO(status.st_mode) ? "it is a named pipe, not a file" : "it is a device or socket, not a file";
}

/// Reads one input file into `data`; false with the reason logged. A read that logged an error
/// did not read what the file holds, even when the reader says it did.
bool readInput(const std::string& path, OwningDataList& data)
{
	// What went wrong while the file was read, whoever said it.
	LoggedErrors watch;
	std::vector<std::unique_ptr<Data>> objects;
	if (isDataFile(path))
	{
		// The file reports what is wrong with it.
		std::optional<OwningDataList> loaded = KestrionFile(path).load();
		watch.stop();
		if (!loaded)
			return false;
		// The reader leaves an empty slot, and a warning, for a block type no loaded module knows:
		// the rest would not be what the file holds.
		const std::size_t slots = loaded->size();
		objects = loaded->extractAll();
		if (const std::size_t unread = slots - objects.size(); unread > 0)
		{
			Log::log(Log::Error, category,
				fmt::format("Cannot read input {}: it holds {} data object{} that no loaded module reads", path, unread, unread == 1 ? "" : "s"));
			return false;
		}
	}
	else
	{
		const std::unique_ptr<IoAlgorithm> reader = ioAlgorithmFor(DataList(), path, true);
		if (!reader)
		{
			// A reader that looked at the file and refused it said why.
			const std::string why = watch.stop();
			Log::log(Log::Error, category, "Cannot read input " + path + ": " + (why.empty() ? "no reader for this kind of file" : why));
			return false;
		}
		const bool read = runOn(*reader, path, "Cannot read input " + path);
		watch.stop();
		if (!read)
			return false;
		objects = reader->takeOutput().extractAll();
	}
	if (const std::string why = watch.stop(); !why.empty())
	{
		Log::log(Log::Error, category, "Cannot read input " + path + ": " + why);
		return false;
	}
	for (std::unique_ptr<Data>& object : objects)
		data.add(std::move(object));
	return true;
}

std::string listed(const std::vector<std::string>& extensions)
{
	return fmt::format(".{}", fmt::join(extensions, ", ."));
}
}

bool readInputs(const std::vector<std::string>& paths, OwningDataList& data)
{
	for (const std::string& path : paths)
		if (!checkInput(path) || !readInput(path, data))
			return false;
	return true;
}

bool checkInput(const std::string& path)
{
	std::error_code error;
	if (!std::filesystem::exists(path, error))
	{
		Log::log(Log::Error, category, "Cannot read input " + path + ": no such file or folder");
		return false;
	}
	if (const std::string problem = specialFileProblem(path); !problem.empty())
	{
		Log::log(Log::Error, category, "Cannot read input " + path + ": " + problem);
		return false;
	}
	return true;
}

bool writeOutputs(const DataList& data, const std::string& path)
{
	std::unique_ptr<IoAlgorithm> writer = ioAlgorithmFor(data, path, false);
	if (!writer)
		writer = findIoAlgorithm(data, [](IoAlgorithm& io) { return io.supportedFileExtensions().empty(); });
	if (!writer)
	{
		bool any = false;
		const std::vector<std::string> extensions = extensionsFor(data, any);
		Log::log(Log::Error, category,
			extensions.empty() ? "Cannot write " + path + ": no registered file format accepts this data"
							   : fmt::format("Cannot write {}: no file format writes this data to {}; it is written to {}", path,
									 extensionText(path), listed(extensions)));
		return false;
	}
	return runOn(*writer, path, "Cannot write " + path);
}

bool checkOutputLocation(const std::string& path)
{
	std::error_code error;
	if (std::filesystem::is_directory(path, error))
	{
		Log::log(Log::Error, category, "Cannot write " + path + ": it is a folder; --output names the file to write");
		return false;
	}
	// No writer replaces a pipe or a device: said before the work, not after it.
	if (const std::string problem = specialFileProblem(path); !problem.empty())
	{
		Log::log(Log::Error, category, "Cannot write " + path + ": " + problem);
		return false;
	}
	const std::filesystem::path parent = std::filesystem::path(path).parent_path();
	const std::string folder = parent.empty() ? "." : parent.string();
	if (!std::filesystem::exists(folder, error))
	{
		Log::log(Log::Error, category, "Cannot write " + path + ": the folder " + folder + " does not exist");
		return false;
	}
	if (!std::filesystem::is_directory(folder, error))
	{
		Log::log(Log::Error, category, "Cannot write " + path + ": " + folder + " is not a folder");
		return false;
	}
	if (::access(folder.c_str(), W_OK | X_OK) != 0)
	{
		Log::log(Log::Error, category, "Cannot write " + path + ": the folder " + folder + " is not writable");
		return false;
	}
	// The probe below has a short name: a longer one than the folder takes would be refused only
	// when the output is written, after the work.
	const std::string name = std::filesystem::path(path).filename().string();
	if (const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX); longest > 0 && name.size() > static_cast<std::size_t>(longest))
	{
		Log::log(Log::Error, category,
			fmt::format("Cannot write {}: its name has {} bytes, and the folder {} takes names of at most {}", path, name.size(), folder, longest));
		return false;
	}
	// The permissions may allow what the file system refuses (read-only, /proc, full of names):
	// only making a file tells.
	const std::string probeName = (std::filesystem::path(folder) / ".kestrion-output-check").string();
	// Noted before it is made, by the part of its name known then: a signal that ends the program
	// in between leaves no probe behind.
	const Filesystem::UnfinishedFile unfinished(probeName, true);
	std::string probe = probeName + ".XXXXXX";
	const int descriptor = ::mkstemp(probe.data());
	if (descriptor < 0)
	{
		Log::log(Log::Error, category, "Cannot write " + path + ": no file can be made in the folder " + folder + " (" + std::strerror(errno) + ")");
		return false;
	}
	::close(descriptor);
	::unlink(probe.c_str());
	return true;
}

namespace
{
// Whether a file exists at `path` and is the one `known` describes (under another name or a link).
bool isSameFile(const struct stat& known, const std::string& path)
{
	struct stat status = {};
	return ::stat(path.c_str(), &status) == 0 && status.st_dev == known.st_dev && status.st_ino == known.st_ino;
}
}

bool checkOutputIsNoInput(const std::string& path, const std::vector<std::string>& inputs)
{
	struct stat output = {};
	// Nothing there yet: no input either.
	if (::stat(path.c_str(), &output) != 0)
		return true;
	for (const std::string& input : inputs)
	{
		if (isSameFile(output, input))
		{
			Log::log(Log::Error, category, "Cannot write " + path + ": it is the input file " + input + ", which writing would destroy");
			return false;
		}
	}
	return true;
}

bool checkOutput(const std::string& path, const std::vector<std::string>& inputs)
{
	return checkOutputLocation(path) && checkOutputIsNoInput(path, inputs);
}

bool checkPictureOutput(const std::string& path, const std::vector<std::string>& inputs, const std::string& command)
{
	if (String::toLowerCopy(Filesystem::Path(path).extension()) != "png")
	{
		Log::log(Log::Error, category, "Cannot write " + path + ": " + command + " writes PNG pictures, to .png files");
		return false;
	}
	return checkOutput(path, inputs);
}

bool checkSecondOutput(const std::string& path, const std::string& output, const std::string& option)
{
	std::error_code error;
	// Names of one file: the same after links and dots are resolved, or, both there, one inode.
	const std::filesystem::path first = std::filesystem::weakly_canonical(output, error);
	const std::filesystem::path second = error ? std::filesystem::path() : std::filesystem::weakly_canonical(path, error);
	struct stat existing = {};
	const bool same = (!error && first == second) || (::stat(output.c_str(), &existing) == 0 && isSameFile(existing, path));
	if (same)
		Log::log(Log::Error, category, "Cannot write " + path + ": it is the --output file " + output + ", which " + option + " would overwrite");
	return !same;
}

bool checkOutputExtension(const std::string& path, const DataList& data)
{
	bool any = false;
	const std::vector<std::string> extensions = extensionsFor(data, any);
	const std::string extension = String::toLowerCopy(Filesystem::Path(path).extension());
	if (any || std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
		return true;
	Log::log(Log::Error, category,
		fmt::format("Cannot write {}: no file format {} {}; {}", path, data.empty() ? "writes" : "writes this data to", extensionText(path),
			extensions.empty() ? "none is registered" : "the formats write " + listed(extensions)));
	return false;
}

std::string describeData(const Data& data)
{
	if (std::string text = FactoryRegistry::instance().dataDescription(data); !text.empty())
		return text;
	const std::string own = data.describe();
	const char* kind = nullptr;
	switch (data.kind())
	{
	case Data::ImageSetKind: kind = "image set"; break;
	case Data::PointCloudKind: kind = "point cloud"; break;
	case Data::GraphKind: kind = "graph"; break;
	case Data::TreeKind: kind = "tree"; break;
	case Data::MeshKind: kind = "mesh"; break;
	case Data::CompoundKind: kind = "compound data"; break;
	case Data::UnknownKind: return own.empty() ? "data object without a name" : own;
	}
	return kind ? (own.empty() ? kind : std::string(kind) + " \"" + own + "\"") : own;
}
}
