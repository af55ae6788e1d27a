// The main window as the host: it opens algorithms with their controllers, keeps them, and
// closes them when their data is deleted unless they survive that; its data widget files data.
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/AlgorithmActions.h"
#include "host/lib/algorithm/AlgorithmControllerFactory.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/data/LinkPose.h"
#include "host/lib/gui/DefaultAlgorithmController.h"
#include "host/lib/gui/MainWindowBase.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>

#include <functional>
#include <utility>
#include <vector>

namespace Kestrion
{
namespace
{
/// Records what happens to it; survives the deletion of its data when told to, and hands out a
/// mesh when computed.
class Watched : public Algorithm
{
public:
	explicit Watched(std::vector<std::string>& events, bool survives)
		: m_events(events)
		, m_survives(survives)
	{
	}
	~Watched() override { m_events.push_back("algorithm gone"); }
	void compute() override { setStatus(Success); }
	OwningDataList takeOutput() override
	{
		OwningDataList out;
		out.add(std::make_unique<Mesh>());
		return out;
	}
	bool survivesDataDeletion(const Data*) const override { return m_survives; }

private:
	std::vector<std::string>& m_events;
	bool m_survives;
};

class WatchedController : public DefaultAlgorithmController
{
public:
	explicit WatchedController(Watched* algorithm, std::vector<std::string>& events)
		: DefaultAlgorithmController(algorithm)
		, m_events(events)
	{
	}
	~WatchedController() override { m_events.push_back("controller gone"); }
	void init() override { m_events.push_back(display() && mainWindow() ? "init with window and display" : "init without"); }
	OwningDataList postprocessOutput(OwningDataList output) override
	{
		m_events.push_back("postprocess " + std::to_string(output.size()));
		return output;
	}

private:
	std::vector<std::string>& m_events;
};

std::vector<std::string> g_events;

/// Its run calls a hook that may close it, then notes its end with a member of its own; its
/// controller runs it at once when asked to.
class Closing : public Algorithm
{
public:
	~Closing() override { g_events.push_back("closing gone"); }
	void compute() override
	{
		duringCompute();
		g_events.push_back(m_end);
	}
	std::function<void()> duringCompute;
	std::string m_end = "run returns";
	bool computeImmediately = false;
};

/// Offers its hook as a button of its controller as well: an action, not a compute.
class ClosingInAction : public Closing, public AlgorithmActions
{
public:
	ClosingInAction()
	{
		m_end = "action returns";
		registerAction("act", "Act", [this] {
			duringCompute();
			g_events.push_back(m_end);
			return static_cast<int>(Success);
		});
	}
};

class WatchedControllers : public AlgorithmControllerFactory
{
public:
	WatchedControllers()
		: AlgorithmControllerFactory("Watched")
	{
		addController<Watched>([](Watched* a) { return new WatchedController(a, g_events); });
		addController<Closing>([](Closing* a) { return new DefaultAlgorithmController(a, QString(), a->computeImmediately, false); });
	}
};

class MainWindow : public ::testing::Test
{
protected:
	void SetUp() override
	{
		TestSupport::ensureApplication();
		g_events.clear();
		FactoryRegistry::instance().add(owner(), nullptr, std::make_unique<WatchedControllers>(), nullptr);
	}
	void TearDown() override { FactoryRegistry::instance().removeOwnedBy(owner()); }
	static const PluginBase* owner()
	{
		static const int tag = 0;
		return reinterpret_cast<const PluginBase*>(&tag);
	}
	/// An algorithm on the data, as a factory makes it.
	static std::unique_ptr<Watched> on(const DataList& data, bool survives)
	{
		auto algorithm = std::make_unique<Watched>(g_events, survives);
		algorithm->setFactoryInfo({"watched", "Watched", data});
		return algorithm;
	}
};

TEST_F(MainWindow, OpensAlgorithmsAndClosesThoseWhoseDataIsDeleted)
{
	MainWindowBase window;
	Data* kept = window.addData(std::make_unique<Mesh>());
	Data* deleted = window.addData(std::make_unique<Mesh>());
	AlgorithmController* fragile = window.openAlgorithm(on(DataList{kept, deleted}, false));
	ASSERT_NE(fragile, nullptr);
	AlgorithmController* sturdy = window.openAlgorithm(on(DataList{deleted}, true));
	ASSERT_NE(sturdy, nullptr);
	EXPECT_EQ(window.controllerOf(fragile->algorithm()), fragile);
	EXPECT_EQ(g_events, (std::vector<std::string>{"init with window and display", "init with window and display"}));
	g_events.clear();

	ASSERT_TRUE(window.dataModel().remove(deleted));
	EXPECT_EQ(g_events, (std::vector<std::string>{"controller gone", "algorithm gone"})) << "the controller goes first";
	EXPECT_EQ(window.openAlgorithms(), std::vector<Algorithm*>{sturdy->algorithm()});
	EXPECT_FALSE(window.dataModel().remove(deleted)) << "gone already";
	EXPECT_FALSE(window.closeAlgorithm(nullptr));
	// Algorithms no factory serves are not opened.
	EXPECT_EQ(window.openAlgorithm(nullptr), nullptr);
}

TEST_F(MainWindow, ComputeHandsTheOutputThroughTheControllerToTheDataModel)
{
	MainWindowBase window;
	Data* input = window.addData(std::make_unique<Mesh>());
	auto* controller = dynamic_cast<DefaultAlgorithmController*>(window.openAlgorithm(on(DataList{input}, false)));
	ASSERT_NE(controller, nullptr);
	controller->computeButton()->click();
	EXPECT_EQ(window.dataModel().dataList().size(), 2u);
	EXPECT_EQ(g_events.back(), "postprocess 1");
}

TEST_F(MainWindow, AnAlgorithmClosedDuringItsRunTakesItsControllerAlongAndTheRunEndsThere)
{
	// A receiver of the run's progress deletes the input: the window closes the algorithm with its
	// controller while the run is on its way, at once on opening or from the Compute button; the
	// controller goes then, the algorithm when its run returns.
	for (const bool immediately : {true, false})
	{
		SCOPED_TRACE(immediately);
		g_events.clear();
		MainWindowBase window;
		Data* input = window.addData(std::make_unique<Mesh>());
		auto algorithm = std::make_unique<Closing>();
		algorithm->setFactoryInfo({"closing", "Closing", DataList{input}});
		algorithm->computeImmediately = immediately;
		algorithm->duringCompute = [&window, input] { window.dataModel().remove(input); };
		AlgorithmController* controller = window.openAlgorithm(std::move(algorithm));
		if (immediately)
			EXPECT_EQ(controller, nullptr) << "closed again while it was opened";
		else
		{
			ASSERT_NE(controller, nullptr);
			QPointer<QWidget> alive(controller->widget());
			static_cast<DefaultAlgorithmController*>(controller)->computeButton()->click();
			EXPECT_TRUE(alive.isNull());
		}
		EXPECT_TRUE(window.openAlgorithms().empty());
		// The algorithm goes once its run has returned, not under it.
		EXPECT_EQ(g_events, (std::vector<std::string>{"run returns", "closing gone"}));
	}
}

TEST_F(MainWindow, AnAlgorithmClosedDuringOneOfItsActionsStaysUntilTheActionReturns)
{
	// The action's button runs it as Compute runs a computation: a receiver of the action deletes
	// the input, or the whole window, and the algorithm goes only once the action has returned.
	for (const bool wholeWindow : {false, true})
	{
		SCOPED_TRACE(wholeWindow);
		g_events.clear();
		auto window = std::make_unique<MainWindowBase>();
		Data* input = window->addData(std::make_unique<Mesh>());
		auto algorithm = std::make_unique<ClosingInAction>();
		algorithm->setFactoryInfo({"closing", "Closing", DataList{input}});
		algorithm->duringCompute = [&window, input, wholeWindow] {
			if (wholeWindow)
				window.reset();
			else
				window->dataModel().remove(input);
		};
		AlgorithmController* controller = window->openAlgorithm(std::move(algorithm));
		ASSERT_NE(controller, nullptr);
		QPointer<QWidget> alive(controller->widget());
		auto* act = controller->widget()->findChild<QPushButton*>(QStringLiteral("act"));
		ASSERT_NE(act, nullptr);
		act->click();
		EXPECT_TRUE(alive.isNull());
		EXPECT_TRUE(!window || window->openAlgorithms().empty());
		EXPECT_EQ(g_events, (std::vector<std::string>{"action returns", "closing gone"}));
	}
}

TEST_F(MainWindow, AWindowDeletedDuringARunLeavesTheAlgorithmUntilItsRunReturns)
{
	// A receiver of the run's progress deletes the whole window, at once on opening or from the
	// Compute button: the controller goes with it, the algorithm once its run has returned, and
	// nothing touches the window afterwards.
	for (const bool immediately : {true, false})
	{
		SCOPED_TRACE(immediately);
		g_events.clear();
		auto window = std::make_unique<MainWindowBase>();
		Data* input = window->addData(std::make_unique<Mesh>());
		auto algorithm = std::make_unique<Closing>();
		algorithm->setFactoryInfo({"closing", "Closing", DataList{input}});
		algorithm->computeImmediately = immediately;
		algorithm->duringCompute = [&window] { window.reset(); };
		AlgorithmController* controller = window->openAlgorithm(std::move(algorithm));
		if (immediately)
			EXPECT_EQ(controller, nullptr);
		else
		{
			ASSERT_NE(controller, nullptr);
			QPointer<QWidget> alive(controller->widget());
			static_cast<DefaultAlgorithmController*>(controller)->computeButton()->click();
			EXPECT_TRUE(alive.isNull());
		}
		EXPECT_EQ(window, nullptr);
		EXPECT_EQ(g_events, (std::vector<std::string>{"run returns", "closing gone"}));
	}
}

TEST_F(MainWindow, DataAReceiverDeletesAsItIsFiledIsNotHandedBack)
{
	MainWindowBase window;
	DataModel& model = window.dataModel();
	model.rootGroup()->signalChildAdded.connect([&model](Data* filed) { model.remove(filed); });
	EXPECT_EQ(window.addData(std::make_unique<Mesh>()), nullptr);
	EXPECT_TRUE(model.dataList().empty());
}

// The receiver files a new object in place of the one it deleted; the allocator tends to give it
// the freed address, which a lookup by address took for the object handed in.
TEST_F(MainWindow, DataAReceiverReplacesAsItIsFiledIsNotHandedBack)
{
	MainWindowBase window;
	DataModel& model = window.dataModel();
	bool replaced = false;
	model.rootGroup()->signalChildAdded.connect([&](Data* filed) {
		if (std::exchange(replaced, true))
			return;
		model.remove(filed);
		model.add(std::make_unique<Mesh>());
	});
	EXPECT_EQ(window.addData(std::make_unique<Mesh>()), nullptr);
	EXPECT_EQ(model.dataList().size(), 1u);
}

TEST_F(MainWindow, RemovingDataTakesItOutOfItsGroupAndLinks)
{
	MainWindowBase window;
	DataModel& model = window.dataModel();
	DataGroup* group = model.addGroup("case");
	Data* a = window.addData(std::make_unique<Mesh>());
	Data* b = window.addData(std::make_unique<Mesh>());
	Data* c = window.addData(std::make_unique<Mesh>());
	model.moveTo(a, group);
	model.addLink(std::make_unique<LinkPose>(DataList{a, b}));
	model.addLink(std::make_unique<LinkPose>(DataList{a, b, c}));
	bool announced = false;
	a->signalDeleted.connect([&](const Data* gone) {
		announced = true;
		EXPECT_EQ(model.getParent(gone), nullptr);
		EXPECT_FALSE(model.contains(gone));
	});
	ASSERT_TRUE(model.remove(a));
	EXPECT_TRUE(announced);
	EXPECT_TRUE(group->children().empty());
	ASSERT_EQ(model.links().size(), 1u) << "a link left with one member goes";
	EXPECT_EQ(model.links().front()->data().getAll(), (std::vector<Data*>{b, c}));
	EXPECT_EQ(model.dataList().getAll(), (std::vector<Data*>{b, c}));
	EXPECT_FALSE(model.remove(group)) << "groups are not data";
}

TEST_F(MainWindow, TheDataWidgetFilesDataBesideAnotherItem)
{
	MainWindowBase window;
	DataModel& model = window.dataModel();
	DataGroup* group = model.addGroup("case");
	Data* place = window.addData(std::make_unique<Mesh>());
	model.moveTo(place, group);
	Data* a = window.addData(std::make_unique<Mesh>());
	Data* b = window.addData(std::make_unique<Mesh>());
	Mesh outside;
	EXPECT_FALSE(window.dataWidget().moveDataTo(DataList{a, &outside}, place)) << "all or nothing";
	EXPECT_EQ(model.getParent(a), model.rootGroup());
	EXPECT_FALSE(window.dataWidget().moveDataTo(DataList{a}, &outside));
	EXPECT_FALSE(window.dataWidget().moveDataTo(DataList{group}, place)) << "a group never goes inside itself";
	EXPECT_TRUE(window.dataWidget().moveDataTo(DataList{a, b}, place));
	EXPECT_EQ(model.getParent(a), group);
	EXPECT_EQ(model.getParent(b), group);
}
}
}
