// The registration's "methodSequence" text, set through its parameter as a stored setting or
// `--param` would set it, then every settings part of the sequence it made read back. Parsing
// builds a sequence or says why not, never crashes, and every part has settings to show.
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/GenericASC.h"
#include "fuzz/common/ModuleOnce.h"
#include "host/core/ParameterBase.h"
#include "host/core/Properties.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Fuzz::initialiseModuleOnce();
	GenericASC fixed, moving;
	ASCRegistration registration(fixed, moving, nullptr, nullptr);
	ParameterBase* sequence = registration.parameter("methodSequence");
	if (!sequence)
		__builtin_trap();
	Properties stored;
	stored.setParamText("methodSequence", std::string(reinterpret_cast<const char*>(data), size));
	sequence->configure(&stored);
	for (const Algorithm::SettingsPart& part : registration.settingsParts())
	{
		if (!part.settings || part.path.empty())
			__builtin_trap();
		Properties shown;
		part.settings->configuration(&shown);
	}
	Properties all;
	registration.configuration(&all);
	return 0;
}
