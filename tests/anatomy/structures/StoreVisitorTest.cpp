/*
 * Checks that the store visitors join each content kind to the right store of a structure, in the
 * order given by storeOrder. Stores are filled to sizes that follow from their kind, so a mix-up
 * shows as a wrong count, and the structure's own accessors serve as the independent reference.
 */
#include "anatomy/structures/StoreVisitor.h"

#include "anatomy/structures/GenericAnatomicalStructure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kestrion;
using namespace Kestrion::AnatomyPlugin;

namespace
{
/// A structure whose store of kind k holds k + 1 empty entries, so that a store handed out under
/// the wrong kind shows in its size.
void fillBySize(AnatomicalStructure& structure)
{
	forEachStore(structure, [](auto& store, ContentType kind) {
		// The bound is inclusive, so kind 0 gets one entry and no visited store stays empty; kind
		// 4 gets the keys 0 to 4.
		for (int i = 0; i <= static_cast<int>(kind); ++i)
			store[std::to_string(i)];
	});
}

// Gives 99 when the kind has no store and the second callable runs; the stores in these tests hold
// at most 8 entries.
std::size_t sizeOf(const AnatomicalStructure& structure, ContentType kind)
{
	return visitStore(structure, kind, [](const auto& store) { return store.size(); }, [] { return std::size_t(99); });
}
}

TEST(StoreVisitor, EachKindReachesItsOwnStoreInMemberOrder)
{
	GenericAnatomicalStructure structure;
	std::vector<ContentType> visited;
	forEachStore(structure, [&](auto&, ContentType kind) { visited.push_back(kind); });
	EXPECT_EQ(visited, std::vector<ContentType>(std::begin(storeOrder), std::end(storeOrder)));

	// The accessors, not the visitor, say which store is which.
	structure.keypoints()["a"];
	structure.planes()["a"];
	structure.planes()["b"];
	structure.deformations()["a"];
	EXPECT_EQ(sizeOf(structure, ContentType::Keypoints), 1u);
	EXPECT_EQ(sizeOf(structure, ContentType::Planes), 2u);
	EXPECT_EQ(sizeOf(structure, ContentType::Deformations), 1u);
	EXPECT_EQ(sizeOf(structure, ContentType::Meshes), 0u);
	// Comparing addresses shows that storeOf returns the structure's own store, chosen by element
	// type, and not a copy.
	EXPECT_EQ(&storeOf<Eigen::Vector4d>(structure), &structure.planes());
	EXPECT_EQ(&storeOf<std::unique_ptr<Graph>>(static_cast<const AnatomicalStructure&>(structure)), &structure.graphs());

	GenericAnatomicalStructure filled;
	fillBySize(filled);
	// Size is kind value plus one, so meshes have the value 0, images 4 and deformations 7.
	EXPECT_EQ(filled.meshes().size(), 1u);
	EXPECT_EQ(filled.images().size(), 5u);
	EXPECT_EQ(filled.deformations().size(), 8u);
	for (ContentType kind : storeOrder)
		EXPECT_EQ(sizeOf(filled, kind), static_cast<std::size_t>(kind) + 1) << kind;
}

TEST(StoreVisitor, KindsWithoutStoreTakeTheOtherPath)
{
	GenericAnatomicalStructure structure;
	// 7 still has a store, so 8 and 9 lie just past the end, and -1 lies before the start.
	for (int value : {8, 9, -1})
		EXPECT_EQ(sizeOf(structure, static_cast<ContentType>(value)), 99u) << value;
}

TEST(StoreVisitor, PairsMatchStoresOfOneKind)
{
	GenericAnatomicalStructure source;
	GenericAnatomicalStructure target;
	fillBySize(source);
	std::vector<ContentType> paired;
	// One side is empty and the other filled, so swapped arguments would show as well as
	// mismatched kinds.
	forEachStorePair(target, static_cast<const AnatomicalStructure&>(source), [&](auto& mine, const auto& theirs, ContentType kind) {
		EXPECT_EQ(mine.size(), 0u) << kind;
		EXPECT_EQ(theirs.size(), static_cast<std::size_t>(kind) + 1) << kind;
		paired.push_back(kind);
	});
	EXPECT_EQ(paired, std::vector<ContentType>(std::begin(storeOrder), std::end(storeOrder)));

	// Every store of the source is moved from, none twice.
	forEachStorePair(target, source, [](auto& mine, auto& theirs, ContentType) { mine = std::move(theirs); });
	// A store left out of the pairing would still hold its entries here.
	EXPECT_TRUE(source.empty());
}
