/*
 * Checks that ModifyBehavior writes its two flags, frozen and contributing, into the attributes of
 * the moving structures, and that its settings survive storing and reading. The first test runs
 * the method twice on one moving collection, so the second run has to overwrite what the first
 * left; marks() reads the outcome back. The second test works on Properties alone, feeding another
 * instance first a partial tree and then a complete one.
 */
#include "anatomy/deformation/ASCDeformation.h"
#include "anatomy/registration/ModifyBehavior.h"
#include "tests/anatomy/registration/RegistrationFixtures.h"

#include <gtest/gtest.h>

namespace Kestrion
{
namespace
{
using namespace RegistrationFixtures;
using ASCRegistrationMethods::ModifyBehavior;

// The structures carry an identifier and no geometry, which is enough because the method goes by
// identifier; repeated identifiers stay separate structures.
std::unique_ptr<GenericASC> namedStructures(const std::vector<std::string>& identifiers)
{
	std::vector<std::unique_ptr<GenericAnatomicalStructure>> structures;
	for (const std::string& identifier : identifiers)
		structures.push_back(std::make_unique<GenericAnatomicalStructure>(identifier));
	return collectionOf(std::move(structures));
}

/// (frozen, contributes) of every structure, in index order.
std::vector<std::pair<bool, bool>> marks(const AnatomicalStructureCollection& c)
{
	std::vector<std::pair<bool, bool>> out;
	for (int i = 0; i < c.numAnatomicalStructures(); ++i)
	{
		// An attribute that was never set reads as false, so a false here does not tell "written
		// as false" from "missing".
		const Properties& attributes = c.anatomicalStructure(i).attributes();
		out.emplace_back(attributes.optionalParam<bool>(ASCDeformation::frozenString).value_or(false),
						 attributes.optionalParam<bool>(ASCDeformation::contributesToRegistrationString).value_or(false));
	}
	return out;
}

TEST(ModifyBehavior, MarksEveryMovingStructureByItsIdentifier)
{
	auto fixed = namedStructures({"a"});
	auto moving = namedStructures({"a", "b", "c", "a"});
	ModifyBehavior method;
	EXPECT_TRUE(method.computeRegistration(*fixed, *moving));
	EXPECT_EQ(marks(*moving), (std::vector<std::pair<bool, bool>>(4, {false, true})));

	method.p_contribute->p_default = false;
	method.p_contribute->p_selected = std::vector<std::string>{"a", "c", "absent"};
	method.p_contribute->p_notSelected = std::vector<std::string>{"c"};  // selected wins
	method.p_frozen->p_default = true;
	method.p_frozen->p_notSelected = std::vector<std::string>{"b"};
	EXPECT_TRUE(method.computeRegistration(*fixed, *moving));
	// With these lists "a" is selected to contribute and frozen by default; "b" falls to the
	// contribute default false and is excluded from freezing; "c" stands in both contribute lists
	// and still contributes. The second "a" gets the same marks as the first.
	EXPECT_EQ(marks(*moving), (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}, {true, true}, {true, true}}));
	EXPECT_EQ(method.identifier(), "ModifyBehavior");
	EXPECT_EQ(method.name(), "Modify behavior (per structure)");
}

TEST(ModifyBehavior, StoresTwoBlocksAndReadsWhatTheyHold)
{
	ModifyBehavior method;
	Properties stored;
	method.configuration(&stored);
	for (const auto& [name, value] : {std::pair<const char*, bool>{"contribute", true}, {"frozen", false}})
	{
		const Properties* block = stored.subProperties(name);
		ASSERT_NE(block, nullptr) << name;
		EXPECT_EQ(block->optionalParam<bool>("default"), value) << name;
		EXPECT_EQ(block->optionalParam<std::vector<std::string>>("selected"), std::vector<std::string>{}) << name;
		EXPECT_EQ(block->optionalParam<std::vector<std::string>>("not_selected"), std::vector<std::string>{}) << name;
		EXPECT_EQ(block->attributes(), (std::map<std::string, std::string>{{"collapsible", "true"}, {"tight", "true"}})) << name;
	}

	ModifyBehavior other;
	other.p_contribute->p_selected = std::vector<std::string>{"kept"};
	Properties partial;
	// Just one value of one block is given: the list set above and the whole frozen block have to
	// keep what they held.
	partial.addSubProperties("contribute")->setParam("default", false);
	other.configure(&partial);
	EXPECT_FALSE(other.p_contribute->p_default.value());
	EXPECT_EQ(other.p_contribute->p_selected.value(), std::vector<std::string>{"kept"});
	EXPECT_FALSE(other.p_frozen->p_default.value());

	// The comma inside "x, y" shows that a list entry is not split when it is read back.
	stored.subProperties("frozen")->setParam("selected", std::vector<std::string>{"x, y", "z"});
	other.configure(&stored);
	EXPECT_TRUE(other.p_contribute->p_default.value());
	EXPECT_EQ(other.p_frozen->p_selected.value(), (std::vector<std::string>{"x, y", "z"}));
}
}
}
