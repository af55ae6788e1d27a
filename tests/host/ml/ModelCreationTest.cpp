/*
 * Covers the way from a model path to a model: the registry of engines by name, the checks on a
 * path below the model root, and the reading of the text that names an engine and its settings.
 * The tests build real folders, links and pipes under a temporary root and expect each refusal to
 * yield no model and a logged error. The last test replaces the file in a second thread while
 * models are created from it. Registry and model root are shared by the whole process, so the
 * tests put back what they change.
 */
#include "tests/support/LogCapture.h"
#include "host/core/TemporaryDirectory.h"
#include "host/ml/Engine.h"
#include "host/ml/MachineLearningModel.h"
#include "tests/host/ml/MlFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kestrion;

namespace
{
/// An engine of the tests: settings "ok" give a model, anything else none.
class EchoEngine : public ML::Engine
{
public:
	std::string name() const override { return "echo"; }
	bool isReady() const override { return ready; }
	std::unique_ptr<ML::MachineLearningModel> createModel(const std::string& settings, ML::PredictionOutput) const override
	{
		struct Model : ML::MachineLearningModel
		{
			ML::DataItem predict(const ML::DataItem& input) override { return input; }
		};
		// A match anywhere in the text is enough: "token" gives a model too.
		return settings.find("ok") != std::string::npos ? std::make_unique<Model>() : nullptr;
	}
	// Public so that a test can switch readiness while the registry owns the engine.
	bool ready = true;
};
}

TEST(MlEngine, RegistryHoldsInProcessEnginesByName)
{
	Log::ScopedCapture capture;
	EXPECT_TRUE(ML::Engine::isRegistered("gaussian", true));
	EXPECT_FALSE(ML::Engine::isRegistered("libtorch.so", false));
	auto echo = std::make_unique<EchoEngine>();
	// Taken before ownership moves to the registry, and used only while the engine is registered.
	EchoEngine* engine = echo.get();
	ASSERT_TRUE(ML::Engine::registerEngine(std::move(echo)));
	EXPECT_FALSE(ML::Engine::registerEngine(std::make_unique<EchoEngine>()));
	EXPECT_FALSE(ML::Engine::registerEngine(nullptr));
	// "echo" comes first although "gaussian" was there before it, so the order is not that of
	// registration.
	EXPECT_EQ(ML::Engine::names(), (std::vector<std::string>{"echo", "gaussian"}));
	engine->ready = false;
	// The second argument asks for readiness as well: an engine that is not ready is still found
	// by name, but not as a usable one.
	EXPECT_TRUE(ML::Engine::isRegistered("echo", false));
	EXPECT_FALSE(ML::Engine::isRegistered("echo", true));
	EXPECT_TRUE(ML::Engine::unregisterEngine("echo"));
	EXPECT_FALSE(ML::Engine::unregisterEngine("echo"));
	EXPECT_EQ(capture.texts(Log::Error).size(), 2u);
}

TEST(MlModelCreation, ReadsOnlyModelTextsBelowTheRoot)
{
	Testing::ModelRoot root;
	Filesystem::TemporaryDirectory outside;
	namespace fs = std::filesystem;
	fs::create_directory(root.path() + "/sub");
	root.write("model.txt", "gaussian sigma=2\n");
	root.write("sub/model.txt", "  gaussian\n");
	// This file and the next hold a valid model text, so only their names can be the reason for
	// refusing them.
	root.write("libmodel.so", "gaussian sigma=2");
	root.write("model.so.1", "gaussian sigma=2");
	// The literal is split because a hex escape takes in every hex digit that follows, and the E
	// of ELF is one. The length 7 covers the byte 0x7f, three letters and three further bytes.
	root.write("elf.bin", std::string("\x7f" "ELF\x02\x01\x01", 7));
	root.write("bad.txt", "gaussian sigma=-1");
	root.write("unknown.txt", "torch weights.pt");
	root.write("empty.txt", " \n");
	const std::string foreign = outside.path().string() + "/model.txt";
	std::ofstream(foreign) << "gaussian sigma=2";
	fs::create_symlink(foreign, root.path() + "/linked.txt");
	fs::create_symlink(root.path() + "/model.txt", root.path() + "/inner-link.txt");

	struct PathCase
	{
		std::string path;
		bool created;
	};
	// A path with ".." is refused even where it leads back to a valid file below the root, while
	// an absolute path or a link is accepted if its target lies inside.
	const PathCase cases[] = {
		{"model.txt", true},
		{"sub/model.txt", true},
		{root.path() + "/model.txt", true},
		{"inner-link.txt", true},
		{"sub/../model.txt", false},
		{"../" + fs::path(root.path()).filename().string() + "/model.txt", false},
		{foreign, false},
		{"linked.txt", false},
		{"libmodel.so", false},
		{"model.so.1", false},
		{"elf.bin", false},
		{"sub", false},
		{"missing.txt", false},
		{"", false},
		{"bad.txt", false},
		{"unknown.txt", false},
		{"empty.txt", false},
	};
	for (const PathCase& c : cases)
	{
		// A capture for each case ties the errors to that path: there must be some exactly when no
		// model was created.
		Log::ScopedCapture capture;
		std::unique_ptr<ML::MachineLearningModel> model = ML::MachineLearningModel::create(c.path, ML::PredictionOutput::Image);
		EXPECT_EQ(model != nullptr, c.created) << c.path;
		EXPECT_EQ(capture.texts(Log::Error).empty(), c.created) << c.path;
	}

	// Without a root nothing is read.
	ML::setModelRoot("");
	Log::ScopedCapture capture;
	EXPECT_EQ(ML::MachineLearningModel::create(root.path() + "/model.txt", ML::PredictionOutput::Image), nullptr);
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Refusing model path '" + root.path() + "/model.txt': no model root is configured"});
}

TEST(MlModelCreation, ReadingTakesMemoryForTheFileNotForTheLimit)
{
	// A limit far beyond the file, up to the largest size there is, reads the whole file.
	Testing::ModelRoot root;
	root.write("model.txt", "gaussian sigma=2\n");
	// 2^44 bytes are 16 TiB, more than a buffer could be given up front, and adding one to the
	// largest size would wrap to 0.
	for (const std::size_t limit : {std::size_t(1) << 44, std::numeric_limits<std::size_t>::max()})
	{
		const std::optional<ML::ModelFileText> file = ML::readModelFile("model.txt", limit);
		ASSERT_TRUE(file.has_value()) << limit;
		EXPECT_EQ(file->text, "gaussian sigma=2\n") << limit;
	}
	// A file longer than the limit is cut, not refused: the first 8 bytes are the engine name.
	const std::optional<ML::ModelFileText> head = ML::readModelFile("model.txt", 8);
	ASSERT_TRUE(head.has_value());
	EXPECT_EQ(head->text, "gaussian");
}

TEST(MlModelCreation, ReadsTheFileItCheckedWhileThePathIsSwapped)
{
	// Between its checks and its read, the path turns into a link out of the root or a named
	// pipe: the file read is the one checked, and a pipe is refused without waiting for a writer.
	Testing::ModelRoot root;
	Filesystem::TemporaryDirectory outside;
	const std::string foreign = outside.path().string() + "/model.txt";
	std::ofstream(foreign) << "gaussian sigma=2";
	// Its negative sigma gives no model. Of the three things the path can be, only the file
	// outside could give one, so a single created model proves that the link was followed.
	const std::string refused = root.write("refused.txt", "gaussian sigma=-1");
	const std::string pipe = root.path() + "/pipe";
	ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
	const std::string swapped = root.path() + "/swapped.txt";
	const std::string next = root.path() + "/next";

	std::atomic<bool> done{false};
	std::atomic<bool> blocked{false};
	std::atomic<int> attempts{0};
	std::thread swapper([&] {
		// Blocked means no attempt ended for 5 seconds: a slow, loaded machine is not blocked.
		auto lastProgress = std::chrono::steady_clock::now();
		int seen = 0;
		for (unsigned turn = 0; !done; ++turn)
		{
			if (const int now = attempts; now != seen)
			{
				seen = now;
				lastProgress = std::chrono::steady_clock::now();
			}
			if (blocked || std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(5))
			{
				// A reader waits on the pipe: a writer that comes and goes lets it go on.
				blocked = true;
				// Opening a pipe for writing without blocking fails at once when nobody reads, so
				// this thread cannot hang itself. Closing the writer gives a waiting reader its
				// end of file.
				if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
					::close(writer);
				continue;
			}
			// The new entry is made under a second name and renamed over the path, which therefore
			// never goes missing once it exists. Successive turns use different files because
			// renaming between two links to the same file does nothing and would leave the second
			// name in place.
			const int made = turn % 3 == 0 ? ::link(refused.c_str(), next.c_str())
				: turn % 3 == 1			   ? ::symlink(foreign.c_str(), next.c_str())
										   : ::link(pipe.c_str(), next.c_str());
			if (made == 0)
				::rename(next.c_str(), swapped.c_str());
		}
	});
	int created = 0;
	// Stops as soon as the other thread reports a block, so the test fails and does not hang.
	// Early attempts may find no file yet, which gives no model either.
	for (int attempt = 0; attempt < 30000 && !blocked; ++attempt)
	{
		Log::ScopedCapture capture;
		created += ML::MachineLearningModel::create("swapped.txt", ML::PredictionOutput::Image) != nullptr;
		++attempts;
	}
	// Must come before the join, as the swapping loop ends on this flag alone.
	done = true;
	swapper.join();
	EXPECT_FALSE(blocked);
	EXPECT_EQ(created, 0);
}
