/*
 * Checks how a wrapper around an anatomical structure behaves once the structure is gone. A handle
 * made from a raw pointer only observes: it turns invalid when the structure is deleted, and
 * access through it then throws. Handles made from a unique_ptr share ownership with their copies,
 * so the structure goes with the last of them. The tests delete structures on purpose and look at
 * the handles afterwards through isValid, wrapped and accessText.
 */
#include "StructureFixtures.h"

#include "anatomy/structures/AnatomicalStructureInvalidException.h"
#include "anatomy/structures/AnatomicalStructureWrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace Kestrion;

namespace
{
const std::string invalidText = "AnatomicalStructure does no longer point to valid data";

// Only the arrow operator matters here; the identifier is dropped. The fixed text for the good
// case lets one comparison cover both outcomes.
std::string accessText(AnatomicalStructureWrapper& wrapper)
{
	try
	{
		wrapper->identifier();
	}
	catch (const std::exception& error)
	{
		return error.what();
	}
	return "no exception";
}
}

TEST(AnatomicalStructureWrapper, NullIsInvalidFromTheStart)
{
	// The cast selects the constructor taking a raw pointer; the last check covers the owning one.
	AnatomicalStructureWrapper wrapper(static_cast<AnatomicalStructure*>(nullptr));
	EXPECT_FALSE(wrapper.isValid());
	EXPECT_EQ(wrapper.wrapped(), nullptr);
	EXPECT_THROW(wrapper->identifier(), AnatomicalStructureInvalidException);
	// The const reference selects the const arrow operator, which has to check validity too.
	const AnatomicalStructureWrapper& constWrapper = wrapper;
	EXPECT_THROW(constWrapper->identifier(), AnatomicalStructureInvalidException);
	EXPECT_FALSE(AnatomicalStructureWrapper(std::unique_ptr<AnatomicalStructure>()).isValid());
}

TEST(AnatomicalStructureWrapper, DeletionInvalidatesPlainHandles)
{
	auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Heart");
	AnatomicalStructureWrapper wrapper(structure.get());
	AnatomicalStructureWrapper copy(wrapper);
	EXPECT_EQ(accessText(wrapper), "no exception");
	EXPECT_EQ(wrapper->identifier(), "Kestrion.Heart");
	structure.reset();
	EXPECT_FALSE(wrapper.isValid());
	EXPECT_FALSE(copy.isValid());
	EXPECT_EQ(wrapper.wrapped(), nullptr);
	EXPECT_EQ(accessText(wrapper), invalidText);
	// Copying an invalid handle does not throw, it gives another invalid handle.
	EXPECT_FALSE(AnatomicalStructureWrapper(copy).isValid());
}

TEST(AnatomicalStructureWrapper, HandlesMadeWhileTheStructureGoesAreInvalid)
{
	// Made or copied by a receiver of the structure's deletion, a handle connected too late to hear
	// of it and stayed valid over the freed structure.
	auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Heart");
	std::unique_ptr<AnatomicalStructureWrapper> made;
	std::unique_ptr<AnatomicalStructureWrapper> copied;
	std::unique_ptr<AnatomicalStructureWrapper> watched;
	// The receiver needs this copy of the pointer, because reset empties the unique_ptr before it
	// deletes the structure.
	AnatomicalStructure* raw = structure.get();
	structure->signalDeleted.connect([&] {
		made = std::make_unique<AnatomicalStructureWrapper>(raw);
		copied = std::make_unique<AnatomicalStructureWrapper>(*watched);
	});
	// Has to be set before the reset below, as the receiver dereferences it.
	watched = std::make_unique<AnatomicalStructureWrapper>(structure.get());
	structure.reset();
	for (const auto* wrapper : {made.get(), copied.get(), watched.get()})
	{
		ASSERT_TRUE(wrapper);
		EXPECT_FALSE(wrapper->isValid());
		EXPECT_EQ(wrapper->wrapped(), nullptr);
	}
	EXPECT_EQ(accessText(*made), invalidText);
}

TEST(AnatomicalStructureWrapper, OwningHandlesKeepTheStructureAlive)
{
	auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Liver");
	int deleted = 0;
	structure->signalDeleted.connect([&] { ++deleted; });
	// Taken before the move, which leaves the unique_ptr empty.
	AnatomicalStructure* raw = structure.get();
	AnatomicalStructureWrapper observer(raw);
	{
		auto owner = std::make_unique<AnatomicalStructureWrapper>(std::move(structure));
		auto second = std::make_unique<AnatomicalStructureWrapper>(*owner);
		owner.reset();
		EXPECT_EQ(deleted, 0);
		EXPECT_TRUE(observer.isValid());
		EXPECT_EQ((*second)->identifier(), "Kestrion.Liver");
		second.reset();
		EXPECT_EQ(deleted, 1);
	}
	EXPECT_FALSE(observer.isValid());
}

TEST(AnatomicalStructureInvalidException, Messages)
{
	EXPECT_EQ(std::string(AnatomicalStructureInvalidException().what()), invalidText);
	AnatomicalStructureInvalidException named("Collection");
	EXPECT_EQ(std::string(named.what()), "Collection does no longer point to valid data");
	AnatomicalStructureInvalidException copy(named);
	EXPECT_EQ(std::string(copy.what()), std::string(named.what()));
	// Moving takes the text out of the source, so the copy is compared before this line.
	AnatomicalStructureInvalidException moved(std::move(named));
	EXPECT_EQ(std::string(moved.what()), "Collection does no longer point to valid data");
	EXPECT_EQ(std::string(named.what()), "");
	AnatomicalStructureInvalidException& same = moved;
	moved = same;
	EXPECT_EQ(std::string(moved.what()), "Collection does no longer point to valid data");
}
