/*
 * Exercises a list parameter whose elements are themselves configurable: storing and reading it,
 * copying and moving it, erasing from it, and passing on changes of its elements. An edit of an
 * element's parameter travels through the element and the list's `signalValueChanged` to the
 * owner's `signalParametersChanged`, and the tests count emissions along that path. Receivers are
 * mostly connected after the lists are filled, so that the counts begin at zero. `Item` and
 * `Holder` supply the copy operations that tie copied parameters to their new parent.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/ParameterNames.h"
#include "host/core/Parameter.h"
#include "host/core/SubPropertyList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
// A small element type: a Configurable with two parameters.
struct Item : Configurable
{
	Item() = default;
	// Delegates to the default constructor and then assigns, so "" and 0 stay the construction
	// values of the parameters and the arguments are only their current values.
	Item(const std::string& itemName, int itemCount)
		: Item()
	{
		name = itemName;
		count = itemCount;
	}
	// Hands each copied parameter to the new element, so it does not stay tied to `other`.
	// Declaring this constructor also suppresses the implicit move constructor, so a moved `Item`,
	// for instance when a vector grows, is built here as well. A parameter added to the struct
	// must be added both to the initializers and to the body.
	Item(const Item& other)
		: Configurable(other)
		, name(other.name)
		, count(other.count)
	{
		name.setParentFromCopy(this);
		count.setParentFromCopy(this);
	}
	// The parameters already belong to this element, so unlike in the copy constructor no parent
	// has to be set.
	Item& operator=(const Item& other)
	{
		Configurable::operator=(other);
		name = other.name;
		count = other.count;
		return *this;
	}

	Parameter<std::string> name{"name", "", this};
	Parameter<int> count{"count", 0, this};
};

// The list's owner.
struct Holder : Configurable
{
	Holder() = default;
	// Passes `this` along with the source list, so the copied list reports to the new holder. A
	// copy test below checks both the parent and the registration.
	Holder(const Holder& other)
		: Configurable(other)
		, items(other.items, this)
	{
	}
	SubPropertyList<Item> items{"items", this};
};

std::vector<std::string> namesOf(const SubPropertyList<Item>& list)
{
	std::vector<std::string> names;
	for (const Item& item : list)
		names.push_back(item.name.value());
	return names;
}
}

TEST(SubPropertyList, SavesOneBlockPerElementAndReadsThemBack)
{
	Holder holder;
	holder.items.setLabel("Items");
	holder.items.append(Item("a", 1));
	holder.items.append(Item("b", 2));

	Properties properties;
	// A block left over from earlier storing. Two elements must give two "items" blocks and not
	// three, with "stale" gone, while the unrelated "other" block survives.
	properties.addSubProperties("items")->setParam("stale", 1);
	properties.addSubProperties("other");
	holder.configuration(&properties);
	const auto blocks = properties.subPropertiesAll("items");
	ASSERT_EQ(blocks.size(), 2u);
	EXPECT_EQ(blocks[0]->name(), "items");
	EXPECT_EQ(blocks[0]->attributes(), (std::map<std::string, std::string>{{"label", "Items"}}));
	EXPECT_FALSE(blocks[0]->hasParam("stale"));
	std::string secondName;
	EXPECT_TRUE(blocks[1]->param("name", secondName));
	EXPECT_EQ(secondName, "b");
	EXPECT_NE(properties.subProperties("other"), nullptr);

	Holder restored;
	restored.items.append(Item("old", 9));
	int emissions = 0;
	restored.items.signalValueChanged.connect([&] { ++emissions; });
	restored.configure(&properties);
	EXPECT_EQ(namesOf(restored.items), (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(restored.items[1].count.value(), 2);
	// Dropping "old" and adding two elements counts as a single change.
	EXPECT_EQ(emissions, 1);

	// A block without such sub-blocks empties the list; null changes nothing.
	restored.items.configure(nullptr);
	EXPECT_EQ(restored.items.size(), 2u);
	Properties empty;
	restored.configure(&empty);
	EXPECT_TRUE(restored.items.empty());
	EXPECT_EQ(emissions, 2);
}

TEST(SubPropertyList, ElementChangesReachTheOwner)
{
	Holder holder;
	int listEmissions = 0, holderEmissions = 0;
	holder.items.signalValueChanged.connect([&] { ++listEmissions; });
	holder.signalParametersChanged.connect([&] { ++holderEmissions; });

	for (int i = 0; i < 20; ++i)  // enough to make the vector grow and move its elements
		holder.items.append(Item(std::to_string(i), i));
	EXPECT_EQ(listEmissions, 20);
	EXPECT_EQ(holderEmissions, 20);

	// One edit at each end of the list: the first element has been through every growth of the
	// vector, the last came in with the final append. The counts go from 20 to 22.
	holder.items[0].count = 100;
	holder.items[19].name = "last";
	EXPECT_EQ(listEmissions, 22);
	EXPECT_EQ(holderEmissions, 22);
	for (const Item& item : holder.items)  // the list's forwarding and its noticing, once each
		EXPECT_EQ(item.signalParametersChanged.slotCount(), 2u);
}

TEST(SubPropertyList, CopiesAndMovesConnectToTheirNewList)
{
	Holder source;
	source.items.setAttribute("label", "Source");
	source.items.append(Item("a", 1));

	Holder copy(source);
	EXPECT_EQ(copy.items.parent(), &copy);
	EXPECT_EQ(Testing::parameterNames(copy), std::vector<std::string>{"items"});
	int copyEmissions = 0, sourceEmissions = 0;
	copy.signalParametersChanged.connect([&] { ++copyEmissions; });
	source.signalParametersChanged.connect([&] { ++sourceEmissions; });
	copy.items[0].count = 5;
	EXPECT_EQ(copyEmissions, 1);
	EXPECT_EQ(sourceEmissions, 0);
	EXPECT_EQ(source.items[0].count.value(), 1);

	// Assignment replaces elements and attributes and emits once.
	Holder target;
	target.items.append(Item("x", 0));
	target.items.append(Item("y", 0));
	int targetEmissions = 0;
	target.items.signalValueChanged.connect([&] { ++targetEmissions; });
	target.items = copy.items;
	EXPECT_EQ(targetEmissions, 1);
	EXPECT_EQ(namesOf(target.items), std::vector<std::string>{"a"});
	EXPECT_EQ(target.items.attribute("label"), "Source");
	EXPECT_EQ(target.items.name(), "items");
	// The assigned elements must report to `target`: this edit raises its count from 1 to 2, and
	// the element in `copy` keeps its 5.
	target.items[0].count = 6;
	EXPECT_EQ(targetEmissions, 2);
	EXPECT_EQ(copy.items[0].count.value(), 5);

	// A moved-in element list is released from its former list.
	SubPropertyList<Item> loose("loose", nullptr, {Item("m", 1), Item("n", 2)});
	int looseEmissions = 0;
	loose.signalValueChanged.connect([&] { ++looseEmissions; });
	// The receiver connected to `target.items` stays with it and hears of the move once. The later
	// edit of "n" must reach that receiver and not the one on `loose`.
	target.items = std::move(loose);
	EXPECT_EQ(targetEmissions, 3);
	EXPECT_EQ(namesOf(target.items), (std::vector<std::string>{"m", "n"}));
	EXPECT_TRUE(loose.empty());
	target.items[1].count = 3;
	EXPECT_EQ(targetEmissions, 4);
	EXPECT_EQ(looseEmissions, 0);
	EXPECT_EQ(loose.connectionCount(), 0u);

	// Receivers do not travel with a move construction. Neither the move nor the edit after it
	// reaches the counter on `target.items`, which stays at 4.
	SubPropertyList<Item> movedConstructed(std::move(target.items));
	movedConstructed[0].count = 8;
	EXPECT_EQ(targetEmissions, 4);
	EXPECT_EQ(movedConstructed.size(), 2u);
}

TEST(SubPropertyList, DefaultsAreTheConstructionElements)
{
	Configurable owner;
	SubPropertyList<Item> list("list", &owner, {Item("first", 1)});
	// Appended later, so not part of the defaults: `configureDefaults` goes back to "first" alone.
	list.append(Item("second", 2));
	owner.configureDefaults();
	EXPECT_EQ(namesOf(list), std::vector<std::string>{"first"});
	list[0].count = 4;
	EXPECT_EQ(list[0].count.value(), 4);
	list.clear();
	EXPECT_TRUE(list.empty());
}

TEST(SubPropertyList, EraseRemovesOneElementAndKeepsTheOthersConnected)
{
	Holder holder;
	for (const char* name : {"a", "b", "c", "d"})
		holder.items.append(Item(name, 0));
	int listEmissions = 0, holderEmissions = 0;
	holder.items.signalValueChanged.connect([&] { ++listEmissions; });
	holder.signalParametersChanged.connect([&] { ++holderEmissions; });

	EXPECT_TRUE(holder.items.erase(1));
	EXPECT_EQ(namesOf(holder.items), (std::vector<std::string>{"a", "c", "d"}));
	EXPECT_EQ(listEmissions, 1);
	EXPECT_EQ(holderEmissions, 1);

	// The elements that moved down still reach the list, once per change.
	holder.items[1].count = 7;
	// Index 2 is "d", which was at index 3 before "b" was erased. With the edit of "c" the count
	// goes from 1 to 3.
	holder.items[2].count = 8;
	EXPECT_EQ(listEmissions, 3);
	for (const Item& item : holder.items)  // the list's forwarding and its noticing, once each
		EXPECT_EQ(item.signalParametersChanged.slotCount(), 2u);

	// Three elements are left, so index 3 is just past the end: the call returns false and emits
	// nothing.
	EXPECT_FALSE(holder.items.erase(3));
	EXPECT_EQ(listEmissions, 3);
	// Erasing the higher index first keeps the lower one valid: {a, c, d} becomes {a, c} and then
	// {c}, which still holds the 7 set above.
	EXPECT_TRUE(holder.items.erase(2));
	EXPECT_TRUE(holder.items.erase(0));
	EXPECT_EQ(namesOf(holder.items), std::vector<std::string>{"c"});
	EXPECT_EQ(holder.items[0].count.value(), 7);
	EXPECT_EQ(listEmissions, 5);
}

TEST(SubPropertyList, AppendMovesTheElementInAndEmitsOnce)
{
	Holder holder;
	int listEmissions = 0;
	holder.items.signalValueChanged.connect([&] { ++listEmissions; });
	Item item("moved", 3);
	holder.items.append(std::move(item));
	EXPECT_EQ(listEmissions, 1);
	EXPECT_EQ(namesOf(holder.items), std::vector<std::string>{"moved"});
	holder.items[0].count = 4;
	EXPECT_EQ(listEmissions, 2);
}

TEST(SubPropertyList, AChangeMadeWhileTheListIsAnnouncedIsAnnouncedAfterIt)
{
	// The receiver's own emission is dropped by the signal; every receiver still hears of it.
	auto list = std::make_unique<SubPropertyList<Item>>("items", nullptr, std::vector<Item>{Item("a", 1)});
	std::vector<int> seenByFirst;
	int editorCalls = 0;
	list->signalValueChanged.connect([&] { seenByFirst.push_back((*list)[0].count.value()); });
	list->signalValueChanged.connect([&] {
		// Edits on the first call only; without this guard each announcement would cause another
		// edit and so another announcement.
		if (++editorCalls == 1)
			(*list)[0].count = (*list)[0].count.value() + 6;
	});
	list->append(Item("b", 2));
	// The append is announced while the count is 1. The second receiver then makes it 7, and a
	// second round shows that to the first receiver too.
	EXPECT_EQ(seenByFirst, (std::vector<int>{1, 7}));
	EXPECT_EQ(editorCalls, 2);

	// So does one made while the list announces another change of the same element, which the
	// element's own signal would drop.
	seenByFirst.clear();
	editorCalls = 0;
	(*list)[0].name = "c";
	EXPECT_EQ(seenByFirst, (std::vector<int>{7, 13}));
	EXPECT_EQ(editorCalls, 2);

	// A receiver that deletes the list during the second announcement ends it there.
	editorCalls = 0;
	list->signalValueChanged.connect([&] {
		if (editorCalls == 2)
			list.reset();
	});
	// Removes "b" and leaves element 0 for the editing receiver. The list is destroyed while this
	// call is still running, so nothing in `erase` may touch a member after the announcement that
	// deleted it.
	list->erase(1);
	EXPECT_FALSE(list);
	EXPECT_EQ(editorCalls, 2);
}
