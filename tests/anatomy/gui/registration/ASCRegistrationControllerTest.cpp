/*
 * Checks the helpers that link and unlink items by pose, and the registration panel from opening
 * to closing. Most panel tests open it through a main window on data the window's model owns,
 * click its buttons or move its slider, and then read the keypoints, links and widget states that
 * result. A compute gives the result, the slider blends between the start (0) and that result
 * (99), and Reset puts the moving collection back. Several tests delete data from inside a signal
 * or under an open panel, so what may still be used afterwards matters. The last two build the
 * panel by hand, where the host does not close it.
 */
#include "anatomy/gui/registration/ASCRegistrationController.h"
#include "anatomy/gui/registration/ListChoicesToSetsWidget.h"
#include "anatomy/gui/registration/PoseLinks.h"
#include "anatomy/gui/registration/RegistrationSequenceWidget.h"
#include "anatomy/registration/ASCRegistration.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/data/LinkPose.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "tests/anatomy/gui/HostWindow.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <utility>

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace Kestrion
{
namespace
{
using StructureFixtures::makeImageSet;

/// Four items of a data model; links are given per case by item index.
struct LinkModel
{
	// The model owns the items; the raw pointers in `items` stay good only while an item is in the
	// model, and their index is the number the cases use.
	LinkModel()
	{
		for (int i = 0; i < 4; ++i)
		{
			auto item = std::make_unique<GenericASC>();
			items.push_back(item.get());
			model.add(std::move(item), "item" + std::to_string(i));
		}
	}
	void link(std::initializer_list<int> members)
	{
		DataList list;
		for (int m : members)
			list.add(items[std::size_t(m)]);
		model.addLink(std::make_unique<LinkPose>(list));
	}
	// Sizes come in the order the model holds its links, so a case that expects several has to
	// list them in that order.
	std::vector<std::size_t> linkSizes() const
	{
		std::vector<std::size_t> out;
		for (DataLink* l : model.links())
			out.push_back(l->data().size());
		return out;
	}
	DataList pair() const { return DataList{items[0], items[1]}; }

	DataModel model;
	std::vector<Data*> items;
};

TEST(PoseLinks, UnlinkingAndRelinkingThePair)
{
	struct Case
	{
		const char* name;
		std::vector<std::vector<int>> links;
		bool linked;
		std::vector<std::size_t> afterUnlink, afterRelink;
	};
	// Unlinking takes items 0 and 1 out of each link, and a link left with fewer than two members
	// goes. {0, 1, 2} leaves only item 2, so no link remains, while {0, 1, 2, 3} leaves {2, 3},
	// one link of size 2. With {0, 2} and {1, 3} no single link holds both items, so the pair does
	// not count as linked, yet both links still go.
	const Case cases[] = {
		{"a link of their own", {{0, 1}}, true, {}, {2}},
		{"shared with a third item", {{0, 1, 2}}, true, {}, {2}},
		{"shared with two more", {{0, 1, 2, 3}}, true, {2}, {2, 2}},
		{"two links, one other item each", {{0, 2}, {1, 3}}, false, {}, {2}},
		{"no link", {}, false, {}, {2}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		LinkModel m;
		for (const auto& l : c.links)
		{
			DataList list;
			for (int i : l)
				list.add(m.items[std::size_t(i)]);
			m.model.addLink(std::make_unique<LinkPose>(list));
		}
		EXPECT_EQ(isPoseLinked(m.model, m.pair()), c.linked);
		unlinkFromPoseLinks(m.model, m.pair());
		EXPECT_EQ(m.linkSizes(), c.afterUnlink);
		EXPECT_FALSE(isPoseLinked(m.model, DataList{m.items[0]}));
		// The pair is in no link by now, so linking it adds a new one beside any that the other
		// items kept.
		LinkPose* link = linkPose(m.model, m.pair());
		ASSERT_NE(link, nullptr);
		EXPECT_TRUE(link->data().contains(m.items[0]) && link->data().contains(m.items[1]));
		EXPECT_EQ(m.linkSizes().size(), c.afterRelink.size());
	}
}

TEST(PoseLinks, LinkingMergesEveryLinkThatTouchesTheItems)
{
	LinkModel m;
	m.link({0, 2});
	m.link({1, 3});
	// The pair {0, 1} touches both links, so their members are joined: {0, 2} and {1, 3} become
	// one link of four items, and the returned pointer is the one the model holds.
	LinkPose* merged = linkPose(m.model, m.pair());
	ASSERT_EQ(m.model.links().size(), 1u);
	EXPECT_EQ(m.model.links().front(), merged);
	EXPECT_EQ(merged->data().size(), 4u);
	// An empty list gives no link and leaves the model's links as they were.
	EXPECT_EQ(linkPose(m.model, DataList{}), nullptr);
	EXPECT_EQ(m.model.links().size(), 1u);
}

/// A registration opened the way the host opens it, on data built the way the host holds it: the
/// collections and an image "CT" (or as named) in a group of the main window's data model. The moving
/// collection is the fixed one moved by `shift`; `adjust` changes both before the registration
/// sees them.
struct RegistrationPanel
{
	// The steps have an order: the methods are registered first, the data is filled and adjusted,
	// then handed to the model, then linked, and only then is the panel opened, so that it finds
	// the finished state.
	RegistrationPanel(bool withMovingImage, bool pairLinked, const Eigen::Vector3d& shift = Eigen::Vector3d::Zero(),
		const std::function<void(GenericASC& fixed, GenericASC& moving)>& adjust = {}, const std::string& imageName = "CT")
	{
		RegistrationFixtures::registerMethods();
		DataModel& model = window.dataModel();
		DataGroup* group = model.addGroup("case");
		const RegistrationFixtures::Points points{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
		RegistrationFixtures::Points moved;
		// Each moving keypoint is its fixed one plus `shift`, so a full registration has to move
		// the collection by the negative of `shift`.
		for (const Eigen::Vector3d& p : points)
			moved.push_back(p + shift);
		auto f = RegistrationFixtures::collectionOf({}), mv = RegistrationFixtures::collectionOf({});
		f->addAnatomicalStructure(RegistrationFixtures::structureWith("A", points));
		mv->addAnatomicalStructure(RegistrationFixtures::structureWith("A", moved));
		if (adjust)
			adjust(*f, *mv);
		auto image = makeImageSet({4, 4, 4}, {1, 1, 1});
		auto fixedImageSet = makeImageSet({4, 4, 4}, {1, 1, 1});
		// Taken before the unique pointers are moved into the model, which leaves those empty.
		fixed = f.get();
		moving = mv.get();
		movingImage = image.get();
		fixedImage = fixedImageSet.get();
		model.add(std::move(f), "fixed", group);
		model.add(std::move(mv), "moving", group);
		model.add(std::move(image), imageName, group);
		// Added without the "case" group that holds the collections; the panel's image buttons are
		// expected for the image in that group only.
		model.add(std::move(fixedImageSet), "fixed CT");
		if (pairLinked)
			model.addLink(std::make_unique<LinkPose>(DataList{moving, movingImage}));
		// The registration takes its inputs in this order: fixed and moving collection, then fixed
		// and moving image. Without the images the last two are left out, though both stay in the
		// model.
		DataList inputs{fixed, moving};
		if (withMovingImage)
		{
			inputs.add(fixedImage);
			inputs.add(movingImage);
		}
		controller = TestSupport::openInHost<ASCRegistrationController>(window, "Anatomy;Anatomies Registration", inputs);
		// A constructor cannot use ASSERT, which returns from the function, so a failed opening is
		// only recorded here and each test that uses the controller checks it for null first.
		EXPECT_NE(controller, nullptr);
		registration = controller ? dynamic_cast<ASCRegistration*>(controller->algorithm()) : nullptr;
	}
	std::vector<QString> imageButtons() const
	{
		std::vector<QString> out;
		for (QPushButton* b : controller->imageButtonRow()->findChildren<QPushButton*>())
			out.push_back(b->text());
		return out;
	}
	std::size_t redraws() const { return window.display()->updates(); }
	// The collections and images belong to the model and can be used after this; `controller` and
	// `registration` must not be.
	void close() { window.closeAlgorithm(registration); }

	// Owns the data model and through it the collections and images; the pointers below only
	// borrow and are not reset when their object goes.
	MainWindowBase window;
	GenericASC* fixed = nullptr;
	GenericASC* moving = nullptr;
	SharedImageSet* movingImage = nullptr;
	SharedImageSet* fixedImage = nullptr;
	ASCRegistrationController* controller = nullptr;
	ASCRegistration* registration = nullptr;
};

TEST(ASCRegistrationController, BuildsItsRowsWithTheirStartingStates)
{
	RegistrationPanel p(false, false);
	ASSERT_NE(p.controller, nullptr);
	// 99 is the full-result end of the slider, not a percentage.
	EXPECT_EQ(p.controller->interpolationSlider()->value(), 99);
	EXPECT_EQ(p.redraws(), 0u) << "building does not interpolate";
	EXPECT_FALSE(p.controller->interpolationBox()->isEnabled());
	EXPECT_TRUE(p.controller->resetButton()->isEnabled());
	EXPECT_EQ(p.controller->interpolationBox()->title(), "Interpolate Result");
	EXPECT_EQ(p.imageButtons(), (std::vector<QString>{"Pullback CT", "Pushforward CT"}));
	// One "Compute" a person can see: the panel's own, below the sequence.
	int shownCompute = 0;
	// The search also finds buttons nested in the sequence. isVisibleTo() tells whether a button
	// would be seen once the panel is shown, so the panel need not be on screen.
	for (QPushButton* b : p.controller->findChildren<QPushButton*>())
		shownCompute += b->text() == "Compute" && b->isVisibleTo(p.controller);
	EXPECT_EQ(shownCompute, 1);
}

TEST(ASCRegistrationController, AnImageButtonShowsTheImageNameAsItIsWithoutAShortcut)
{
	// An ampersand in the name is part of it: no Alt key warps the image.
	RegistrationPanel p(false, false, Eigen::Vector3d::Zero(), {}, "CT&MR");
	ASSERT_NE(p.controller, nullptr);
	const QList<QPushButton*> buttons = p.controller->imageButtonRow()->findChildren<QPushButton*>();
	ASSERT_EQ(buttons.size(), 2);
	const QStringList shown{"Pullback CT&MR", "Pushforward CT&MR"};
	for (int i = 0; i < 2; ++i)
	{
		// Qt button texts write a plain ampersand as "&&", so the pairs are undone, on a copy
		// because replace() changes its string in place, before comparing with what a person
		// reads.
		EXPECT_EQ(QString(buttons[i]->text()).replace("&&", "&"), shown[i]);
		// A single ampersand would make the next letter a shortcut: "CT&MR" would answer to Alt+M.
		EXPECT_TRUE(QKeySequence::mnemonic(buttons[i]->text()).isEmpty()) << i;
	}
}

TEST(ASCRegistrationController, ResetDisablesAndComputeEnablesTheResultRows)
{
	RegistrationPanel p(false, false, {4, 0, 0});
	ASSERT_NE(p.controller, nullptr);
	// Reset is offered from the start, even with nothing computed, and using it switches it off
	// until the next compute.
	p.controller->resetButton()->click();
	EXPECT_FALSE(p.controller->resetButton()->isEnabled());
	p.controller->registrationComputeButton()->click();
	EXPECT_TRUE(p.controller->interpolationBox()->isEnabled());
	EXPECT_TRUE(p.controller->resetButton()->isEnabled());
	EXPECT_TRUE(p.window.dataModel().contains(p.registration->lastWorkingCopy())) << "the host keeps the output";
	const std::size_t before = p.redraws();
	// The slider stands at 99, so both calls change its value. A QSlider set to the value it
	// already has emits nothing, and the count of two redraws relies on that.
	p.controller->interpolationSlider()->setValue(0);
	p.controller->interpolationSlider()->setValue(99);
	EXPECT_EQ(p.redraws(), before + 2) << "each slider step redraws the host's display";
	// Without a result the image buttons change nothing and do not fail.
	p.controller->resetButton()->click();
	for (QPushButton* b : p.controller->imageButtonRow()->findChildren<QPushButton*>())
		b->click();
}

TEST(ASCRegistrationController, AComputeThatFailsLeavesNoResultToBlend)
{
	// A run refused before it starts (a mode only a stored configuration can give) leaves no
	// result, also after an earlier run that did: the compute's reset dropped that one.
	for (const bool ranBefore : {false, true})
	{
		RegistrationPanel p(false, false, {4, 0, 0});
		ASSERT_NE(p.controller, nullptr);
		if (ranBefore)
		{
			p.controller->registrationComputeButton()->click();
			ASSERT_TRUE(p.controller->interpolationBox()->isEnabled());
		}
		// 9 stands for no mode, so the run is refused.
		p.registration->p_registrationMode = static_cast<ASCRegistration::RegistrationMode>(9);
		Log::ScopedCapture log;
		p.controller->registrationComputeButton()->click();
		EXPECT_NE(p.controller->statusLabel()->text(), algorithmStatusText(Algorithm::Success)) << ranBefore;
		EXPECT_FALSE(p.controller->interpolationBox()->isEnabled()) << ranBefore;
		EXPECT_TRUE(p.controller->resetButton()->isEnabled()) << ranBefore;
	}

	// A click refused while a run is going (a receiver of the moving collection's move clicks
	// again) does not take the blend away from the run that then succeeds.
	RegistrationPanel p(false, false, {4, 0, 0});
	ASSERT_NE(p.controller, nullptr);
	// In this mode the run moves the moving collection itself, which fires the signal that the
	// nested click below hangs on.
	p.registration->p_registrationMode = ASCRegistration::MoveMoving;
	// Lets the receiver click once only, since the signal may fire again; found false afterwards,
	// it also proves that the nested click took place.
	bool armed = true;
	p.moving->signalMatrixChanged.connect([&] {
		if (std::exchange(armed, false))
			p.controller->registrationComputeButton()->click();
	});
	p.controller->registrationComputeButton()->click();
	EXPECT_FALSE(armed);
	EXPECT_EQ(p.controller->statusLabel()->text(), algorithmStatusText(Algorithm::Success));
	EXPECT_TRUE(p.controller->interpolationBox()->isEnabled());
}

TEST(ASCRegistrationController, AReceiverOfTheBlendOrResetThatDeletesAnInputClosesThePanelAndTheChangeEndsThere)
{
	// The host closes the panel with its registration while the slider's blend (its value set, or
	// a click on its groove), or the reset, is on its way.
	enum Change
	{
		Blend,
		GrooveClick,
		Reset
	};
	for (const Change change : {Blend, GrooveClick, Reset})
	{
		SCOPED_TRACE(change);
		// With a shift the result differs from the start, so a blend or a reset has something to
		// change and the receiver is called.
		RegistrationPanel p(false, false, {6, -3, 0});
		ASSERT_NE(p.controller, nullptr);
		p.registration->p_registrationMode = ASCRegistration::MoveMoving;
		p.controller->registrationComputeButton()->click();
		// Turns null when the widget is destroyed, whereas p.controller would be left dangling;
		// after the change only this pointer may be asked.
		QPointer<QWidget> widget(p.controller);
		bool armed = true;
		// Connected after the compute, so it is the blend or the reset, not the run itself, that
		// sets off the deletion of the fixed collection.
		p.moving->signalAnatomicalStructuresChanged.connect([&] {
			if (std::exchange(armed, false))
				p.window.dataModel().remove(p.fixed);
		});
		QSlider* slider = p.controller->interpolationSlider();
		if (change == Reset)
			p.controller->resetButton()->click();
		else if (change == Blend)
			slider->setValue(40);
		else
		{
			// A click on the groove left of the handle steps the slider from inside its press.
			p.controller->resize(600, 800);
			// The press below is aimed by position, so the slider needs a real size and layout
			// first.
			p.controller->show();
			// The handle stands at 99, at the right end, so a press 3 pixels from the left edge
			// lands on the groove.
			QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(3, slider->height() / 2));
		}
		EXPECT_FALSE(armed);
		EXPECT_TRUE(widget.isNull());
		EXPECT_TRUE(p.window.openAlgorithms().empty());
		// The slider left to the event loop goes with nothing of the panel to reach.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	}
}

TEST(ASCRegistrationController, AResetThatCannotPutTheMovingCollectionBackSaysSoAndStaysOffered)
{
	// A mesh whose frame cannot be inverted cannot be written back from the undeformed copy.
	RegistrationPanel p(true, false, {4, 0, 0}, [](GenericASC& fixed, GenericASC& moving) {
		for (GenericASC* collection : {&fixed, &moving})
			collection->anatomicalStructure(0).meshes().set("flat", StructureFixtures::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
		// With its z scale at 0 the frame is diag(1, 1, 0, 1), whose determinant is 0, so it has
		// no inverse. Only the moving collection's mesh gets it; the fixed one keeps its normal
		// frame.
		Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
		flat(2, 2) = 0.0;
		moving.anatomicalStructure(0).meshes().at("flat").value()->setMatrixToWorld(flat);
	});
	ASSERT_NE(p.controller, nullptr);
	// The compute's own reset fails the same way: the run leaves nothing to blend.
	p.controller->registrationComputeButton()->click();
	EXPECT_FALSE(p.controller->interpolationBox()->isEnabled());
	p.controller->resetButton()->click();
	EXPECT_EQ(p.controller->statusLabel()->text(), "Reset failed: the moving collection could not be put back as it was");
	EXPECT_TRUE(p.controller->resetButton()->isEnabled()) << "the moving collection is not back: a reset is still to be done";
	EXPECT_FALSE(p.controller->interpolationBox()->isEnabled()) << "no result is left to blend";
}

TEST(ASCRegistrationController, TheSliderBlendsTheRegisteredCopyLinearlyFromNoneToTheFullResult)
{
	const Eigen::Vector3d shift(6, -3, 0);
	RegistrationPanel p(false, false, shift);
	ASSERT_NE(p.controller, nullptr);
	// Both point lists are copied before the compute: the ends of the blend, to be compared with
	// the registered copy at each slider value.
	const RegistrationFixtures::Points target = RegistrationFixtures::allKeypoints(*p.fixed);
	const RegistrationFixtures::Points start = RegistrationFixtures::allKeypoints(*p.moving);
	p.controller->registrationComputeButton()->click();
	// The blend shows on the registration's working copy, so that is read here and not p.moving.
	AnatomicalStructureCollection* registered = p.registration->lastWorkingCopy();
	ASSERT_NE(registered, nullptr);
	for (const int value : {0, 33, 98, 99})
	{
		SCOPED_TRACE(value);
		p.controller->interpolationSlider()->setValue(value);
		// The first keypoint starts at (6, -3, 0) and has its target at the origin. At value 33, t
		// is 1/3 and the point must be at (4, -2, 0). Value 98 checks that the step before the end
		// is still a blend and not already the full result.
		const double t = value / 99.0;
		const RegistrationFixtures::Points now = RegistrationFixtures::allKeypoints(*registered);
		ASSERT_EQ(now.size(), start.size());
		for (std::size_t i = 0; i < now.size(); ++i)
			EXPECT_LT((now[i] - ((1 - t) * start[i] + t * target[i])).norm(), 1e-6) << "point " << i;
	}
}

TEST(ASCRegistrationController, MovingTheMovingCollectionTheSliderBlendsFromItsStartAndResetPutsItBack)
{
	// With or without a moving image: repeated passes of the slider never pile the result up.
	for (const bool withMovingImage : {false, true})
	{
		SCOPED_TRACE(withMovingImage ? "with a moving image" : "without a moving image");
		RegistrationPanel p(withMovingImage, false, {6, -3, 2});
		ASSERT_NE(p.controller, nullptr);
		p.registration->p_registrationMode = ASCRegistration::MoveMoving;
		const RegistrationFixtures::Points start = RegistrationFixtures::allKeypoints(*p.moving);
		p.controller->registrationComputeButton()->click();
		ASSERT_EQ(p.registration->status(), Algorithm::Success);
		const RegistrationFixtures::Points result = RegistrationFixtures::allKeypoints(*p.moving);
		// Without this a run that moved nothing would pass all the checks below, as start and
		// result would be the same.
		ASSERT_NE(result, start);
		// An ASSERT in here leaves only the lambda, so the test goes on after a wrong point count;
		// the count is checked first to keep the index in range.
		const auto expectAt = [&](const RegistrationFixtures::Points& expected, const char* where) {
			const RegistrationFixtures::Points now = RegistrationFixtures::allKeypoints(*p.moving);
			ASSERT_EQ(now.size(), expected.size()) << where;
			for (std::size_t i = 0; i < now.size(); ++i)
				EXPECT_LT((now[i] - expected[i]).norm(), 1e-9) << where << ", point " << i;
		};
		QSlider* slider = p.controller->interpolationSlider();
		// If a blend were applied on top of the last one instead of from the start, the points
		// would drift further with each pass and miss the 1e-9 limit.
		for (int pass = 0; pass < 3; ++pass)
		{
			SCOPED_TRACE(pass);
			slider->setValue(0);
			expectAt(start, "slider at 0");
			slider->setValue(99);
			expectAt(result, "slider at 99");
		}
		p.controller->resetButton()->click();
		expectAt(start, "after Reset");
		EXPECT_FALSE(p.controller->resetButton()->isEnabled());
		EXPECT_EQ(p.controller->statusLabel()->text(), "Done") << "no failure to report";
	}
}

TEST(ASCRegistrationController, RawResultModeHidesTheInterpolation)
{
	RegistrationPanel p(true, false);
	ASSERT_NE(p.controller, nullptr);
	// isVisible() is false for any child of a window that is not shown, so without this the last
	// check could not pass.
	p.controller->show();
	p.registration->p_registrationMode = ASCRegistration::RawResult;
	EXPECT_FALSE(p.controller->interpolationBox()->isVisible());
	p.registration->p_registrationMode = ASCRegistration::MoveMoving;
	EXPECT_TRUE(p.controller->interpolationBox()->isVisible());
}

TEST(ASCRegistrationController, ThePairLeavesItsPoseLinkWhileThePanelLives)
{
	{
		RegistrationPanel p(true, true);
		ASSERT_NE(p.controller, nullptr);
		// The link held only the moving collection and its image, so taking the pair out leaves no
		// link at all.
		EXPECT_TRUE(p.window.dataModel().links().empty());
		const Eigen::Matrix4d imagePose = p.movingImage->matrixToWorld();
		Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
		shifted(0, 3) = 5;
		p.moving->setMatrixToWorld(shifted);
		EXPECT_EQ(p.movingImage->matrixToWorld(), imagePose) << "the collection moves alone";
		p.close();
		ASSERT_EQ(p.window.dataModel().links().size(), 1u);
		EXPECT_TRUE(isPoseLinked(p.window.dataModel(), DataList{p.moving, p.movingImage}));
		// The collection goes back from x = 5 to x = 0, a move of -5. The image did not follow the
		// way out but is linked again now, so it follows the way back and ends 5 below where it
		// began.
		p.moving->setMatrixToWorld(Eigen::Matrix4d::Identity());
		EXPECT_DOUBLE_EQ(p.movingImage->matrixToWorld()(0, 3), imagePose(0, 3) - 5) << "linked again";
	}
	{
		// The link is in the model, but the registration was given no moving image, so there is no
		// pair to take out of it, neither on opening nor on closing.
		RegistrationPanel p(false, true);
		EXPECT_EQ(p.window.dataModel().links().size(), 1u) << "no moving image: links untouched";
		p.close();
		EXPECT_EQ(p.window.dataModel().links().size(), 1u);
	}
}

TEST(ASCRegistrationController, TheHostClosesThePanelWhenItsDataIsDeleted)
{
	for (const char* deleted : {"fixed", "moving", "CT"})
	{
		SCOPED_TRACE(deleted);
		RegistrationPanel p(true, true);
		ASSERT_NE(p.controller, nullptr);
		// The casts bring the three pointer types to the common base, which the conditional
		// operator needs.
		Data* item = std::string(deleted) == "fixed" ? static_cast<Data*>(p.fixed)
			: std::string(deleted) == "moving"       ? static_cast<Data*>(p.moving)
													 : static_cast<Data*>(p.movingImage);
		ASSERT_TRUE(p.window.dataModel().remove(item));
		EXPECT_TRUE(p.window.openAlgorithms().empty());
		// Closing links the pair again only if both of its members are still there: deleting the
		// fixed collection leaves them both, deleting the moving collection or its image does not.
		if (item == p.fixed)
			EXPECT_TRUE(isPoseLinked(p.window.dataModel(), DataList{p.moving, p.movingImage})) << "the pair is linked again";
		else
			EXPECT_TRUE(p.window.dataModel().links().empty()) << "no link is made for a pair that is gone";
	}
}

TEST(ASCRegistrationController, APanelOutsideTheHostFollowsTheDeletionOfItsData)
{
	RegistrationFixtures::registerMethods();
	TestSupport::ensureApplication();
	MainWindowBase window;
	DataGroup* group = window.dataModel().addGroup("case");
	auto f = std::make_unique<GenericASC>(), mv = std::make_unique<GenericASC>();
	auto image = makeImageSet({4, 4, 4}, {1, 1, 1});
	GenericASC* fixed = f.get();
	SharedImageSet* ct = image.get();
	window.dataModel().add(std::move(f), "fixed", group);
	window.dataModel().add(std::move(mv), "moving", group);
	window.dataModel().add(std::move(image), "CT", group);
	// `mv` is empty after the move, so the collection is fetched from the model by its position:
	// it was added second, at index 1.
	GenericASC* moving = dynamic_cast<GenericASC*>(window.dataModel().dataList().get(1));
	window.dataModel().addLink(std::make_unique<LinkPose>(DataList{moving, ct}));
	// Declared outside the block below, so that it outlives the controller that points at it.
	ASCRegistration registration(*fixed, *moving, nullptr, ct);
	{
		ASCRegistrationController controller(&registration);
		// The window and the display are set before init(), which builds the rows that depend on
		// them.
		controller.setMainWindow(&window);
		controller.setDisplay(window.display());
		controller.init();
		ASSERT_EQ(controller.imageButtonRow()->findChildren<QPushButton*>().size(), 2u);
		ASSERT_TRUE(window.dataModel().remove(ct));
		for (QPushButton* b : controller.imageButtonRow()->findChildren<QPushButton*>())
		{
			EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
			// click() does nothing on a disabled button, so this must not reach the deleted image.
			b->click();
		}
	}
	// Checked after the block, once the controller's destructor has run, since that is when a pair
	// would be linked again.
	EXPECT_TRUE(window.dataModel().links().empty()) << "the image is gone: nothing to link again";
}
}
}

namespace Kestrion
{
TEST(ASCRegistrationController, ASequenceChangedAfterTheMovingCollectionWentReadsNothingOfIt)
{
	RegistrationFixtures::registerMethods();
	TestSupport::ensureApplication();
	MainWindowBase window;
	auto f = std::make_unique<GenericASC>(), mv = std::make_unique<GenericASC>();
	// Gives the collection a structure, so that a row listing structures would have something to
	// read.
	mv->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("L1"));
	GenericASC* fixed = f.get();
	GenericASC* moving = mv.get();
	window.dataModel().add(std::move(f), "fixed");
	window.dataModel().add(std::move(mv), "moving");
	ASCRegistration registration(*fixed, *moving, nullptr, nullptr);
	ASCRegistrationController controller(&registration);
	controller.setMainWindow(&window);
	controller.init();
	controller.show();
	ASSERT_TRUE(window.dataModel().remove(moving));
	// No host closes this panel, so it stays alive and disables itself when its moving collection
	// goes.
	EXPECT_FALSE(controller.isEnabled());
	// The per-structure rows of a behaviour step would list the structures of the collection
	// that has gone.
	registration.replaceRegistrationSequence(std::vector<std::string>{"ModifyBehavior"}, true);
	// Lets any rebuild of the rows that was put off to the event loop run before the widgets are
	// searched.
	QCoreApplication::processEvents();
	// Searches for plain widgets and casts each one, which finds the type whether or not it
	// declares its own Q_OBJECT.
	for (QWidget* child : controller.sequenceWidget()->findChildren<QWidget*>())
		EXPECT_EQ(dynamic_cast<detail::ListChoicesToSetsWidget*>(child), nullptr);
}
}
