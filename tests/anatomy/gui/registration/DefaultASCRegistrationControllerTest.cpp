#include "anatomy/gui/registration/DefaultASCRegistrationController.h"
#include "anatomy/gui/registration/PoseLinks.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/GenericASC.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/data/LinkPose.h"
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
	void compute() override {}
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
};

struct DefaultPanel
{
	DefaultPanel()
	{
		TestSupport::ensureApplication();
		for (const char* name : {"fixed image", "moving image", "third"})
		{
			auto item = std::make_unique<GenericASC>();
			items.push_back(item.get());
			model.add(std::move(item), name, model.addGroup(name));
		}
		registration.fixedInput = DataList{items[0]};
		registration.movingInput = DataList{items[1]};
		registration.fixed = std::make_unique<GenericASC>();
		registration.moving = std::make_unique<GenericASC>();
	}
	void open()
	{
		controller = std::make_unique<DefaultASCRegistrationController>(registration);
		controller->setDataModel(&model);
		controller->signalShowData.connect([this](DataList shown) { shows.push_back(shown.getAll()); });
		controller->init();
	}

	DataModel model;
	std::vector<Data*> items;
	HandingRegistration registration;
	std::unique_ptr<DefaultASCRegistrationController> controller;
	std::vector<std::vector<Data*>> shows;
};

TEST(DefaultASCRegistrationController, TakesBothCollectionsFixedFirstAndFilesThemBesideTheirInputs)
{
	DefaultPanel p;
	AnatomicalStructureCollection* fixed = p.registration.fixed.get();
	AnatomicalStructureCollection* moving = p.registration.moving.get();
	p.open();
	const auto all = p.model.dataList().getAll();
	ASSERT_EQ(all.size(), 5u);
	EXPECT_EQ(all[3], fixed);
	EXPECT_EQ(all[4], moving);
	EXPECT_EQ(p.model.getParent(fixed), p.model.getParent(p.items[0]));
	EXPECT_EQ(p.model.getParent(moving), p.model.getParent(p.items[1]));
	ASSERT_EQ(p.shows.size(), 2u);
	EXPECT_EQ(p.shows[0], (std::vector<Data*>{p.items[1], p.items[0]}));
	EXPECT_EQ(p.shows[1], (std::vector<Data*>{p.items[0], p.items[1]}));

	// An announcement with nothing to hand over changes nothing.
	p.registration.signalMovingASCChanged.emitSignal();
	EXPECT_EQ(p.model.dataList().size(), 5u);
	EXPECT_EQ(p.shows.size(), 2u);
}

TEST(DefaultASCRegistrationController, MovingInputLeavesItsLinkAndOnlyASharedOneComesBack)
{
	{
		DefaultPanel p;
		p.model.addLink(std::make_unique<LinkPose>(DataList{p.items[1], p.items[2]}));
		p.open();
		EXPECT_TRUE(p.model.links().empty()) << "left with one member, the link goes";
		p.controller.reset();
		EXPECT_TRUE(p.model.links().empty()) << "it was not shared with the collection";
	}
	{
		DefaultPanel p;
		p.open();
		p.controller.reset();
		EXPECT_TRUE(p.model.links().empty());
	}
}

TEST(DefaultASCRegistrationController, RemembersTheFirstCollectionOfTheOutput)
{
	DefaultPanel p;
	p.open();
	OwningDataList output;
	output.add(std::make_unique<GenericASC>());
	p.controller->postprocessOutput(std::move(output));
	EXPECT_NE(p.controller->lastOutput(), nullptr);
	p.controller->onCompute();
	EXPECT_EQ(p.controller->lastOutput(), nullptr);
	p.controller->postprocessOutput(OwningDataList());
	EXPECT_EQ(p.controller->lastOutput(), nullptr);
}
}
}
