/*
 * Turns a model file into a model. Both create overloads go through createFor, which reads the
 * text, refuses what cannot be a model file, takes the first word as the engine's name and passes
 * the rest to that engine as settings. A refusal at any step gives null, and the engine is called
 * only after the other checks have passed.
 */
#include "host/ml/MachineLearningModel.h"

#include "host/core/Log.h"
#include "host/ml/Engine.h"
#include "host/ml/ModelPath.h"

#include <array>
#include <cctype>

namespace Kestrion::ML
{
namespace
{
const char* const category = "ML.MachineLearningModel";
/// Model files are short texts; anything longer is something else.
constexpr std::size_t maxModelFileBytes = 64 * 1024;

bool endsWith(const std::string& text, const std::string& suffix)
{
	return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// Shared libraries and executables by name or by their first bytes (ELF, PE, Mach-O).
bool looksLikeLibrary(const std::string& path, const std::string& head)
{
	// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
	// name.
	const std::string name = path.substr(path.find_last_of('/') + 1);
	if (endsWith(name, ".so") || name.find(".so.") != std::string::npos || endsWith(name, ".dll") || endsWith(name, ".dylib"))
		return true;
	// The ELF literal is split because the hex escape would otherwise take the E as another digit.
	static const std::array<std::string, 6> magics = {std::string("\x7f" "ELF"), std::string("MZ"), std::string("\xfe\xed\xfa\xce"),
		std::string("\xfe\xed\xfa\xcf"), std::string("\xce\xfa\xed\xfe"), std::string("\xcf\xfa\xed\xfe")};
	for (const std::string& magic : magics)
		if (head.compare(0, magic.size(), magic) == 0)
			return true;
	return false;
}

std::unique_ptr<MachineLearningModel> refuse(const std::string& path, const std::string& reason)
{
	Log::log(Log::Error, category, "Cannot create a model from '" + path + "': " + reason);
	return nullptr;
}

/// The model of the file; with `expected`, only when the file is for that engine.
std::unique_ptr<MachineLearningModel> createFor(std::string path, PredictionOutput output, const std::string* expected)
{
	// One byte more than allowed is asked for: a longer file then arrives as 65537 bytes and is
	// refused below, where a read of just 65536 would silently cut it.
	const std::optional<ModelFileText> file = readModelFile(path, maxModelFileBytes + 1);
	if (!file)
		return nullptr;
	const std::string& text = file->text;
	// Checked before the length, so that a large library is refused for what it is.
	if (looksLikeLibrary(file->path, text))
		return refuse(path, "a shared library or program is no model file");
	if (text.size() > maxModelFileBytes)
		return refuse(path, "the file is too long for a model file");
	// The casts matter: a negative char is no valid argument for isprint or isspace.
	for (const char c : text)
		if (!std::isprint(static_cast<unsigned char>(c)) && !std::isspace(static_cast<unsigned char>(c)))
			return refuse(path, "the file is not a model text");

	const std::size_t start = text.find_first_not_of(" \t\r\n");
	if (start == std::string::npos)
		return refuse(path, "the file is empty");
	// A file with nothing after the name gives npos, cut here to the text's size, so the settings
	// are empty. For "gaussian sigma=2" start is 0 and end 8, and the settings are " sigma=2".
	const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
	const std::string engine = text.substr(start, end - start);
	if (expected && engine != *expected)
		return refuse(path, "the file is a model of the engine '" + engine + "', not of '" + *expected + "'");
	// The engine may still be unregistered after this check; Engine::createModel looks it up again
	// and then returns null.
	if (!Engine::isRegistered(engine, true))
		return refuse(path, "no engine '" + engine + "' is available");
	return Engine::createModel(engine, text.substr(end), output);
}
}

MachineLearningModel::~MachineLearningModel() = default;

std::unique_ptr<MachineLearningModel> MachineLearningModel::create(std::string path, PredictionOutput output)
{
	return createFor(std::move(path), output, nullptr);
}

std::unique_ptr<MachineLearningModel> MachineLearningModel::create(std::string path, PredictionOutput output, const std::string& engine)
{
	return createFor(std::move(path), output, &engine);
}
}
