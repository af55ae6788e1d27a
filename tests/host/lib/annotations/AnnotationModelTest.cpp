#include "host/lib/annotations/AnnotationModel.h"
#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/annotations/Manipulator.h"
#include "host/lib/data/CompoundData.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPoint.h"
#include "host/lib/mesh/Mesh.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
/// A point annotation that records its own destruction.
struct TracedPoint : Interactive<GlPoint, Manipulator>
{
	TracedPoint(std::string name, std::vector<std::string>& gone)
		: Interactive(new GlPoint, nullptr, true)
		, gone(gone)
	{
		setName(std::move(name));
	}
	~TracedPoint() override { gone.push_back(name()); }
	std::vector<std::string>& gone;
};

/// A data item with members, as a collection lists its structures.
struct Folder : Data, CompoundData
{
	Kind kind() const override { return CompoundKind; }
	DataList children() const override { return members; }
	DataList members;
};

std::vector<std::string> names(const std::vector<InteractiveObject*>& objects)
{
	std::vector<std::string> out;
	for (const InteractiveObject* object : objects)
		out.push_back(object->name());
	return out;
}

/// Records announcements as "added:name" and "removed:name" and whether the object still had its
/// GL object when the removal was announced.
struct ModelEvents : SignalReceiver
{
	explicit ModelEvents(AnnotationModel& model)
	{
		model.signalAnnotationAdded.connect(this, [this](InteractiveObject* o) { events.push_back("added:" + o->name()); });
		model.signalAnnotationRemoved.connect(this, [this](InteractiveObject* o) {
			events.push_back("removed:" + o->name() + (o->glObject() ? "" : " (no object)"));
		});
	}
	std::vector<std::string> events;
};

TEST(AnnotationModel, AddsAtIndexListsPerDataItemAndRefusesNull)
{
	std::vector<std::string> gone;
	AnnotationModel model;
	ModelEvents events(model);
	Folder folder;
	Mesh member;
	Mesh other;
	folder.members.add(&member);

	EXPECT_EQ(model.add(new TracedPoint("a", gone), &folder), 0);
	EXPECT_EQ(model.add(new TracedPoint("b", gone), &other, -1), 1);
	EXPECT_EQ(model.add(new TracedPoint("c", gone), &folder, 1), 1);
	EXPECT_EQ(model.add(new TracedPoint("m", gone), &member, 99), 3);
	EXPECT_EQ(names(model.annotations()), (std::vector<std::string>{"a", "c", "b", "m"}));
	EXPECT_EQ(names(model.getAnnotations(&folder, false)), (std::vector<std::string>{"a", "c"}));
	EXPECT_EQ(names(model.getAnnotations(&folder, true)), (std::vector<std::string>{"a", "c", "m"}));
	EXPECT_TRUE(model.getAnnotations(nullptr, true).empty());

	// The model takes every object over: one it refuses is destroyed at once.
	EXPECT_EQ(model.add(new TracedPoint("orphan", gone), nullptr), -1);
	EXPECT_EQ(gone, (std::vector<std::string>{"orphan"}));
	InteractiveObject* a = model.annotations().front();
	EXPECT_EQ(model.add(a, &other), -1);
	EXPECT_EQ(model.data(a), &folder);
	EXPECT_EQ(model.add(nullptr, &folder), -1);

	EXPECT_TRUE(model.remove(a));
	EXPECT_FALSE(model.remove(a));
	EXPECT_FALSE(model.contains(a));
	EXPECT_EQ(events.events, (std::vector<std::string>{"added:a", "added:b", "added:c", "added:m", "removed:a"}));
	EXPECT_EQ(gone, (std::vector<std::string>{"orphan", "a"}));
}

TEST(AnnotationModel, AnnotationsGoWithTheirDataItemWhatTheyDrawAndTheModel)
{
	std::vector<std::string> gone;
	auto attached = std::make_unique<Mesh>();
	auto drawn = std::make_unique<Mesh>();
	auto model = std::make_unique<AnnotationModel>();
	ModelEvents events(*model);
	Mesh keeper;

	model->add(new TracedPoint("on attached", gone), attached.get());
	auto* shown = new Interactive<GlMesh, Manipulator>(new GlMesh(drawn.get()), nullptr, true);
	shown->setName("shows drawn");
	model->add(shown, &keeper);
	EXPECT_TRUE(model->removeWhenDeleted(shown, *drawn));
	model->add(new TracedPoint("stays", gone), &keeper);

	attached.reset();
	drawn.reset();
	EXPECT_EQ(names(model->annotations()), (std::vector<std::string>{"stays"}));
	EXPECT_EQ(events.events, (std::vector<std::string>{"added:on attached", "added:shows drawn", "added:stays", "removed:on attached",
								 "removed:shows drawn"}));

	// A tie ends with its annotation: a later annotation (often at the same address) is not hit
	// by the old item's deletion.
	auto later = std::make_unique<Mesh>();
	auto* first = new TracedPoint("first", gone);
	model->add(first, &keeper);
	model->removeWhenDeleted(first, *later);
	model->remove(first);
	model->add(new TracedPoint("second", gone), &keeper);
	later.reset();
	EXPECT_EQ(names(model->annotations()), (std::vector<std::string>{"stays", "second"}));

	model.reset();
	EXPECT_EQ(gone, (std::vector<std::string>{"on attached", "first", "second", "stays"}));
	EXPECT_EQ(events.events.back(), "removed:stays");
}
}

TEST(AnnotationModel, AnAnnotationGoneDuringItsArrivalOutlivesTheAnnouncement)
{
	// A receiver of the arrival deletes the data item (or removes the annotation): the annotation
	// went at once, and the receivers after it were handed the freed object (invalid reads under
	// valgrind). It now goes when the announcement ends, announced as removed before that.
	for (const bool deleteData : {true, false})
	{
		SCOPED_TRACE(deleteData ? "data deleted" : "annotation removed");
		std::vector<std::string> gone;
		AnnotationModel model;
		auto data = std::make_unique<Mesh>();
		std::vector<std::string> seen;
		model.signalAnnotationAdded.connect([&](InteractiveObject* o) {
			if (deleteData)
				data.reset();
			else
				model.remove(o);
		});
		model.signalAnnotationAdded.connect([&](InteractiveObject* o) { seen.push_back("added:" + o->name() + (model.contains(o) ? "" : " (left)")); });
		model.signalAnnotationRemoved.connect([&](InteractiveObject* o) { seen.push_back("removed:" + o->name()); });

		EXPECT_EQ(model.add(new TracedPoint("brief", gone), data.get()), 0);
		EXPECT_EQ(seen, (std::vector<std::string>{"removed:brief", "added:brief (left)"}));
		EXPECT_EQ(gone, std::vector<std::string>{"brief"});
		EXPECT_TRUE(model.annotations().empty());
	}

	// A receiver of the arrival that deletes the model: the annotation goes with it, after the
	// announcement.
	std::vector<std::string> gone;
	auto model = std::make_unique<AnnotationModel>();
	Mesh data;
	std::vector<std::string> seen;
	model->signalAnnotationAdded.connect([&](InteractiveObject*) { model.reset(); });
	model->signalAnnotationAdded.connect([&](InteractiveObject* o) { seen.push_back(o->name()); });
	model->add(new TracedPoint("last", gone), &data);
	EXPECT_EQ(gone, std::vector<std::string>{"last"});
}

TEST(AnnotationModel, AnAnnotationOnItsWayOutCannotBeAddedAgain)
{
	// While its removal is announced (or its arrival, after a receiver took it out), the
	// annotation still exists and its old item still owns it: a receiver that added it again gave
	// it a second owner, and it was destroyed twice.
	for (const bool duringArrival : {false, true})
	{
		SCOPED_TRACE(duringArrival ? "during its arrival" : "during its removal");
		std::vector<std::string> gone;
		AnnotationModel model;
		Mesh data, other;
		std::vector<int> readded;
		if (duringArrival)
			model.signalAnnotationAdded.connect([&](InteractiveObject* o) { model.remove(o); });
		model.signalAnnotationAdded.connect([&](InteractiveObject* o) {
			if (!model.contains(o))
				readded.push_back(model.add(o, &other));
		});
		model.signalAnnotationRemoved.connect([&](InteractiveObject* o) { readded.push_back(model.add(o, &other)); });
		auto* annotation = new TracedPoint("moved", gone);
		model.add(annotation, &data);
		if (!duringArrival)
		{
			EXPECT_TRUE(model.remove(annotation));
		}
		EXPECT_EQ(readded, (duringArrival ? std::vector<int>{-1, -1} : std::vector<int>{-1}));
		EXPECT_TRUE(model.annotations().empty());
		EXPECT_EQ(gone, std::vector<std::string>{"moved"});
	}
}
}

namespace Kestrion
{
namespace
{
TEST(AnnotationModel, AnAnnotationOfOneModelIsRefusedByAnother)
{
	// A second model taking it over too would destroy it a second time.
	std::vector<std::string> gone;
	Mesh data;
	auto first = std::make_unique<AnnotationModel>();
	AnnotationModel second;
	auto* annotation = new TracedPoint("held", gone);
	first->add(annotation, &data);
	EXPECT_EQ(second.add(annotation, &data), -1);
	EXPECT_EQ(second.add(annotation, nullptr), -1) << "refused without destroying it";
	EXPECT_TRUE(first->contains(annotation));
	EXPECT_TRUE(gone.empty());

	// Nor while the first announces its removal.
	std::vector<int> taken;
	first->signalAnnotationRemoved.connect([&](InteractiveObject* o) { taken.push_back(second.add(o, &data)); });
	first.reset();
	EXPECT_EQ(taken, std::vector<int>{-1});
	EXPECT_TRUE(second.annotations().empty());
	EXPECT_EQ(gone, std::vector<std::string>{"held"});
}
}
}

namespace Kestrion
{
namespace
{
TEST(AnnotationModel, ADataItemOnItsWayOutTakesNoAnnotation)
{
	// A receiver of the item's deletion attaches an annotation to it, or ties one to it: the
	// item's deletion was already announced, so the annotation outlived it.
	for (const bool tie : {false, true})
	{
		SCOPED_TRACE(tie ? "tied" : "attached");
		std::vector<std::string> gone;
		AnnotationModel model;
		Mesh keeper;
		auto* held = new TracedPoint("held", gone);
		model.add(held, &keeper);
		auto data = std::make_unique<Mesh>();
		int result = 0;
		data->signalDeleted.connect([&](const Data* d) {
			Data& dying = const_cast<Data&>(*d);
			result = tie ? int(model.removeWhenDeleted(held, dying)) : model.add(new TracedPoint("late", gone), &dying);
		});
		data.reset();
		// A tie to an item on its way out takes the annotation out at once.
		EXPECT_EQ(result, tie ? 1 : -1);
		EXPECT_EQ(names(model.annotations()), tie ? std::vector<std::string>{} : std::vector<std::string>{"held"});
		EXPECT_EQ(gone, tie ? std::vector<std::string>{"held"} : std::vector<std::string>{"late"});
	}
}
}
}
