// The set display handler as the host drives it: through views that hand each data object to
// its handler. Collections go to a recording stand-in, so only the set handler is under test.
#include "anatomy/display/ASCSetDisplayHandler.h"
#include "anatomy/display/ASCSetDisplayOptions.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/GenericASC.h"
#include "host/lib/display/DisplayBase.h"
#include "host/lib/display/DisplayHandlers.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/display/View.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Kestrion;

namespace
{
/// Records what the views ask of collections, as "show <frame>@<view>" and "hide ...".
class RecordingCollectionHandler : public DataDisplayHandler
{
public:
	bool handlesType(const Data* data) const override { return dynamic_cast<const AnatomicalStructureCollection*>(data) != nullptr; }
	void show(Data& data, GUI::View& view) override
	{
		calls.push_back("show " + data.name() + "@" + viewName(view));
		// A copy: the hook may tear down the display with this handler.
		if (const auto hook = onShow)
			hook(view);
	}
	void hide(Data& data, GUI::View& view) override { calls.push_back("hide " + data.name() + "@" + viewName(view)); }
	static std::string viewName(const GUI::View& view) { return std::to_string(view.glView().viewKind()); }
	std::vector<std::string> calls;
	/// Runs after a show is recorded, as a receiver of the frame's first restyle would.
	std::function<void(GUI::View&)> onShow;
};

struct SetDisplay
{
	GUI::DisplayHandlers handlers;
	ASCSetDisplayHandler* sets = nullptr;
	RecordingCollectionHandler* collections = nullptr;
	std::unique_ptr<GUI::View> volume;
	std::unique_ptr<GUI::View> slice2d;
	ASCSet set;

	explicit SetDisplay(bool is2D = false)
		: set(is2D)
	{
		auto ownSets = std::make_unique<ASCSetDisplayHandler>();
		auto ownCollections = std::make_unique<RecordingCollectionHandler>();
		sets = ownSets.get();
		collections = ownCollections.get();
		handlers.add(std::move(ownSets));
		handlers.add(std::move(ownCollections));
		volume = std::make_unique<GUI::View>(std::make_unique<GlVolumeView>(), handlers);
		slice2d = std::make_unique<GUI::View>(std::make_unique<GlSliceView>(false), handlers);
		for (int frame = 0; frame < 3; ++frame)
		{
			auto collection = std::make_unique<GenericASC>(is2D);
			collection->setName("frame" + std::to_string(frame));
			set.add(std::move(collection));
		}
	}
	~SetDisplay()
	{
		volume.reset();
		slice2d.reset();
	}
	std::vector<std::string> takeCalls() { return std::exchange(collections->calls, {}); }
};

using Calls = std::vector<std::string>;
}

TEST(SetDisplayHandler, ShowsTheFocusedFrameAndSwapsItInEveryViewOnAFocusChange)
{
	SetDisplay d;
	GUI::View third(std::make_unique<GlVolumeView>(), d.handlers);
	d.set.setFocus(2);
	EXPECT_TRUE(d.volume->showData(&d.set));
	third.showData(&d.set);
	EXPECT_EQ(d.takeCalls(), (Calls{"show frame2@1", "show frame2@1"}));
	EXPECT_EQ(d.sets->shownCollection(d.set, *d.volume), d.set.get(2));
	EXPECT_TRUE(d.volume->isVisible(d.set.get(2)));

	// The same set again with the same focus shows the same frame again and hides nothing.
	d.volume->showData(&d.set);
	EXPECT_EQ(d.takeCalls(), (Calls{"show frame2@1"}));

	d.set.setFocus(0);
	EXPECT_EQ(d.takeCalls(), (Calls{"hide frame2@1", "show frame0@1", "hide frame2@1", "show frame0@1"}));
	EXPECT_FALSE(d.volume->isVisible(d.set.get(2)));
	EXPECT_TRUE(d.volume->isVisible(d.set.get(0)));
	EXPECT_TRUE(d.volume->isVisible(&d.set));

	// A selection change that keeps the focus shows the same frame again.
	Selection selection = d.set.selection();
	selection.setSelected(1, true);
	d.set.setSelection(selection);
	EXPECT_EQ(d.takeCalls(), (Calls{"hide frame0@1", "show frame0@1", "hide frame0@1", "show frame0@1"}));

	// A closed view is forgotten: later focus changes leave it alone.
	d.sets->onViewDeleted(third);
	d.set.setFocus(1);
	EXPECT_EQ(d.takeCalls(), (Calls{"hide frame0@1", "show frame1@1"}));
	EXPECT_EQ(d.sets->shownCollection(d.set, third), nullptr);
}

TEST(SetDisplayHandler, HideForgetsTheFrameAndOnlyShownSetsGetARecord)
{
	SetDisplay d;
	d.set.setFocus(1);
	// Hiding a set never shown makes no record, so its first show still follows the focus.
	d.volume->hideData(&d.set);
	EXPECT_EQ(d.sets->numRecords(), 0u);
	d.volume->showData(&d.set);
	EXPECT_EQ(d.sets->numRecords(), 1u);
	EXPECT_EQ(d.set.signalSelectionChanged.isConnectedTo(d.sets), true);
	d.volume->hideData(&d.set);
	EXPECT_EQ(d.takeCalls(), (Calls{"show frame1@1", "hide frame1@1"}));
	EXPECT_EQ(d.sets->shownCollection(d.set, *d.volume), nullptr);
	// A hidden set does not follow its focus, and hiding it again does nothing.
	d.set.setFocus(2);
	d.volume->hideData(&d.set);
	EXPECT_TRUE(d.takeCalls().empty());

	// Without focus nothing is shown or remembered.
	d.set.setFocus(-1);
	d.volume->showData(&d.set);
	EXPECT_TRUE(d.takeCalls().empty());
	EXPECT_EQ(d.sets->shownCollection(d.set, *d.volume), nullptr);
}

TEST(SetDisplayHandler, ViewsOfTheSetsKindAndNoPanel)
{
	SetDisplay flat(true);
	flat.set.setFocus(0);
	EXPECT_FALSE(flat.sets->canBeShownInView(&flat.set, *flat.volume));
	EXPECT_TRUE(flat.sets->canBeShownInView(&flat.set, *flat.slice2d));
	flat.volume->showData(&flat.set);
	EXPECT_TRUE(flat.takeCalls().empty());
	flat.slice2d->showData(&flat.set);
	EXPECT_EQ(flat.takeCalls(), (Calls{"show frame0@2"}));
	EXPECT_FALSE(flat.sets->canBeShownInView(nullptr, *flat.volume));
	EXPECT_FALSE(flat.sets->canBeShownInView(flat.set.get(0), *flat.slice2d));
	struct NoDisplay : GUI::DisplayBase
	{
		void update() override {}
	} display;
	EXPECT_EQ(flat.sets->createDisplayOptionsWidget(flat.set, display, *flat.slice2d), nullptr);
}

TEST(SetDisplayHandler, ADeletedSetLeavesNoRecord)
{
	GUI::DisplayHandlers handlers;
	auto owned = std::make_unique<ASCSetDisplayHandler>();
	ASCSetDisplayHandler& sets = *owned;
	handlers.add(std::move(owned));
	handlers.add(std::make_unique<RecordingCollectionHandler>());
	GUI::View view(std::make_unique<GlVolumeView>(), handlers);
	{
		ASCSet set;
		set.add(std::make_unique<GenericASC>());
		set.setFocus(0);
		view.showData(&set);
		EXPECT_EQ(sets.numRecords(), 1u);
	}
	EXPECT_EQ(sets.numRecords(), 0u);
	EXPECT_TRUE(view.visibleData().empty());
	EXPECT_EQ(sets.connectionCount(), 0u);
}

TEST(SetDisplayHandler, ASetShownWithoutFocusedFrameShowsTheFrameItGains)
{
	SetDisplay d;
	d.set.setFocus(-1);
	EXPECT_TRUE(d.volume->showData(&d.set));
	EXPECT_TRUE(d.takeCalls().empty());
	d.set.setFocus(1);
	EXPECT_EQ(d.takeCalls(), (Calls{"show frame1@1"}));
	EXPECT_EQ(d.sets->shownCollection(d.set, *d.volume), d.set.get(1));
	// Hidden, it stays hidden whatever the focus does.
	d.volume->hideData(&d.set);
	d.set.setFocus(-1);
	d.set.setFocus(2);
	EXPECT_EQ(d.takeCalls(), (Calls{"hide frame1@1"}));
}

TEST(SetDisplayHandler, ReplacedContentIsForgottenAndTheNewFocusedFrameShown)
{
	SetDisplay d;
	d.set.setFocus(2);
	d.volume->showData(&d.set);
	d.takeCalls();
	ASCSet replacement;
	for (const char* name : {"next0", "next1"})
	{
		auto collection = std::make_unique<GenericASC>();
		collection->setName(name);
		replacement.add(std::move(collection));
	}
	// The old frames go: nothing of them is remembered, and no view is asked about them again.
	d.set = std::move(replacement);
	EXPECT_EQ(d.sets->shownCollection(d.set, *d.volume), nullptr);
	d.takeCalls();
	d.set.setFocus(1);
	EXPECT_EQ(d.takeCalls(), (Calls{"show next1@1"}));
	EXPECT_TRUE(d.volume->isVisible(d.set.get(1)));
}

TEST(SetDisplayHandler, AFocusChangeGoesOnOnlyInWhatTheShowOfAFrameLeft)
{
	// While the new frame is shown in the first view, a receiver closes the other view, removes
	// the set or tears down the display: the swap ends there instead of reaching what went.
	enum Goes
	{
		OtherView,
		Set,
		Display
	};
	for (const Goes goes : {OtherView, Set, Display})
	{
		SCOPED_TRACE(goes);
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		handlers->add(std::make_unique<ASCSetDisplayHandler>());
		auto recording = std::make_unique<RecordingCollectionHandler>();
		RecordingCollectionHandler& collections = *recording;
		handlers->add(std::move(recording));
		std::unique_ptr<GUI::View> views[2] = {std::make_unique<GUI::View>(std::make_unique<GlVolumeView>(), *handlers),
			std::make_unique<GUI::View>(std::make_unique<GlVolumeView>(), *handlers)};
		auto set = std::make_unique<ASCSet>();
		for (int frame = 0; frame < 2; ++frame)
		{
			auto collection = std::make_unique<GenericASC>();
			collection->setName("frame" + std::to_string(frame));
			set->add(std::move(collection));
		}
		set->setFocus(0);
		for (auto& view : views)
			view->showData(set.get());
		collections.calls.clear();
		Calls calls;
		bool fired = false;
		collections.onShow = [&](GUI::View& shownIn) {
			calls = collections.calls;
			if (std::exchange(fired, true))
				return;
			if (goes == Set)
				set.reset();
			else if (goes == OtherView)
				(views[0].get() == &shownIn ? views[1] : views[0]).reset();
			else
			{
				views[0].reset();
				views[1].reset();
				handlers.reset();
			}
		};
		set->setFocus(1);
		EXPECT_EQ(calls, (Calls{"hide frame0@1", "show frame1@1"}));
		EXPECT_EQ(set == nullptr, goes == Set);
	}
}

TEST(SetDisplayOptions, OneParameterCopiedComparedAndSaved)
{
	ASCSetDisplayOptions options;
	EXPECT_EQ(options.id(), "ASCSetDisplayOptions");
	EXPECT_TRUE(options.syncDisplayOptions.value());
	EXPECT_EQ(options.syncDisplayOptions.label(), "Synchronize display options");
	options.syncDisplayOptions = false;
	const ASCSetDisplayOptions copy(options);
	EXPECT_TRUE(copy == options);
	EXPECT_TRUE(options.equals(copy));
	const std::unique_ptr<DataComponentBase> clone = options.clone();
	EXPECT_TRUE(clone->equals(options));
	Properties saved;
	options.configuration(&saved);
	EXPECT_EQ(saved.paramText("syncDisplayOptions"), "false");
	ASCSetDisplayOptions restored;
	EXPECT_FALSE(restored == options);
	EXPECT_TRUE(restored.assign(options));
	EXPECT_FALSE(restored.syncDisplayOptions.value());
}
