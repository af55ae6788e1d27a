#include "anatomy/gui/registration/DefaultASCRegistrationController.h"
#include "anatomy/gui/registration/PoseLinks.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/GenericASC.h"
#include "host/lib/data/DataModel.h"
#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"
#include "host/lib/algorithm/AlgorithmControllerFactory.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/data/LinkPose.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/gui/MainWindowBase.h"
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include "tests/support/EveryOrder.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
/// Hands over the collections it holds; its inputs are one item per side.
class HandingRegistration : public ASCRegistrationInterface
{
public:
	void compute() override { setStatus(Success); }
	OwningDataList takeOutput() override
	{
		OwningDataList out;
		if (output)
			out.add(std::make_unique<GenericASC>());
		return out;
	}
	DataList fixedData() override { return fixedInput; }
	DataList movingData() override { return movingInput; }
	AnatomicalStructureCollection* movingASC() override { return moving ? moving.get() : lastMoving; }
	AnatomicalStructureCollection* fixedASC() override { return fixed.get(); }
	std::unique_ptr<AnatomicalStructureCollection> takeMovingASC() override
	{
		if (moving)
			lastMoving = moving.get();
		return std::move(moving);
	}
	std::unique_ptr<AnatomicalStructureCollection> takeFixedASC() override { return std::move(fixed); }

	DataList fixedInput, movingInput;
	std::unique_ptr<AnatomicalStructureCollection> fixed, moving;
	AnatomicalStructureCollection* lastMoving = nullptr;
	bool output = false;
};

/// Serves `HandingRegistration`s with the default registration panel, as another module would.
class HandingControllers : public AlgorithmControllerFactory
{
public:
	HandingControllers()
		: AlgorithmControllerFactory("Handing")
	{
		addController<HandingRegistration>([](HandingRegistration* r) { return new DefaultASCRegistrationController(*r); });
	}
};

/// The registration opened in a main window, on inputs in groups of their own.
struct DefaultPanel
{
	DefaultPanel()
	{
		TestSupport::ensureApplication();
		static const bool registered = [] {
			static const int owner = 0;
			FactoryRegistry::instance().add(reinterpret_cast<const PluginBase*>(&owner), nullptr, std::make_unique<HandingControllers>(), nullptr);
			return true;
		}();
		(void)registered;
		view = &window.display()->addView(std::make_unique<GlVolumeView>())->glView();
		for (const char* name : {"fixed image", "moving image", "third"})
		{
			auto item = std::make_unique<GenericASC>();
			items.push_back(item.get());
			model().add(std::move(item), name, model().addGroup(name));
		}
		auto r = std::make_unique<HandingRegistration>();
		registration = r.get();
		registration->fixedInput = DataList{items[0]};
		registration->movingInput = DataList{items[1]};
		registration->fixed = std::make_unique<GenericASC>();
		registration->moving = std::make_unique<GenericASC>();
		r->setFactoryInfo({"handing", "Handing", DataList{items[0], items[1]}});
		pending = std::move(r);
	}
	void open()
	{
		controller = dynamic_cast<DefaultASCRegistrationController*>(window.openAlgorithm(std::move(pending)));
		ASSERT_NE(controller, nullptr);
	}
	DataModel& model() { return window.dataModel(); }
	std::vector<Data*> shown() const { return window.display()->views().front()->visibleData(); }

	MainWindowBase window{[] {
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		handlers->add(std::make_unique<ASCDataDisplayHandler<GenericASC, ASCVisualiser>>());
		return handlers;
	}()};
	GlView* view = nullptr;
	std::vector<Data*> items;
	std::unique_ptr<HandingRegistration> pending;
	HandingRegistration* registration = nullptr;
	DefaultASCRegistrationController* controller = nullptr;
};

TEST(DefaultASCRegistrationController, TakesBothCollectionsFixedFirstAndFilesThemBesideTheirInputs)
{
	DefaultPanel p;
	AnatomicalStructureCollection* fixed = p.registration->fixed.get();
	AnatomicalStructureCollection* moving = p.registration->moving.get();
	p.open();
	const auto all = p.model().dataList().getAll();
	ASSERT_EQ(all.size(), 5u);
	EXPECT_EQ(all[3], fixed);
	EXPECT_EQ(all[4], moving);
	EXPECT_EQ(p.model().getParent(fixed), p.model().getParent(p.items[0]));
	EXPECT_EQ(p.model().getParent(moving), p.model().getParent(p.items[1]));
	std::vector<Data*> shown = p.shown();
	std::sort(shown.begin(), shown.end());
	std::vector<Data*> inputs{p.items[0], p.items[1]};
	std::sort(inputs.begin(), inputs.end());
	EXPECT_EQ(shown, inputs) << "both sides are shown";

	// An announcement with nothing to hand over changes nothing.
	p.window.display()->setVisibleData(DataList{p.items[2]});
	p.registration->signalMovingASCChanged.emitSignal();
	EXPECT_EQ(p.model().dataList().size(), 5u);
	EXPECT_EQ(p.shown(), std::vector<Data*>{p.items[2]});
}

TEST(DefaultASCRegistrationController, MovingInputLeavesItsLinkAndOnlyASharedOneComesBack)
{
	{
		DefaultPanel p;
		p.model().addLink(std::make_unique<LinkPose>(DataList{p.items[1], p.items[2]}));
		p.open();
		EXPECT_TRUE(p.model().links().empty()) << "left with one member, the link goes";
		p.window.closeAlgorithm(p.registration);
		EXPECT_TRUE(p.model().links().empty()) << "it was not shared with the collection";
	}
	{
		DefaultPanel p;
		p.open();
		p.window.closeAlgorithm(p.registration);
		EXPECT_TRUE(p.model().links().empty());
	}
}

TEST(DefaultASCRegistrationController, TheHostRunsItsComputeAndHandsItTheOutput)
{
	DefaultPanel p;
	p.registration->output = true;
	p.open();
	// The host's "Compute" runs the panel's own steps: the output collection is noted and filed.
	p.controller->computeButton()->click();
	AnatomicalStructureCollection* output = p.controller->lastOutput();
	ASSERT_NE(output, nullptr);
	EXPECT_TRUE(p.model().contains(output));
	p.registration->output = false;
	p.controller->computeButton()->click();
	EXPECT_EQ(p.controller->lastOutput(), nullptr) << "a new computation forgets the last output";

	p.registration->output = true;
	p.controller->computeButton()->click();
	ASSERT_NE(p.controller->lastOutput(), nullptr);
	EXPECT_TRUE(p.model().remove(p.controller->lastOutput()));
	EXPECT_EQ(p.controller->lastOutput(), nullptr) << "a deleted output is not kept";
}

TEST(DefaultASCRegistrationController, TheHostClosingThePanelWhileItFilesACollectionEndsThere)
{
	// A receiver of the filing of a handed collection beside its input deletes that input: the
	// host closes the panel while it is taking the collection over, as it opens or later.
	enum Handed
	{
		FixedAtOpening,
		FixedLater,
		MovingLater
	};
	for (const Handed handed : {FixedAtOpening, FixedLater, MovingLater})
	{
		SCOPED_TRACE(handed);
		DefaultPanel p;
		if (handed != FixedAtOpening)
			p.open();
		Data* input = p.items[handed == MovingLater ? 1 : 0];
		DataGroup* group = p.model().getParent(input);
		ASSERT_NE(group, nullptr);
		SignalReceiver host;
		group->signalChildAdded.connect(&host, [&](Data*) { p.model().remove(input); });
		const AnatomicalStructureCollection* collection = nullptr;
		switch (handed)
		{
		case FixedAtOpening:
			collection = p.registration->fixed.get();
			EXPECT_EQ(p.window.openAlgorithm(std::move(p.pending)), nullptr);
			break;
		case FixedLater:
			p.registration->fixed = std::make_unique<GenericASC>();
			collection = p.registration->fixed.get();
			p.registration->signalFixedASCChanged.emitSignal();
			break;
		case MovingLater:
			p.registration->moving = std::make_unique<GenericASC>();
			collection = p.registration->moving.get();
			p.registration->signalMovingASCChanged.emitSignal();
			break;
		}
		EXPECT_TRUE(p.window.openAlgorithms().empty());
		EXPECT_TRUE(p.model().contains(collection)) << "the collection stays with the model";
	}
}

TEST(DefaultASCRegistrationController, ACollectionDeletedAsItIsFiledIsLetGo)
{
	// A receiver deletes the handed collection, as the model takes it or as it is moved beside its
	// input, and files a new one pose-linked with a third item, which may get the freed address:
	// the panel took the new one for its own, moved it beside the input and took it out of its
	// link. It now leaves what is not its collection alone, and still shows both sides.
	for (const bool moving : {false, true})
		for (const bool onTheMove : {false, true})
		{
			SCOPED_TRACE(std::string(moving ? "moving" : "fixed") + (onTheMove ? " on the move" : " on filing"));
			DefaultPanel p;
			(moving ? p.registration->fixed : p.registration->moving).reset();
			const Data* handed = moving ? p.registration->moving.get() : p.registration->fixed.get();
			DataGroup* group = onTheMove ? p.model().getParent(p.items[moving ? 1 : 0]) : p.model().rootGroup();
			Data* replacement = nullptr;
			SignalReceiver host;
			group->signalChildAdded.connect(&host, [&](Data* filed) {
				if (filed != handed || replacement)
					return;
				p.model().remove(filed);
				auto added = std::make_unique<GenericASC>();
				replacement = added.get();
				p.model().add(std::move(added));
				p.model().addLink(std::make_unique<LinkPose>(DataList{replacement, p.items[2]}));
			});
			p.open();
			ASSERT_EQ(p.window.openAlgorithms().size(), 1u);
			ASSERT_NE(replacement, nullptr);
			EXPECT_EQ(p.model().dataList().size(), 4u) << "the inputs and the new collection";
			EXPECT_EQ(p.model().getParent(replacement), p.model().rootGroup());
			EXPECT_TRUE(isPoseLinked(p.model(), DataList{replacement, p.items[2]}));
			std::vector<Data*> shown = p.shown();
			std::sort(shown.begin(), shown.end());
			std::vector<Data*> inputs{p.items[0], p.items[1]};
			std::sort(inputs.begin(), inputs.end());
			EXPECT_EQ(shown, inputs);
			p.window.closeAlgorithm(p.registration);
			EXPECT_TRUE(isPoseLinked(p.model(), DataList{replacement, p.items[2]}));
		}
}

TEST(DefaultASCRegistrationController, WithoutAMainWindowAnInputDeletedAsItsCollectionIsFiledIsNotShown)
{
	// An application that is no main window keeps the panel open when an input goes: a receiver
	// deletes the input of the side whose collection is filed, as the model takes the collection
	// or as it is moved beside that input. The panel shows what is left, and nothing it freed.
	TestSupport::ensureApplication();
	for (const bool movingSide : {false, true})
		for (const bool onTheMove : {false, true})
		{
			SCOPED_TRACE(std::string(movingSide ? "moving" : "fixed") + (onTheMove ? " on the move" : " on filing"));
			ApplicationController application;
			DataModel& model = application.dataModel();
			DisplayWidgetMulti display([] {
				auto handlers = std::make_unique<GUI::DisplayHandlers>();
				handlers->add(std::make_unique<ASCDataDisplayHandler<GenericASC, ASCVisualiser>>());
				return handlers;
			}());
			display.addView(std::make_unique<GlVolumeView>());
			std::vector<Data*> inputs;
			for (const char* name : {"fixed image", "moving image"})
			{
				auto item = std::make_unique<GenericASC>();
				inputs.push_back(item.get());
				model.add(std::move(item), name, model.addGroup(name));
			}
			HandingRegistration registration;
			registration.fixedInput = DataList{inputs[0]};
			registration.movingInput = DataList{inputs[1]};
			(movingSide ? registration.moving : registration.fixed) = std::make_unique<GenericASC>();
			const Data* handed = movingSide ? registration.moving.get() : registration.fixed.get();
			Data* input = inputs[movingSide ? 1 : 0];
			DataGroup* group = onTheMove ? model.getParent(input) : model.rootGroup();
			SignalReceiver host;
			group->signalChildAdded.connect(&host, [&](Data* filed) {
				if (filed == handed && model.contains(input))
					model.remove(input);
			});
			auto panel = std::make_unique<DefaultASCRegistrationController>(registration);
			panel->setApplication(&application);
			panel->setDisplay(&display);
			panel->init();
			ASSERT_FALSE(model.contains(input));
			EXPECT_TRUE(model.contains(handed)) << "the collection stays with the model";
			EXPECT_EQ(display.views().front()->visibleData(), std::vector<Data*>{inputs[movingSide ? 0 : 1]});
			if (movingSide)
				registration.movingInput = DataList{};
			else
				registration.fixedInput = DataList{};
		}
}

TEST(DefaultASCRegistrationController, TheHostClosesThePanelWhenAnInputIsDeleted)
{
	DefaultPanel p;
	p.model().addLink(std::make_unique<LinkPose>(DataList{p.items[1], p.items[2]}));
	p.open();
	ASSERT_TRUE(p.model().remove(p.items[1]));
	EXPECT_TRUE(p.window.openAlgorithms().empty());
	EXPECT_TRUE(p.model().links().empty());
}
}

TEST(DefaultASCRegistrationController, EverythingItPointsAtMayGoInAnyOrder)
{
	// The panel, its moving input, the collections it took, its last output and the view, deleted
	// in every order, the panel used again after each step: it follows what is left.
	const std::vector<std::string> names = {"panel", "moving input", "fixed collection", "moving collection", "output", "view"};
	Testing::forEveryOrder(names, [&](const std::vector<std::size_t>& order) {
		DefaultPanel p;
		AnatomicalStructureCollection* fixed = p.registration->fixed.get();
		AnatomicalStructureCollection* moving = p.registration->moving.get();
		// Pose-linked with a third item, so that closing the panel has a link to give back.
		p.model().addLink(std::make_unique<LinkPose>(DataList{p.items[1], p.items[2]}));
		p.registration->output = true;
		p.open();
		QPointer<QWidget> widget(p.controller);
		p.controller->computeButton()->click();
		const std::map<std::string, const Data*> data = {
			{"moving input", p.items[1]}, {"fixed collection", fixed}, {"moving collection", moving}, {"output", p.controller->lastOutput()}};
		ASSERT_NE(data.at("output"), nullptr);
		for (const std::size_t step : order)
		{
			const std::string& name = names[step];
			if (name == "panel")
			{
				if (widget)
					p.window.closeAlgorithm(p.registration);
			}
			else if (name == "view")
				p.window.display()->removeView(p.window.display()->views().front());
			else
				p.model().remove(data.at(name));
			QCoreApplication::processEvents();
			QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
			if (!widget)
				continue;
			const AnatomicalStructureCollection* last = p.controller->lastOutput();
			EXPECT_TRUE(!last || p.model().contains(last)) << "the last output is one the model holds";
			p.registration->signalFixedASCChanged.emitSignal();
			p.registration->signalMovingASCChanged.emitSignal();
			p.controller->computeButton()->click();
		}
		if (widget)
			p.window.closeAlgorithm(p.registration);
		EXPECT_TRUE(widget.isNull());
	});
}
}
