#include "anatomy/gui/registration/ASCRegistrationController.h"
#include "anatomy/gui/registration/PoseLinks.h"
#include "anatomy/registration/ASCRegistration.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/data/LinkPose.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QPushButton>
#include <QSlider>

namespace Kestrion
{
namespace
{
using StructureFixtures::makeImageSet;

/// Four items of a data model; links are given per case by item index.
struct LinkModel
{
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
	LinkPose* merged = linkPose(m.model, m.pair());
	ASSERT_EQ(m.model.links().size(), 1u);
	EXPECT_EQ(m.model.links().front(), merged);
	EXPECT_EQ(merged->data().size(), 4u);
	EXPECT_EQ(linkPose(m.model, DataList{}), nullptr);
	EXPECT_EQ(m.model.links().size(), 1u);
}

/// A registration whose collections sit in one data group with an image each.
struct RegistrationPanel
{
	RegistrationPanel(bool withMovingImage, bool pairLinked)
	{
		TestSupport::ensureApplication();
		RegistrationFixtures::registerMethods();
		DataGroup* group = model.addGroup("case");
		auto f = std::make_unique<GenericASC>();
		auto mv = std::make_unique<GenericASC>();
		auto image = makeImageSet({4, 4, 4}, {1, 1, 1});
		fixed = f.get();
		moving = mv.get();
		movingImage = image.get();
		model.add(std::move(f), "fixed", group);
		model.add(std::move(mv), "moving", group);
		model.add(std::move(image), "CT", group);
		if (pairLinked)
			model.addLink(std::make_unique<LinkPose>(DataList{moving, movingImage}));
		registration = std::make_unique<ASCRegistration>(*fixed, *moving, nullptr, withMovingImage ? movingImage : nullptr);
		controller = std::make_unique<ASCRegistrationController>(registration.get());
		controller->setDataModel(&model);
		controller->signalRedrawRequested.connect([this] { ++redraws; });
		controller->init();
	}
	std::vector<QString> imageButtons() const
	{
		std::vector<QString> out;
		for (QPushButton* b : controller->imageButtonRow()->findChildren<QPushButton*>())
			out.push_back(b->text());
		return out;
	}

	DataModel model;
	GenericASC* fixed = nullptr;
	GenericASC* moving = nullptr;
	SharedImageSet* movingImage = nullptr;
	std::unique_ptr<ASCRegistration> registration;
	std::unique_ptr<ASCRegistrationController> controller;
	int redraws = 0;
};

TEST(ASCRegistrationController, BuildsItsRowsWithTheirStartingStates)
{
	RegistrationPanel p(true, false);
	EXPECT_EQ(p.controller->interpolationSlider()->value(), 99);
	EXPECT_EQ(p.redraws, 0) << "building does not interpolate";
	EXPECT_FALSE(p.controller->interpolationBox()->isEnabled());
	EXPECT_TRUE(p.controller->resetButton()->isEnabled());
	EXPECT_EQ(p.controller->interpolationBox()->title(), "Interpolate Result");
	EXPECT_EQ(p.imageButtons(), (std::vector<QString>{"Pullback CT", "Pushforward CT"}));
}

TEST(ASCRegistrationController, ResetDisablesAndComputeEnablesTheResultRows)
{
	RegistrationPanel p(true, false);
	p.controller->resetButton()->click();
	EXPECT_FALSE(p.controller->resetButton()->isEnabled());
	p.controller->registrationComputeButton()->click();
	EXPECT_TRUE(p.controller->interpolationBox()->isEnabled());
	EXPECT_TRUE(p.controller->resetButton()->isEnabled());
	p.controller->interpolationSlider()->setValue(0);
	p.controller->interpolationSlider()->setValue(99);
	EXPECT_EQ(p.redraws, 2) << "each slider step redraws";
	// Without a result the image buttons change nothing and do not fail.
	p.controller->resetButton()->click();
	for (QPushButton* b : p.controller->imageButtonRow()->findChildren<QPushButton*>())
		b->click();
}

TEST(ASCRegistrationController, RawResultModeHidesTheInterpolation)
{
	RegistrationPanel p(true, false);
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
		EXPECT_TRUE(p.model.links().empty());
		const Eigen::Matrix4d imagePose = p.movingImage->matrixToWorld();
		Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
		shifted(0, 3) = 5;
		p.moving->setMatrixToWorld(shifted);
		EXPECT_EQ(p.movingImage->matrixToWorld(), imagePose) << "the collection moves alone";
		p.controller.reset();
		ASSERT_EQ(p.model.links().size(), 1u);
		EXPECT_TRUE(isPoseLinked(p.model, DataList{p.moving, p.movingImage}));
		p.moving->setMatrixToWorld(Eigen::Matrix4d::Identity());
		EXPECT_DOUBLE_EQ(p.movingImage->matrixToWorld()(0, 3), imagePose(0, 3) - 5) << "linked again";
	}
	{
		RegistrationPanel p(false, true);
		EXPECT_EQ(p.model.links().size(), 1u) << "no moving image: links untouched";
		p.controller.reset();
		EXPECT_EQ(p.model.links().size(), 1u);
	}
}
}
}
