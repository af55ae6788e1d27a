// A display-options block as a file brings it (JSON): configuring never crashes, every
// enumeration parameter keeps a value of its enumeration, and styles still resolve.
#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/core/PropertiesIO.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// Compares the stored value as a plain integer with the declared values of T, so a number cast
// into the enumeration without a matching enumerator aborts the run.
template <typename T>
void expectDeclaredValue(const Kestrion::Parameter<T>& parameter)
{
	if (!Kestrion::PropertiesText::enumValues<T>().holds(static_cast<long long>(parameter.value())))
		std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Log::g_globalLevel = Log::Error + 1;
	// The explicit size keeps NUL bytes inside the text, where a C string would end at the first
	// one.
	const auto file = PropertiesIO::loadFromString(std::string(reinterpret_cast<const char*>(data), size));
	if (!file)
		return 0;
	ASCDisplayOptions options;
	options.configure(file.get());
	expectDeclaredValue(options.meshRenderMode);
	expectDeclaredValue(options.meshMaterialMode);
	expectDeclaredValue(options.showImages);
	expectDeclaredValue(options.pointcloudMaterialMode);
	expectDeclaredValue(options.graphRenderMode);

	// The structure holds a keypoint under the same key, "tip", that the style lookup below asks
	// for.
	GenericAnatomicalStructure structure("Kestrion.Spine.L1");
	structure.keypoints()["tip"].set(Eigen::Vector3d(1, 2, 3));
	options.combinedStyles(structure, AnatomyPlugin::ContentType::Keypoints, "tip", std::set<std::string>{"focus"});
	// Writes the configured options to a fresh tree and configures a second object from it; the
	// two are not compared, so only a crash counts here.
	Properties saved;
	options.configuration(&saved);
	ASCDisplayOptions copy;
	copy.configure(&saved);
	return 0;
}
