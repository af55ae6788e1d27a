/*
 * Pins the contents and behaviour of the shared anatomy table: its size and key order, lookup by
 * identifier, replacement of entries, and the label colours derived from it. The tests read the
 * table through AnatomiesInfo::instance(), and the one that changes entries works on its own copy.
 * Label names go through standardLabelColor, whose result is compared with the table's entry for
 * the same structure. The last test calls instance() from several threads at once and expects one
 * address.
 */
#include "anatomy/display/AnatomiesInfo.h"
#include "anatomy/display/StandardLabelColors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

using namespace Kestrion;

TEST(AnatomiesInfo, StandardTableInByteOrder)
{
	const AnatomiesInfo::AnatomiesMap& map = AnatomiesInfo::instance().anatomiesMap();
	ASSERT_EQ(map.size(), 83u);
	std::vector<std::string> identifiers;
	for (const auto& [identifier, entry] : map)
	{
		EXPECT_EQ(identifier, entry.identifier);
		EXPECT_EQ(entry.extraValue, 0.5);
		EXPECT_FALSE(entry.extraFlag);
		identifiers.push_back(identifier);
	}
	// The eight identifiers taken here exist because the ASSERT on the size has already stopped
	// the test for a table of another size.
	const std::vector<std::string> head(identifiers.begin(), identifiers.begin() + 8);
	EXPECT_EQ(head, (std::vector<std::string>{"C1", "C2", "C3", "C4", "C5", "C6", "C7", "Kestrion.Aorta.Lumen"}));
	const auto l1 = std::find(identifiers.begin(), identifiers.end(), "L1");
	// This has to be an ASSERT: the lines below step one back and 18 forward from l1, which would
	// be undefined from end().
	ASSERT_NE(l1, identifiers.end());
	EXPECT_EQ(*(l1 - 1), "Kestrion.Sternum");
	const std::vector<std::string> spine(l1, l1 + 18);
	EXPECT_EQ(spine, (std::vector<std::string>{"L1", "L2", "L3", "L4", "L5", "L6", "T1", "T10", "T11", "T12", "T2", "T3",
		"T4", "T5", "T6", "T7", "T8", "T9"}));
	// The spine takes 18 places from "L1", six L and twelve T, so offset 18 is the first key after
	// it. Byte order puts "T10" before "T2" and lower-case keys after all capitals.
	EXPECT_EQ(identifiers[static_cast<std::size_t>(l1 - identifiers.begin()) + 18], "adrenal_gland_left");
	EXPECT_EQ(identifiers.back(), "stomach");

	EXPECT_EQ(map.at("Kestrion.Ribs.LeftRib12").name, "Left Rib 12");
	EXPECT_EQ(map.at("Kestrion.Ribs.RightRib1").labelValue, -1);
	EXPECT_EQ(map.at("sacrum").color, Eigen::Vector4f(1, 1, 1, 1));
}

TEST(AnatomiesInfo, GetReturnsTheEntryOrThrows)
{
	const AnatomiesInfo& table = AnatomiesInfo::instance();
	const AnatomiesInfo::AnatomyEntry& liver = table.get("Kestrion.Liver");
	EXPECT_EQ(liver.name, "Liver");
	EXPECT_EQ(liver.labelValue, 5);
	// The comparison is exact, so the expected value has to be rounded the same way: divided as
	// double, then narrowed to float. 108 / 255.0 gives about 0.4235.
	EXPECT_EQ(liver.color, Eigen::Vector4f(static_cast<float>(108 / 255.0), static_cast<float>(46 / 255.0),
		static_cast<float>(31 / 255.0), 1.0f));
	EXPECT_FLOAT_EQ(table.get("body_full").color[3], 0.2f);
	EXPECT_EQ(table.get("bladder").labelValue, 0);
	// Lookup goes by the exact identifier, so neither the lower-case word nor the display name
	// finds "Kestrion.Liver".
	EXPECT_THROW(table.get("liver"), std::out_of_range);
}

TEST(AnatomiesInfo, AddAnatomyReplacesEveryField)
{
	// A copy, so the process-wide table stays standard for the other tests.
	AnatomiesInfo table = AnatomiesInfo::instance();
	AnatomiesInfo::AnatomyEntry entry;
	entry.identifier = "Kestrion.Liver";
	entry.name = "Hepar";
	entry.color = Eigen::Vector4f(0, 1, 0, 1);
	entry.extraFlag = true;
	table.addAnatomy(entry);
	EXPECT_EQ(table.anatomiesMap().size(), 83u);
	EXPECT_EQ(table.get("Kestrion.Liver").color, Eigen::Vector4f(0, 1, 0, 1));
	// The new entry left labelValue at its default, so the standard 5 becomes 0: the old entry is
	// replaced whole, not merged.
	EXPECT_EQ(table.get("Kestrion.Liver").labelValue, 0);
	EXPECT_TRUE(table.get("Kestrion.Liver").extraFlag);
	EXPECT_EQ(AnatomiesInfo::instance().get("Kestrion.Liver").name, "Liver");

	table = AnatomiesInfo::instance();
	EXPECT_EQ(table.get("Kestrion.Liver").name, "Liver");
}

TEST(AnatomiesInfo, ALabelShowsInTheColourOfTheStructureTheLabelMapConversionMakesOfIt)
{
	// The conversion to a collection splits a name at "/", skips empty parts and takes all parts
	// but the last (of several) as the identifier: the label must show in that anatomy's colour.
	const Eigen::Vector4d liver = AnatomiesInfo::instance().get("Kestrion.Liver").color.cast<double>();
	// "Kestrion.Liver//Surface" yields two parts once the empty one is skipped, and dropping
	// "Surface" leaves the identifier. "Kestrion.Liver/" yields a single part, which is kept.
	for (const std::string name : {"Kestrion.Liver", "Kestrion.Liver/Surface", "Kestrion.Liver/", "Kestrion.Liver/Surface/", "/Kestrion.Liver",
			 "Kestrion.Liver//Surface", "/Kestrion.Liver/Surface"})
	{
		const std::optional<Eigen::Vector4d> color = AnatomyPlugin::standardLabelColor(name);
		// The optional is tested before it is dereferenced, so a name without a colour fails with
		// its text instead of reading an empty value.
		EXPECT_TRUE(color && *color == liver) << name;
	}
	// These name a structure "Kestrion.Liver/Surface" or none at all.
	for (const std::string name : {"Kestrion.Liver/Surface/Left", "", "/", "Liver", "Kestrion.Liver.Surface"})
		EXPECT_FALSE(AnatomyPlugin::standardLabelColor(name)) << name;
}

TEST(AnatomiesInfo, ConcurrentFirstUseSeesOneInstance)
{
	// The vector has its full size before a thread starts, so each thread writes its own element
	// and no reallocation moves them.
	std::vector<const AnatomiesInfo*> seen(8, nullptr);
	std::vector<std::thread> threads;
	for (std::size_t i = 0; i < seen.size(); ++i)
		threads.emplace_back([&seen, i] { seen[i] = &AnatomiesInfo::instance(); });
	// Joining comes before the comparison, since it makes the threads' writes visible here.
	for (std::thread& thread : threads)
		thread.join();
	for (const AnatomiesInfo* instance : seen)
		EXPECT_EQ(instance, &AnatomiesInfo::instance());
}
