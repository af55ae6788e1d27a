#include "host/ml/ModelPath.h"

#include "host/core/Log.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace Kestrion::ML
{
namespace
{
namespace fs = std::filesystem;
const char* const category = "ML.MachineLearningModel";

std::mutex& rootMutex()
{
	static std::mutex mutex;
	return mutex;
}

std::string& rootSetting()
{
	static std::string root = [] {
		const char* fromEnvironment = std::getenv("KESTRION_MODEL_ROOT");
		return std::string(fromEnvironment ? fromEnvironment : "");
	}();
	return root;
}

std::nullopt_t refuse(const std::string& path, const std::string& reason)
{
	Log::log(Log::Error, category, "Refusing model path '" + path + "': " + reason);
	return std::nullopt;
}

/// True when `inner` is `outer` or lies below it (both canonical).
bool isBelow(const fs::path& inner, const fs::path& outer)
{
	auto i = inner.begin();
	for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
	{
		// A trailing separator gives an empty last part.
		if (o->empty() && std::next(o) == outer.end())
			break;
		if (i == inner.end() || *i != *o)
			return false;
	}
	return true;
}
}

std::string modelRoot()
{
	std::lock_guard<std::mutex> lock(rootMutex());
	return rootSetting();
}

void setModelRoot(std::string root)
{
	std::lock_guard<std::mutex> lock(rootMutex());
	rootSetting() = std::move(root);
}

std::optional<std::string> resolveModelPath(const std::string& path)
{
	const std::string root = modelRoot();
	if (root.empty())
		return refuse(path, "no model root is configured");
	if (path.empty() || path.find('\0') != std::string::npos)
		return refuse(path, "not a file name");
	const fs::path given(path);
	for (const fs::path& part : given)
		if (part == "..")
			return refuse(path, "it leaves its folder");

	std::error_code error;
	const fs::path canonicalRoot = fs::canonical(root, error);
	if (error)
		return refuse(path, "the model root cannot be found");
	const fs::path file = fs::canonical(given.is_absolute() ? given : fs::path(root) / given, error);
	if (error)
		return refuse(path, "no such file");
	if (!isBelow(file, canonicalRoot) || file == canonicalRoot)
		return refuse(path, "it lies outside the model root");
	if (!fs::is_regular_file(file, error))
		return refuse(path, "not a regular file");
	return file.string();
}
}
