// A test-only plug-in: what the loader and the host application are tested with. Its variants
// differ only in their descriptor (TestPluginDescriptor.cpp); this part is compiled once for all.

#include "TestPlugin.h"
#include "TestPluginAlgorithms.h"

#include "tests/support/MemoryRepository.h"
#include "host/core/Resource.h"
#include "host/lib/algorithm/AlgorithmControllerFactory.h"
#include "host/lib/algorithm/AlgorithmFactory.h"
#include "host/lib/algorithm/DataAnnotationFactory.h"
#include "host/lib/algorithm/KestrionLibPlugin.h"
#include "host/lib/algorithm/PluginAutoRegistrationGuard.h"
#include "host/lib/algorithm/PluginDescriptor.h"
#include "host/lib/algorithm/PluginListings.h"
#include "host/lib/data/DataComponent.h"
#include "host/lib/data/DataComponentFactory.h"
#include "host/lib/display/DataDisplayHandlerFactory.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFilePlugin.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>
#include <stdexcept>

namespace Kestrion::Testing
{
namespace
{
const char pluginId[] = "Kestrion.Test";

class TestComponent : public DataComponent<TestComponent>
{
public:
	std::string id() const override { return "TestComponent"; }
	bool operator==(const TestComponent&) const { return true; }
};

class TextDisplayHandler : public DataDisplayHandler
{
public:
	bool handlesType(const Data* data) const override { return dynamic_cast<const TextData*>(data) != nullptr; }
};

/// Text objects in the native data file: the text's bytes.
class TextFilePlugin : public KestrionFilePlugin
{
public:
	TextFilePlugin()
		: KestrionFilePlugin({7000}, 1)
	{
	}
	std::string name() const override { return "Test text"; }
	Data* loadInstance(std::uint32_t typeId, std::uint32_t) override { return typeId == 7000 ? new TextData("") : nullptr; }
	std::uint32_t saveType(const Data* data) override { return dynamic_cast<const TextData*>(data) ? 7000 : 0; }
	bool load(std::uint32_t, Data* data, std::istream& in, Progress*) override
	{
		static_cast<TextData*>(data)->setText(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
		return true;
	}
	bool save(Data* data, std::ostream& out, Progress*) override
	{
		out << static_cast<const TextData*>(data)->text();
		return static_cast<bool>(out);
	}
};

class TestAlgorithmFactory : public AlgorithmFactory
{
public:
	TestAlgorithmFactory()
		: AlgorithmFactory("Test")
	{
		registerAlgorithm<GenerateText>("GenerateText", "Test;Generate Text");
		registerAlgorithm<AlwaysFail>("AlwaysFail", "Test;Always Fail");
		registerAlgorithm<ErrorThenSuccess>("ErrorThenSuccess", "Test;Error Then Success");
		registerAlgorithm<ThrowOnCreate>("ThrowOnCreate", "Test;Throw On Create");
		registerAlgorithm<NeedsText>("NeedsText", "Test;Needs Text");
		registerAlgorithm<TextFile>("TextFile", "IO;Test;Text File");
	}
};

class TestAnnotationFactory : public DataAnnotationFactory
{
public:
	std::string dataDescription(const Data& data) const override
	{
		const auto* text = dynamic_cast<const TextData*>(&data);
		return text ? "Text: " + text->text() : std::string();
	}
};

class TestPlugin : public KestrionLibPlugin
{
public:
	~TestPlugin() override = default;
	std::string vendorName() const override { return "Kestrion tests"; }
	std::string description() const override { return "Test-only plug-in."; }

	std::int32_t init() override
	{
		registerFactories(std::make_unique<TestAlgorithmFactory>(), std::make_unique<AlgorithmControllerFactory>("Test"),
			std::make_unique<TestAnnotationFactory>());
		DataComponentFactory::get().registerComponent("TestComponent", [] { return std::make_unique<TestComponent>(); });
		DataDisplayHandlerFactory::registerHandler("Test.TextDisplayHandler", [] { return std::make_unique<TextDisplayHandler>(); });
		PluginListings::publish("Test listing", [] { return std::vector<std::string>{"one", "two"}; });
		KestrionFile::addPlugin(std::make_unique<TextFilePlugin>());
		m_repository = std::make_unique<Resource::MemoryRepository>("KestrionTestPlugin");
		m_repository->add("hello.txt", ByteBuffer::fromString("hello"));
		Resource::addRepository(m_repository.get());

		// Lets tests make the initialisation fail after it registered everything.
		if (std::getenv("KESTRION_TEST_PLUGIN_INIT_THROW"))
			throw std::runtime_error("refused by the test");
		int result = 0;
		if (const char* text = std::getenv("KESTRION_TEST_PLUGIN_INIT_RESULT"))
			std::from_chars(text, text + std::strlen(text), result);
		return result;
	}

private:
	std::unique_ptr<Resource::MemoryRepository> m_repository;
};

const char* idCallback()
{
	return pluginId;
}

PluginAutoRegistrationGuard guard(idCallback);
}

PluginBase* createTestPlugin()
{
	return new TestPlugin;
}
}

extern "C" __attribute__((visibility("default"))) const char* kestrionPluginId()
{
	return Kestrion::Testing::pluginId;
}
