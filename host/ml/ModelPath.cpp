#include "host/ml/ModelPath.h"

#include "host/core/FilesystemPath.h"
#include "host/core/Log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace
{
std::nullopt_t failure(std::string& reason, const char* text)
{
	reason = text;
	return std::nullopt;
}

/// The canonical path of a model file that may be read, or nothing with the reason.
std::optional<fs::path> resolve(const std::string& path, std::string& reason)
{
	const std::string root = modelRoot();
	if (root.empty())
		return failure(reason, "no model root is configured");
	if (path.empty() || path.find('\0') != std::string::npos)
		return failure(reason, "not a file name");
	const fs::path given(path);
	for (const fs::path& part : given)
		if (part == "..")
			return failure(reason, "it leaves its folder");

	std::error_code error;
	const fs::path canonicalRoot = fs::canonical(root, error);
	if (error)
		return failure(reason, "the model root cannot be found");
	const fs::path file = fs::canonical(given.is_absolute() ? given : fs::path(root) / given, error);
	if (error)
		return failure(reason, "no such file");
	if (!isBelow(file, canonicalRoot) || file == canonicalRoot)
		return failure(reason, "it lies outside the model root");
	if (!fs::is_regular_file(file, error))
		return failure(reason, "not a regular file");
	return file;
}

/// True when the opened file lies below the model root: where the system says the descriptor's
/// file is, which no link swapped in at the path since its check can change.
bool openedBelowRoot(int descriptor)
{
	std::error_code error;
	const fs::path opened = fs::read_symlink(Filesystem::descriptorPath(descriptor), error);
	if (error || !opened.is_absolute())
		return false;
	const fs::path canonicalRoot = fs::canonical(modelRoot(), error);
	return !error && isBelow(opened, canonicalRoot) && opened != canonicalRoot;
}
}

std::optional<std::string> resolveModelPath(const std::string& path)
{
	std::string reason;
	const std::optional<fs::path> file = resolve(path, reason);
	if (!file)
		return refuse(path, reason);
	return file->string();
}

std::optional<ModelFileText> readModelFile(const std::string& path, std::size_t limit)
{
	const std::optional<std::string> file = resolveModelPath(path);
	if (!file)
		return std::nullopt;
	// Checked and read through one opened file: the path may name a pipe or a link out of the
	// root by now, and a pipe opened plainly would wait for a writer.
	std::uint64_t size = 0;
	std::string problem;
	const int descriptor = Filesystem::openRegularFile(Filesystem::Path(*file), size, problem);
	if (descriptor < 0)
		return refuse(path, problem);
	// Grown as the bytes come: the limit bounds the read, not the memory set aside for it.
	ModelFileText read{*file, std::string()};
	char chunk[4096];
	bool failed = false;
	while (read.text.size() < limit)
	{
		const ssize_t done = ::read(descriptor, chunk, std::min(sizeof(chunk), limit - read.text.size()));
		if (done < 0 && errno == EINTR)
			continue;
		failed = done < 0;
		if (done <= 0)
			break;
		read.text.append(chunk, static_cast<std::size_t>(done));
	}
	const bool below = openedBelowRoot(descriptor);
	::close(descriptor);
	if (!below)
		return refuse(path, "it lies outside the model root");
	if (failed)
		return refuse(path, "the file cannot be read");
	return read;
}
}
