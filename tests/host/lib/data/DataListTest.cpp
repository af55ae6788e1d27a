/*
 * Checks the two containers that pass objects around, the DataList of plain pointers and the
 * OwningDataList of unique pointers, and a compound that announces its children. The list tests
 * build a small mixed population and query it by C++ type, kind and modality, comparing pointers
 * so that identity and order are both checked. The owning tests extract objects again and tell
 * them apart by the raw pointers noted on adding.
 */
#include "TestComponents.h"

#include "host/lib/data/CompoundData.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
using Testing::PlainData;

// Differs from PlainData only in the kind it sets, so queries by C++ type and by kind can be
// tested separately.
class MeshLike : public PlainData
{
public:
	MeshLike() { m_kind = MeshKind; }
};

TEST(DataList, KeepsOrderAndRefusesNullAndRepeats)
{
	PlainData a, b;
	MeshLike m;
	// Four entries go in and two stay, a and m: the null and the second &a are dropped.
	DataList list{&a, nullptr, &m, &a};
	EXPECT_EQ(list.size(), 2u);
	EXPECT_TRUE(list.add(&b));
	EXPECT_FALSE(list.add(&b));
	EXPECT_FALSE(list.add(nullptr));
	EXPECT_EQ(list.getAll(), (std::vector<Data*>{&a, &m, &b}));
	EXPECT_TRUE(list.contains(&m));
	EXPECT_EQ(list.getFirst(), &a);
	EXPECT_EQ(list.get(2), &b);
	EXPECT_EQ(list.get(3), nullptr);

	EXPECT_EQ(list.getAll<MeshLike>(), std::vector<MeshLike*>{&m});
	// Type and kind both filter: all three objects are PlainData, but only m has MeshKind.
	EXPECT_EQ(list.getAll<PlainData>(Data::MeshKind), std::vector<PlainData*>{&m});
	EXPECT_EQ(list.getAll<PlainData>().size(), 3u);
	EXPECT_EQ(list.getFirst<MeshLike>(), &m);
	EXPECT_EQ(list.getFirst<PlainData>(Data::ImageSetKind), nullptr);

	EXPECT_TRUE(list.remove(&m));
	EXPECT_FALSE(list.remove(&m));
	EXPECT_EQ(list.getAll(), (std::vector<Data*>{&a, &b}));
}

TEST(OwningDataList, ExtractsByTypeAndKeepsTheRest)
{
	OwningDataList list;
	EXPECT_EQ(list.add(nullptr), nullptr);
	Data* first = list.add(std::make_unique<PlainData>());
	Data* mesh1 = list.add(std::make_unique<MeshLike>());
	Data* mesh2 = list.add(std::make_unique<MeshLike>());
	ASSERT_EQ(list.size(), 3u);
	EXPECT_EQ(list.dataList().getAll(), (std::vector<Data*>{first, mesh1, mesh2}));

	std::unique_ptr<MeshLike> taken = list.extractFirst<MeshLike>();
	EXPECT_EQ(taken.get(), mesh1);
	std::vector<std::unique_ptr<MeshLike>> meshes = list.extractAllOf<MeshLike>();
	ASSERT_EQ(meshes.size(), 1u);
	EXPECT_EQ(meshes[0].get(), mesh2);
	EXPECT_EQ(list.extractFirst<MeshLike>(), nullptr);

	int deleted = 0;
	// The lambda stays connected until first dies in the inner block, so the counter has to
	// outlive that block.
	first->signalDeleted.connect([&](const Data*) { ++deleted; });
	std::vector<std::unique_ptr<Data>> rest = list.extractAll();
	EXPECT_TRUE(list.empty());
	ASSERT_EQ(rest.size(), 1u);
	EXPECT_EQ(rest[0].get(), first);
	EXPECT_EQ(deleted, 0);

	// What nobody extracts dies with the list.
	{
		OwningDataList owner;
		owner.add(std::move(rest[0]));
	}
	EXPECT_EQ(deleted, 1);
}

std::unique_ptr<SharedImageSet> imageOf(Data::Modality modality)
{
	auto image = std::make_unique<SharedImageSet>();
	image->setModality(modality);
	return image;
}

TEST(DataList, ImagesByKindAndModality)
{
	auto xray = imageOf(Data::XRayModality);
	auto labels = imageOf(Data::LabelMapModality);
	auto plain = imageOf(Data::NoModality);
	MeshLike mesh;
	DataList list{&mesh, xray.get(), labels.get(), plain.get()};
	struct Case
	{
		Data::Kind kind;
		Data::Modality modality;
		std::vector<SharedImageSet*> expected;
	};
	// UnknownKind and NoModality let everything pass, so NoModality finds all three images and not
	// just plain. MeshKind gives nothing although mesh is in the list, since only image sets are
	// returned.
	const Case cases[] = {
		{Data::UnknownKind, Data::NoModality, {xray.get(), labels.get(), plain.get()}},
		{Data::ImageSetKind, Data::NoModality, {xray.get(), labels.get(), plain.get()}},
		{Data::UnknownKind, Data::XRayModality, {xray.get()}},
		{Data::UnknownKind, Data::LabelMapModality, {labels.get()}},
		{Data::MeshKind, Data::NoModality, {}},
		{Data::UnknownKind, Data::CTModality, {}},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(list.getImages(c.kind, c.modality), c.expected) << c.kind << " " << c.modality;
		EXPECT_EQ(list.getImage(c.kind, c.modality), c.expected.empty() ? nullptr : c.expected.front());
	}
}

TEST(OwningDataList, ExtractsImages)
{
	OwningDataList list;
	list.add(std::make_unique<MeshLike>());
	SharedImageSet* xray = static_cast<SharedImageSet*>(list.add(imageOf(Data::XRayModality)));
	SharedImageSet* labels = static_cast<SharedImageSet*>(list.add(imageOf(Data::LabelMapModality)));
	SharedImageSet* plain = static_cast<SharedImageSet*>(list.add(imageOf(Data::NoModality)));
	EXPECT_EQ(list.extractFirstImage(Data::UnknownKind, Data::LabelMapModality).get(), labels);
	EXPECT_EQ(list.extractFirstImage(Data::UnknownKind, Data::LabelMapModality), nullptr);
	auto rest = list.extractAllImages();
	ASSERT_EQ(rest.size(), 2u);
	EXPECT_EQ(rest[0].get(), xray);
	EXPECT_EQ(rest[1].get(), plain);
	// Both image extractions passed over the mesh, which is what remains.
	EXPECT_EQ(list.size(), 1u);
}

// Points to its children without owning them. It emits only after storing the child, so a receiver
// that asks children() already finds it.
class Group : public PlainData, public CompoundData
{
public:
	DataList children() const override { return m_children; }
	void add(Data* d)
	{
		m_children.add(d);
		signalChildAdded.emitSignal(d);
	}
	DataList m_children;
};

TEST(CompoundData, CopiesAndMovesStartWithoutConnections)
{
	Group group;
	PlainData child;
	std::vector<Data*> added;
	group.signalChildAdded.connect([&](Data* d) { added.push_back(d); });
	group.add(&child);
	EXPECT_EQ(added, std::vector<Data*>{&child});
	EXPECT_EQ(group.children().getAll(), std::vector<Data*>{&child});

	Group copy(group);
	// The copy already lists child, because m_children is copied too. Group::add emits all the
	// same, as it ignores the result of m_children.add, so an inherited connection would show up
	// as a second entry in added.
	copy.add(&child);
	Group moved(std::move(copy));
	moved.add(&child);
	EXPECT_EQ(added.size(), 1u);
}
}
}
