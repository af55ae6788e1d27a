/*
 * Checks how a DataModel files objects and groups in a tree below its root group, and how it
 * behaves when receivers of its signals interfere. The first tests add objects, lists and nested
 * groups and read the tree back through getParent and children. The later ones act in the middle
 * of a call: receivers query a dying model, remove the object being moved, refile a group or
 * delete the model. Ownership passes to the model on adding, so the tests note raw pointers
 * beforehand.
 */
#include "TestComponents.h"

#include "host/core/SignalReceiver.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/data/LinkPose.h"
#include "host/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
using Testing::PlainData;

std::unique_ptr<SharedImageSet> imageSet(Data::Modality modality)
{
	auto images = std::make_unique<SharedImageSet>();
	images->setModality(modality);
	return images;
}

TEST(DataModel, FilesObjectsAndGroupsInATreeAndFindsTheirParents)
{
	DataModel model;
	DataGroup* study = model.addGroup("study");
	DataGroup* series = model.addGroup("series", study);
	int filed = 0;
	SignalReceiver receiver;
	series->signalChildAdded.connect(&receiver, [&](Data*) { ++filed; });

	auto ct = imageSet(Data::CTModality);
	SharedImageSet* ctRaw = ct.get();
	EXPECT_TRUE(model.add(std::move(ct), "ct", series));
	auto loose = std::make_unique<PlainData>();
	Data* looseRaw = loose.get();
	EXPECT_TRUE(model.add(std::move(loose)));
	OwningDataList pair;
	pair.add(imageSet(Data::XRayModality));
	pair.add(std::make_unique<PlainData>());
	EXPECT_TRUE(model.add(std::move(pair), "pair", series));

	// One for ct and one for each of the two objects in the pair; the loose object went to the
	// root and is not counted.
	EXPECT_EQ(filed, 3);
	EXPECT_EQ(ctRaw->name(), "ct");
	EXPECT_EQ(model.getParent(ctRaw), series);
	EXPECT_EQ(model.getParent(series), study);
	EXPECT_EQ(model.getParent(study), model.rootGroup());
	EXPECT_EQ(model.getParent(looseRaw), model.rootGroup());
	EXPECT_EQ(model.getParent(model.rootGroup()), nullptr);
	// The root lists only its direct children, so series, which sits in study, is not among them.
	EXPECT_EQ(model.rootGroup()->children().getAll(), (std::vector<Data*>{study, looseRaw}));
	EXPECT_EQ(series->children().size(), 3u);
	EXPECT_EQ(series->children().getImages().size(), 2u);
	EXPECT_EQ(series->kind(), Data::CompoundKind);

	// Groups are not data of the model; filters work as in lists.
	EXPECT_EQ(model.getAll().size(), 4u);
	EXPECT_EQ(model.getAll(Data::ImageSetKind).size(), 2u);
	EXPECT_EQ(model.getAll(Data::ImageSetKind, Data::CTModality).getAll(), std::vector<Data*>{ctRaw});
	EXPECT_TRUE(model.contains(ctRaw));
	EXPECT_FALSE(model.contains(series));
}

TEST(DataModel, RefusesForeignGroupsNullAndCycles)
{
	DataModel model, other;
	DataGroup* foreign = other.addGroup("foreign");
	DataGroup* outer = model.addGroup("outer");
	DataGroup* inner = model.addGroup("inner", outer);
	// A parent group has to belong to the model that is asked, and foreign belongs to other.
	EXPECT_FALSE(model.add(std::make_unique<PlainData>(), {}, foreign));
	EXPECT_FALSE(model.add(std::unique_ptr<Data>()));
	EXPECT_FALSE(model.add(OwningDataList()));
	OwningDataList unrestored;  // a file whose blocks could none be read gives only empty slots
	unrestored.addSlot(nullptr);
	EXPECT_FALSE(model.add(std::move(unrestored)));
	EXPECT_EQ(model.addGroup("lost", foreign), nullptr);
	EXPECT_TRUE(model.dataList().empty());

	// With inner inside outer, this move would close a loop and cut both off from the root. Moving
	// outer into itself is the smallest such loop.
	EXPECT_FALSE(model.moveTo(outer, inner));
	EXPECT_FALSE(model.moveTo(outer, outer));
	EXPECT_FALSE(model.moveTo(outer, foreign));
	PlainData unheld;
	EXPECT_FALSE(model.moveTo(&unheld, outer));
	EXPECT_TRUE(model.moveTo(inner, model.rootGroup()));
	EXPECT_EQ(model.getParent(inner), model.rootGroup());
	EXPECT_TRUE(outer->children().empty());
}

TEST(DataModel, ObjectsDeletedWithTheModelFindItHoldingWhatIsLeft)
{
	auto owner = std::make_unique<DataModel>();
	DataModel* model = owner.get();  // the owner's pointer is cleared before the model dies
	DataGroup* group = model->addGroup("case");
	auto owned = std::make_unique<PlainData>();
	Data* a = owned.get();
	model->add(std::move(owned));
	owned = std::make_unique<PlainData>();
	Data* b = owned.get();
	model->add(std::move(owned), {}, group);
	model->addLink(std::make_unique<LinkPose>(DataList{a, b}));

	// A receiver of a deletion asks the dying model about the deleted object and the one left.
	int asked = 0;
	SignalReceiver receiver;
	// Objects go in the order they were added: a has already left the model when it announces its
	// deletion, while b is still held and filed in group.
	a->signalDeleted.connect(&receiver, [&](const Data* gone) {
		++asked;
		EXPECT_FALSE(model->contains(gone));
		EXPECT_EQ(model->getParent(gone), nullptr);
		EXPECT_TRUE(model->contains(b));
		EXPECT_EQ(model->getParent(b), group);
		EXPECT_TRUE(model->links().empty()) << "a link left with one member goes";
	});
	b->signalDeleted.connect(&receiver, [&](const Data* gone) {
		++asked;
		EXPECT_TRUE(model->dataList().empty());
		EXPECT_EQ(model->getParent(gone), nullptr);
	});
	// Groups go after the objects, each out of its parent group before it dies.
	DataGroup* inner = model->addGroup("inner", group);
	DataGroup* other = model->addGroup("other");
	other->signalDeleted.connect(&receiver, [&](const Data* gone) {
		++asked;
		EXPECT_EQ(model->getParent(gone), nullptr);
		// The group inner has died by now, so getParent has to answer from the address alone.
		EXPECT_EQ(model->getParent(inner), nullptr) << "gone before";
		EXPECT_FALSE(model->rootGroup()->holds(gone));
	});
	inner->signalDeleted.connect(&receiver, [&](const Data*) {
		++asked;
		EXPECT_EQ(model->getParent(group), model->rootGroup());
		EXPECT_EQ(model->getParent(other), model->rootGroup());
		EXPECT_TRUE(group->children().empty());
	});
	DataGroup* root = model->rootGroup();
	root->signalDeleted.connect(&receiver, [&](const Data* gone) {
		++asked;
		EXPECT_EQ(model->getParent(gone), nullptr);
		EXPECT_TRUE(model->dataList().empty());
	});
	// Deleted here and not at the end of the scope, where receiver and asked, declared later than
	// owner, would already be gone.
	owner.reset();
	// One each for a, b, inner, other and the root; group has no receiver of its own.
	EXPECT_EQ(asked, 5);
}

TEST(DataModel, AnObjectDeletedAsItLeavesItsGroupIsFiledNowhere)
{
	DataModel model;
	DataGroup* from = model.addGroup("from");
	DataGroup* to = model.addGroup("to");
	auto owned = std::make_unique<PlainData>();
	Data* moved = owned.get();
	model.add(std::move(owned), {}, from);
	SignalReceiver receiver;
	// The move takes the object out of its old group before filing it in the new one. This
	// receiver runs between the two steps and deletes the object on its way.
	from->signalChildRemoved.connect(&receiver, [&](Data* gone) { model.remove(gone); });
	int filed = 0;
	to->signalChildAdded.connect(&receiver, [&](Data*) { ++filed; });

	// After this call moved points to a deleted object, so the checks below look only at the
	// groups and the list.
	EXPECT_FALSE(model.moveTo(moved, to));
	EXPECT_TRUE(to->children().empty()) << "no deleted object is filed";
	EXPECT_EQ(filed, 0);
	EXPECT_TRUE(model.dataList().empty());
}

TEST(DataModel, AGroupFiledBelowTheOneMovingIntoItMakesNoLoop)
{
	// While `moving` leaves the root for `target`, a receiver files `target` below `moving`.
	DataModel model;
	DataGroup* moving = model.addGroup("moving");
	DataGroup* target = model.addGroup("target");
	SignalReceiver receiver;
	model.rootGroup()->signalChildRemoved.connect(&receiver, [&](Data* gone) {
		// The inner moveTo takes target out of the root as well and so fires this signal again;
		// the condition keeps that second run from moving anything.
		if (gone == moving)
		{
			EXPECT_TRUE(model.moveTo(target, moving));
		}
	});
	// There is no loop when the call starts, only after the receiver has run. Filing moving in
	// target then would leave each inside the other and neither below the root.
	EXPECT_FALSE(model.moveTo(moving, target));
	// Both are still reached from the root, `target` inside `moving`.
	EXPECT_EQ(model.getParent(target), moving);
	// The refused move puts moving back in the root instead of leaving it filed nowhere.
	EXPECT_EQ(model.getParent(moving), model.rootGroup());
	EXPECT_TRUE(target->children().empty());
}

TEST(DataModel, AModelDeletedByAReceiverOfItsGroupsEndsTheCallThere)
{
	// 0: a removal, 1: a move, 2: a list added; each announces through a group while it works.
	for (int call = 0; call < 3; ++call)
	{
		auto model = std::make_unique<DataModel>();
		DataGroup* to = model->addGroup("to");
		auto owned = std::make_unique<PlainData>();
		Data* a = owned.get();
		model->add(std::move(owned));
		owned = std::make_unique<PlainData>();
		Data* b = owned.get();
		model->add(std::move(owned));
		model->addLink(std::make_unique<LinkPose>(DataList{a, b}));
		SignalReceiver receiver;
		// Connected only after the setup, since adding a or b to the root would already announce a
		// child and delete the model.
		model->rootGroup()->signalChildRemoved.connect(&receiver, [&](Data*) { model.reset(); });
		model->rootGroup()->signalChildAdded.connect(&receiver, [&](Data*) { model.reset(); });
		if (call == 0)
			EXPECT_TRUE(model->remove(a));
		else if (call == 1)
			EXPECT_FALSE(model->moveTo(a, to));
		else
		{
			// With two objects, the first announcement deletes the model while the second is still
			// due. The add counts as done even so.
			OwningDataList list;
			list.add(std::make_unique<PlainData>());
			list.add(std::make_unique<PlainData>());
			EXPECT_TRUE(model->add(std::move(list)));
		}
		// A null pointer shows that the receiver did run in this pass, so the call really lost its
		// model midway.
		EXPECT_EQ(model, nullptr) << call;
	}
}
}
}
