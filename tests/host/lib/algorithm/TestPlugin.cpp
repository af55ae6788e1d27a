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
#include "host/lib/display/GlObject.h"
#include "host/lib/display/GlView.h"
#include "host/lib/display/View.h"
#include "host/lib/gui/DefaultAlgorithmController.h"
#include "host/lib/gui/MainWindowBase.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/io/KestrionFilePlugin.h"

#include <QCoreApplication>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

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

/// A text in a view: draws nothing, except that the text "no memory to draw" fails to draw as an
/// object does whose copy of its data finds no memory, which the view names and nobody logs.
class TextObject : public GlObject
{
public:
	explicit TextObject(bool fails)
		: m_fails(fails)
	{
	}
	void draw(const GlView&) override
	{
		if (m_fails)
			throw std::bad_alloc();
	}
	std::string typeName() const override { return "text"; }

private:
	bool m_fails;
};

class TextDisplayHandler : public DataDisplayHandler
{
public:
	~TextDisplayHandler() override
	{
		for (const auto& [shown, object] : m_objects)
			shown.second->removeObject(object.get());
	}
	bool handlesType(const Data* data) const override { return dynamic_cast<const TextData*>(data) != nullptr; }
	void show(Data& data, GUI::View& view) override
	{
		std::unique_ptr<TextObject>& object = m_objects[{&data, &view.glView()}];
		if (object)
			return;
		object = std::make_unique<TextObject>(static_cast<const TextData&>(data).text() == "no memory to draw");
		view.glView().addObject(object.get());
	}
	void hide(Data& data, GUI::View& view) override
	{
		if (const auto found = m_objects.find({&data, &view.glView()}); found != m_objects.end())
		{
			view.glView().removeObject(found->second.get());
			m_objects.erase(found);
		}
	}
	void onViewDeleted(GUI::View& view) override
	{
		for (auto it = m_objects.begin(); it != m_objects.end();)
		{
			if (it->first.second != &view.glView())
			{
				++it;
				continue;
			}
			view.glView().removeObject(it->second.get());
			it = m_objects.erase(it);
		}
	}

private:
	std::map<std::pair<const Data*, GlView*>, std::unique_ptr<TextObject>> m_objects;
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

/// Generates text under texts that could forge output lines or drive a terminal.
class HostileText : public GenerateText
{
public:
	HostileText() { text.setDescription("Its text\x1b[2J\nF: forged setting"); }
	static std::string description() { return "Makes text\x1b[2J\nF: forged description"; }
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
		// Lets tests show what a plug-in's hostile texts do to the host's listings.
		if (std::getenv("KESTRION_TEST_PLUGIN_HOSTILE_TEXT"))
			registerAlgorithm<HostileText>("Hostile\x1b]2;t\x07", "Test;Hostile\nF: forged name");
	}
};

/// A panel whose "Close Panel" button closes its algorithm, and the panel with it, once the
/// click has returned: what a snapshot pressing it must survive.
class ClosingController : public DefaultAlgorithmController
{
public:
	explicit ClosingController(Algorithm* algorithm)
		: DefaultAlgorithmController(algorithm)
	{
		auto* button = new QPushButton(QStringLiteral("Close Panel"), this);
		layout()->addWidget(button);
		connect(button, &QPushButton::clicked, this, [this] {
			MainWindowBase* window = mainWindow();
			Algorithm* closed = this->algorithm();
			if (window)
				QTimer::singleShot(0, QCoreApplication::instance(), [window, closed] { window->closeAlgorithm(closed); });
		});
	}
};

/// The generic panel for the algorithm that works on a text, so that a snapshot can show it; the
/// closing one for the text generator.
class TestControllerFactory : public AlgorithmControllerFactory
{
public:
	TestControllerFactory()
		: AlgorithmControllerFactory("Test")
	{
		addController<NeedsText>([](NeedsText* algorithm) { return new DefaultAlgorithmController(algorithm); });
		addController<GenerateText>([](GenerateText* algorithm) { return new ClosingController(algorithm); });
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
		registerFactories(std::make_unique<TestAlgorithmFactory>(), std::make_unique<TestControllerFactory>(),
			std::make_unique<TestAnnotationFactory>());
		DataComponentFactory::get().registerComponent("TestComponent", [] { return std::make_unique<TestComponent>(); });
		DataDisplayHandlerFactory::registerHandler("Test.TextDisplayHandler", [] { return std::make_unique<TextDisplayHandler>(); });
		PluginListings::publish("Test listing", [] { return std::vector<std::string>{"one", "two"}; });
		if (std::getenv("KESTRION_TEST_PLUGIN_HOSTILE_TEXT"))
			PluginListings::publish("Hostile\x1b[2J\nF: forged title", [] { return std::vector<std::string>{"entry\x1b[2J\nF: forged entry"}; });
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
