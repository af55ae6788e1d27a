// Model paths as other modules give them, resolved against the model root and looked up through
// the module's model set registry. The root holds a model file, one in a sub-folder, a folder, a
// pipe, a link that leaves the root and one that loops; beside it lies a file that must stay out
// of reach. Only a regular file below the root is ever resolved or read, and nothing waits.
#include "anatomy/ml/ModelFactory.h"
#include "host/core/Log.h"
#include "host/ml/MachineLearningModel.h"
#include "host/ml/ModelPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

/// Made once, removed when the process ends.
class ModelRoot
{
public:
	ModelRoot()
	{
		std::string pattern = (fs::temp_directory_path() / "kestrion-fuzz-models-XXXXXX").string();
		if (::mkdtemp(pattern.data()) == nullptr)
			std::abort();
		m_folder = pattern;
		root = m_folder / "root";
		fs::create_directories(root / "sub" / "deeper");
		std::ofstream(root / "model.txt") << "gaussian sigma=2\n";
		std::ofstream(root / "sub" / "model.txt") << "gaussian\n";
		std::ofstream(m_folder / "outside.txt") << "gaussian sigma=3\n";
		::mkfifo((root / "pipe").c_str(), 0600);
		fs::create_symlink(m_folder / "outside.txt", root / "out");
		fs::create_symlink("sub/model.txt", root / "inside");
		fs::create_symlink("loop", root / "loop");
		canonicalRoot = fs::canonical(root);
	}
	~ModelRoot()
	{
		std::error_code ignored;
		fs::remove_all(m_folder, ignored);
	}
	fs::path root;
	fs::path canonicalRoot;

private:
	fs::path m_folder;
};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	static const ModelRoot models;
	Log::g_globalLevel = Log::Error + 1;
	ML::setModelRoot(models.root.string());
	const std::string path(reinterpret_cast<const char*>(data), size);
	if (const std::optional<std::string> resolved = ML::resolveModelPath(path))
	{
		const fs::path file(*resolved);
		const std::string relative = file.lexically_relative(models.canonicalRoot).string();
		if (!fs::is_regular_file(file) || relative.empty() || relative.rfind("..", 0) == 0)
			__builtin_trap();
	}
	AnatomyPlugin::ModelFactory factory;
	factory.registerModelSet(AnatomyPlugin::ModelFactory::ModelSet("set", "1", {{"model", {}, {{"gaussian", path}}}}), true);
	factory.createModel("set", "1", "model", "gaussian", true);
	ML::setModelRoot("");
	return 0;
}
