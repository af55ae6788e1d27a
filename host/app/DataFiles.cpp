#include "host/app/DataFiles.h"

#include "host/core/FilesystemPath.h"
#include "host/core/Log.h"
#include "host/core/String.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"
#include "host/lib/algorithm/MeshIoAlgorithm.h"
#include "host/lib/algorithm/NiftiIoAlgorithm.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Kestrion::App
{
namespace
{
const char* const category = "kestrion";

/// A native data file by its extension or, whatever its name, by its first bytes.
bool isDataFile(const std::string& path)
{
	if (String::toLowerCopy(Filesystem::Path(path).extension()) == "kvx")
		return true;
	char head[sizeof KestrionFileFormat::magic] = {};
	std::ifstream file(path, std::ios::binary);
	return file.read(head, sizeof head) && std::memcmp(head, KestrionFileFormat::magic, sizeof head) == 0;
}

using CreateCompatible = bool (*)(const DataList&, Algorithm**);

/// The host's own file formats, tried after the module's.
constexpr CreateCompatible hostFormats[] = {
	&KestrionFileIoAlgorithm::createCompatible,
	&MeshIoAlgorithm::createCompatible,
	&NiftiIoAlgorithm::createCompatible,
};

/// The first IO algorithm, the module's before the host's, that accepts the data (none: a
/// reader) and the file's extension, and, for reading, the file itself.
std::unique_ptr<IoAlgorithm> ioAlgorithmFor(const DataList& data, const std::string& path, bool reading)
{
	const Filesystem::Path file(path);
	const auto suits = [&](IoAlgorithm* io) {
		return io && (io->ioMode() == IoAlgorithm::IoMode::Read) == reading && !io->supportedFileExtensions().empty() &&
			   io->hasSupportedExtension(file) && (!reading || io->canRead(file));
	};
	for (const AlgorithmFactory* factory : FactoryRegistry::instance().algorithmFactories())
		for (const AlgorithmFactory::Descriptor* descriptor : factory->compatibleIoDescriptors(data))
		{
			std::unique_ptr<Algorithm> algorithm = descriptor->creator(data);
			if (suits(dynamic_cast<IoAlgorithm*>(algorithm.get())))
				return std::unique_ptr<IoAlgorithm>(static_cast<IoAlgorithm*>(algorithm.release()));
		}
	for (CreateCompatible create : hostFormats)
	{
		Algorithm* created = nullptr;
		if (!create(data, &created))
			continue;
		std::unique_ptr<IoAlgorithm> io(static_cast<IoAlgorithm*>(created));
		if (suits(io.get()))
			return io;
	}
	return nullptr;
}

/// Any registered IO algorithm that takes the data, whatever the extension: the formats that
/// declare none accept every location.
std::unique_ptr<IoAlgorithm> anyWriterFor(const DataList& data)
{
	for (const AlgorithmFactory* factory : FactoryRegistry::instance().algorithmFactories())
		for (const AlgorithmFactory::Descriptor* descriptor : factory->compatibleIoDescriptors(data))
		{
			std::unique_ptr<Algorithm> algorithm = descriptor->creator(data);
			auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
			if (io && io->supportedFileExtensions().empty())
				return std::unique_ptr<IoAlgorithm>(static_cast<IoAlgorithm*>(algorithm.release()));
		}
	return nullptr;
}
}

bool readInputs(const std::vector<std::string>& paths, OwningDataList& data)
{
	for (const std::string& path : paths)
	{
		std::error_code error;
		if (!std::filesystem::exists(path, error))
		{
			Log::log(Log::Error, category, "Cannot read input " + path + ": no such file or folder");
			return false;
		}
		if (isDataFile(path))
		{
			// The file reports what is wrong with it.
			std::optional<OwningDataList> loaded = KestrionFile(path).load();
			if (!loaded)
				return false;
			for (std::unique_ptr<Data>& object : loaded->extractAll())
				data.add(std::move(object));
			continue;
		}
		const std::unique_ptr<IoAlgorithm> reader = ioAlgorithmFor(DataList(), path, true);
		if (!reader)
		{
			Log::log(Log::Error, category, "Cannot read input " + path + ": no reader for this kind of file");
			return false;
		}
		reader->setLocation(path);
		reader->compute();
		if (reader->status() != Algorithm::Success)
		{
			Log::log(Log::Error, category, "Cannot read input " + path + " (status " + std::to_string(reader->status()) + ")");
			return false;
		}
		for (std::unique_ptr<Data>& object : reader->takeOutput().extractAll())
			data.add(std::move(object));
	}
	return true;
}

bool writeOutputs(const DataList& data, const std::string& path)
{
	std::unique_ptr<IoAlgorithm> writer = ioAlgorithmFor(data, path, false);
	if (!writer)
		writer = anyWriterFor(data);
	if (!writer)
	{
		Log::log(Log::Error, category, "Cannot write " + path + ": no registered file format accepts this data");
		return false;
	}
	writer->setLocation(path);
	writer->compute();
	if (writer->status() != Algorithm::Success)
	{
		Log::log(Log::Error, category, "Cannot write " + path + " (status " + std::to_string(writer->status()) + ")");
		return false;
	}
	Log::log(Log::Info, category, "Wrote " + path);
	return true;
}

std::string describeData(const Data& data)
{
	const std::string text = FactoryRegistry::instance().dataDescription(data);
	return text.empty() ? data.describe() : text;
}
}
