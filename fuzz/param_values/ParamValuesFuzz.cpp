// `--param key=value` settings as the command line hands them over (one per line, split at the
// first '='), applied by the application to one of a few of the module's algorithms: the first
// byte chooses which. A setting is taken or refused with its reason, never a crash, and what was
// taken lies within every declared range.
#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/processing/SmoothMeshes.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/structures/GenericASC.h"
#include "fuzz/common/ModuleOnce.h"
#include "host/app/AlgorithmSettings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Fuzz::initialiseModuleOnce();
	if (size == 0)
		return 0;
	std::vector<std::pair<std::string, std::string>> settings;
	const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
	for (std::size_t start = 0; start <= text.size();)
	{
		const std::size_t end = std::min(text.find('\n', start), text.size());
		const std::string line = text.substr(start, end - start);
		if (const std::size_t equals = line.find('='); equals != std::string::npos && equals > 0)
			settings.emplace_back(line.substr(0, equals), line.substr(equals + 1));
		start = end + 1;
	}

	GenericASC fixed, moving;
	std::unique_ptr<Algorithm> algorithm;
	switch (data[0] % 4)
	{
	case 0: algorithm = std::make_unique<ASCRegistration>(fixed, moving, nullptr, nullptr); break;
	case 1: algorithm = std::make_unique<AnatomicalStructureProcessing::SmoothMeshes>(fixed); break;
	case 2: algorithm = std::make_unique<ASCIoAlgorithm>(); break;
	default: algorithm = std::make_unique<EvaluateLinearShapeModel>(fixed, nullptr); break;
	}
	if (App::applySettings(*algorithm, settings, "fuzzed") && !algorithm->settingsOutOfRange().empty())
		__builtin_trap();
	App::describeSettings(*algorithm);
	return 0;
}
