#include "host/app/DataFiles.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFileFormat.h"

#include <algorithm>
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
	std::string extension = std::filesystem::path(path).extension().string();
	std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
	if (extension == ".kvx")
		return true;
	char head[sizeof KestrionFileFormat::magic] = {};
	std::ifstream file(path, std::ios::binary);
	return file.read(head, sizeof head) && std::memcmp(head, KestrionFileFormat::magic, sizeof head) == 0;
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
		if (!isDataFile(path))
		{
			Log::log(Log::Error, category, "Cannot read input " + path + ": no reader for this kind of file");
			return false;
		}
		// The file reports what is wrong with it.
		std::optional<OwningDataList> loaded = KestrionFile(path).load();
		if (!loaded)
			return false;
		for (std::unique_ptr<Data>& object : loaded->extractAll())
			data.add(std::move(object));
	}
	return true;
}

bool writeOutputs(const DataList& data, const std::string& path)
{
	for (const AlgorithmFactory* factory : FactoryRegistry::instance().algorithmFactories())
		for (const AlgorithmFactory::Descriptor* descriptor : factory->compatibleIoDescriptors(data))
		{
			std::unique_ptr<Algorithm> algorithm = descriptor->creator(data);
			auto* writer = dynamic_cast<IoAlgorithm*>(algorithm.get());
			if (!writer)
				continue;
			writer->setLocation(path);
			writer->compute();
			if (writer->status() != Algorithm::Success)
			{
				Log::log(Log::Error, category, "Cannot write " + path + ": " + descriptor->name + " failed (status " +
					std::to_string(writer->status()) + ")");
				return false;
			}
			Log::log(Log::Info, category, "Wrote " + path + " with " + descriptor->name);
			return true;
		}
	Log::log(Log::Error, category, "Cannot write " + path + ": no registered file format accepts this data");
	return false;
}

std::string describeData(const Data& data)
{
	const std::string text = FactoryRegistry::instance().dataDescription(data);
	return text.empty() ? data.describe() : text;
}
}
