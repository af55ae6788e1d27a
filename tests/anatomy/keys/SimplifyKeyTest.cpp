#include "anatomy/keys/SimplifyKey.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace Kestrion
{
namespace
{
TEST(SimplifyKey, Cases)
{
	const struct
	{
		std::string key;
		std::string label;
	} cases[] = {
		{"Kestrion.Spine.Vertebra.LeftPedicle.Center", "Spine -> Vertebra -> Left pedicle -> Center"},
		{"Kestrion.Heart.LeftVentricle.Myocardium", "Heart -> Left ventricle -> Myocardium"},
		{"Kestrion.BoundingBox.UpperLeftFront", "Bounding box -> Upper left front"},
		{"Kestrion.Ribs.LeftRib10", "Ribs -> Left rib10"},
		{"Kestrion.DISADescriptor", "D i s a descriptor"},
		{"Kestrion.Spine.CervicalVertrebrae", "Spine -> Cervical vertrebrae"},
		// Empty and blank texts come back as they are once the prefix is gone.
		{"", ""},
		{"Kestrion.", ""},
		{"   ", "   "},
		{" Kestrion. ", "  "},
		// Leading blanks are dropped; inner ones are kept.
		{"  Kestrion.Liver", "Liver"},
		{"left liver", "Left liver"},
		{"lumbarSpine", "Lumbar spine"},
		{".Liver", ".Liver"},
		{"A..B", "A ->  -> B"},
		{"A.b", "A -> b"},
		{"9Lives", "9 lives"},
		// The prefix goes wherever it stands, only in this exact case, and only as written.
		{"My.Kestrion.Liver", "My -> Liver"},
		{"Kestrion.Kestrion.Liver", "Liver"},
		{"kestrion.Liver", "Kestrion -> Liver"},
		{"KestKestrion.rion.Liver", "Kestrion -> Liver"},
		{"Kestrion", "Kestrion"},
		// Bytes above 127 pass through untouched (and are never handed to <cctype> as negatives).
		{"Kestrion.\xC3\x84rger.Gro\xC3\x9F", "\xC3\x84rger -> Gro\xC3\x9F"},
		{"\xFF\xFEkey", "\xFF\xFEkey"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(Keys::simplifyKey(c.key), c.label) << '"' << c.key << '"';
}

TEST(SimplifyKey, EveryAnatomyKeyHasItsOwnLabel)
{
	std::set<std::string> labels;
#define KESTRION_KEY(identifier, text) labels.insert(Keys::simplifyKey(text));
#include "anatomy/keys/KeyList.inc"
#undef KESTRION_KEY
	EXPECT_EQ(labels.size(), 155u);
}
}
}
