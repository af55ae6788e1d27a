#include "host/app/DataFiles.h"

#include "host/core/Log.h"
#include "host/lib/algorithm/FactoryRegistry.h"

#include <filesystem>
#include <system_error>

namespace Kestrion::App
{
namespace
{
const char* const category = "kestrion";
}

bool readInputs(const std::vector<std::string>& paths, OwningDataList&)
{
	// No reader of data files is registered with the host yet, so every input is refused with
	// the reason a user can act on.
	for (const std::string& path : paths)
	{
		std::error_code error;
		if (!std::filesystem::exists(path, error))
			Log::log(Log::Error, category, "Cannot read input " + path + ": no such file or folder");
		else
			Log::log(Log::Error, category, "Cannot read input " + path + ": no reader for this kind of file");
		return false;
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
