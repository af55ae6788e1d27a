/*
 * Builds key trees from dotted texts and checks which nodes appear, how they are linked and how
 * they are found again. Each node stands for one prefix of a key. The tests build local trees with
 * constructFromKeys, which adds to what a tree already holds, then read them through findNode,
 * children and parent. A log capture has to exist before the build whose messages it checks.
 */
#include "anatomy/keys/AnatomyKeys.h"
#include "anatomy/keys/KeyParts.h"
#include "anatomy/keys/KeyTree.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace Kestrion
{
namespace
{
// Expands the key list into plain strings, dropping the identifiers, so these texts do not come
// from Keys::allKeys(). The macro has to be defined before the include.
const std::vector<std::string> kKeyTexts = {
#define KESTRION_KEY(identifier, text) text,
#include "anatomy/keys/KeyList.inc"
#undef KESTRION_KEY
};

/// Node count per depth (root at 0), and how many nodes have / lack children.
struct Shape
{
	std::map<int, int> perLevel;
	int leaves = 0;
	int inner = 0;
};

// Walks the tree depth first with a stack of nodes and their depths, counting each node once as a
// leaf or an inner node. An empty tree yields zero counts.
Shape shapeOf(const KeyTree& tree)
{
	Shape shape;
	std::vector<std::pair<KeyNode*, int>> stack;
	if (tree.root())
		stack.emplace_back(tree.root(), 0);
	while (!stack.empty())
	{
		auto [node, depth] = stack.back();
		stack.pop_back();
		++shape.perLevel[depth];
		const auto kids = tree.children(node);
		(kids.empty() ? shape.leaves : shape.inner)++;
		for (KeyNode* child : kids)
		{
			EXPECT_NE(child, nullptr);
			// rfind with position 0 can only match at the very start, so this is a prefix test:
			// under "Kestrion" a child must begin with "Kestrion.".
			EXPECT_EQ(child->data().rfind(node->data() + ".", 0), 0u) << child->data();
			stack.emplace_back(child, depth + 1);
		}
	}
	return shape;
}

TEST(KeyTree, BuildsOneNodePerPrefixFromTheKeyList)
{
	KeyTree fromList;
	fromList.constructFromKeys(Keys::allKeys());
	KeyTree fromTexts;
	fromTexts.constructFromKeys(kKeyTexts);
	for (const KeyTree* tree : {&fromList, &fromTexts})
	{
		EXPECT_EQ(tree->numberOfNodes(), 156u);
		const Shape shape = shapeOf(*tree);
		// The levels add up to 1 + 33 + 61 + 50 + 11 = 156, as do 121 leaves and 35 inner nodes.
		EXPECT_EQ(shape.perLevel, (std::map<int, int>{{0, 1}, {1, 33}, {2, 61}, {3, 50}, {4, 11}}));
		EXPECT_EQ(shape.leaves, 121);
		EXPECT_EQ(shape.inner, 35);
		EXPECT_EQ(tree->root()->data(), "Kestrion");
	}
	// Children come in the order their keys were first met.
	EXPECT_EQ(fromList.children(fromList.root()).front()->data(), fromTexts.children(fromTexts.root()).front()->data());

	fromTexts.constructFromKeys(kKeyTexts);
	EXPECT_EQ(fromTexts.numberOfNodes(), 156u);
}

TEST(KeyTree, SmallBuilds)
{
	KeyTree tree;
	tree.constructFromKeys({});
	EXPECT_EQ(tree.root(), nullptr);
	EXPECT_EQ(tree.findNode("Kestrion"), nullptr);

	tree.constructFromKeys({"Kestrion.Spine.Vertebra"});
	ASSERT_EQ(tree.numberOfNodes(), 3u);
	KeyNode* root = tree.root();
	ASSERT_EQ(tree.children(root).size(), 1u);
	KeyNode* spine = tree.children(root)[0];
	ASSERT_EQ(tree.children(spine).size(), 1u);
	EXPECT_EQ(root->data(), "Kestrion");
	EXPECT_EQ(spine->data(), "Kestrion.Spine");
	EXPECT_EQ(tree.children(spine)[0]->data(), "Kestrion.Spine.Vertebra");
	EXPECT_EQ(tree.parent(spine), root);
	EXPECT_EQ(tree.parent(root), nullptr);

	// A key with another first part stops the construction; the keys before it stay.
	Log::ScopedCapture capture;
	tree.constructFromKeys({"Kestrion.Liver", "Other.Spine", "Kestrion.Heart"});
	EXPECT_NE(tree.findNode("Kestrion.Liver"), nullptr);
	EXPECT_EQ(tree.findNode("Kestrion.Heart"), nullptr);
	EXPECT_EQ(capture.texts(Log::Warning).size(), 1u);
}

TEST(KeyTree, EveryNodeHangsUnderItsKeysOwnPrefixEvenWithEmptyParts)
{
	// Two dots in a row make an empty part: "Kestrion..Liver" lies under "Kestrion.", not under
	// "Kestrion"; the parents are exactly the prefixes `keyParts` names.
	const std::vector<std::string> keys = {"Kestrion..Liver", "Kestrion.Spine..Tip", "Kestrion.Heart.", "Kestrion...", "Kestrion.Spine.L1"};
	KeyTree tree;
	tree.constructFromKeys(keys);
	for (const std::string& key : keys)
	{
		SCOPED_TRACE(key);
		std::vector<std::string> chain;
		// Climbs to the root and inserts at the front, so the chain reads root first like the
		// result of keyParts. A missing key leaves the chain empty and fails the comparison.
		for (const KeyNode* node = tree.findNode(key); node; node = tree.parent(node))
			chain.insert(chain.begin(), node->data());
		EXPECT_EQ(chain, Keys::keyParts(key, '.'));
	}
	const KeyNode* liver = tree.findNode("Kestrion..Liver");
	ASSERT_NE(liver, nullptr);
	EXPECT_EQ(tree.parent(liver)->data(), "Kestrion.");
	// Five keys share three children of the root: "Kestrion..Liver" and "Kestrion..." both pass
	// through "Kestrion.", and both Spine keys through "Kestrion.Spine".
	EXPECT_EQ(tree.children(tree.root()).size(), 3u) << "\"Kestrion.\", \"Kestrion.Spine\" and \"Kestrion.Heart\"";
}

TEST(KeyTree, FindNodeWalksFromTheRoot)
{
	KeyTree tree;
	tree.constructFromKeys(kKeyTexts);
	const struct
	{
		const char* key;
		bool found;
	} cases[] = {
		{"Kestrion.Heart.LeftAtrium", true},
		{"Kestrion.Spine.Vertebra", true},
		{"Kestrion", true},
		{"Kestrion.Heart.Unknown", false},
		{"Other.Spine", false},
		{"Other", false},  // a single part must match the root too
		{"", false},
		{"Kestrion.", false},
	};
	// A miss must give null, not the deepest node that matched: "Kestrion.Heart.Unknown" does not
	// fall back to "Kestrion.Heart".
	for (const auto& c : cases)
	{
		KeyNode* node = tree.findNode(c.key);
		EXPECT_EQ(node != nullptr, c.found) << c.key;
		if (node)
		{
			EXPECT_EQ(node->data(), c.key);
		}
	}
}

TEST(KeyTree, OverlongKeysAreSkippedWithAnError)
{
	// Their prefixes would grow with the square of their length.
	const std::string longest = "Kestrion." + std::string(Keys::maxKeyLength - 9, 'x');
	// "Kestrion." takes 9 bytes, so the key above has 9 + 1015 = 1024 and just fits, while this
	// one has 9 + 1024 = 1033.
	const std::string tooLong = "Kestrion." + std::string(Keys::maxKeyLength, '.');
	KeyTree tree;
	Log::ScopedCapture capture;
	tree.constructFromKeys({"Kestrion.A", tooLong, longest});
	EXPECT_EQ(capture.texts(Log::Error), std::vector<std::string>{"Skipping key: Key of 1033 bytes is longer than the 1024 allowed."});
	// The root, "Kestrion.A" and the longest key: an overlong key is passed over, while a key with
	// a foreign first part ends the build.
	EXPECT_EQ(tree.numberOfNodes(), 3u);
	EXPECT_NE(tree.findNode(longest), nullptr);
	EXPECT_EQ(tree.findNode(tooLong), nullptr);
}

TEST(KeyTree, ManySiblingsAreFoundAndKeptInOrder)
{
	std::vector<std::string> keys;
	// The remainder makes every key appear twice, 1500 apart, so the second half must add nothing:
	// 1 root, 1500 siblings and 1500 leaves.
	for (int i = 0; i < 3000; ++i)
		keys.push_back("Kestrion.S" + std::to_string(i % 1500) + ".Leaf");
	KeyTree tree;
	tree.constructFromKeys(keys);
	EXPECT_EQ(tree.numberOfNodes(), 1u + 1500u * 2u);
	const std::vector<KeyNode*> siblings = tree.children(tree.root());
	ASSERT_EQ(siblings.size(), 1500u);
	EXPECT_EQ(siblings[7]->data(), "Kestrion.S7");
	EXPECT_EQ(tree.findNode("Kestrion.S1499.Leaf"), tree.children(siblings[1499]).at(0));

	// A second construction reuses what is there.
	tree.constructFromKeys({"Kestrion.S3.Leaf", "Kestrion.S3.Other"});
	EXPECT_EQ(tree.numberOfNodes(), 1u + 1500u * 2u + 1u);
}

TEST(KeyTree, NodesAndTreesCopy)
{
	KeyTree tree;
	tree.constructFromKeys({"Kestrion.Heart.LeftAtrium", "Kestrion.Heart.RightAtrium"});
	KeyNode* heart = tree.findNode("Kestrion.Heart");
	ASSERT_NE(heart, nullptr);
	// clone hands over a raw pointer that the caller owns. The copy keeps its text but belongs to
	// no tree and has no children.
	std::unique_ptr<Node> clone(heart->clone());
	auto* keyClone = dynamic_cast<KeyNode*>(clone.get());
	ASSERT_NE(keyClone, nullptr);
	EXPECT_EQ(keyClone->data(), "Kestrion.Heart");
	EXPECT_EQ(clone->tree(), nullptr);
	EXPECT_TRUE(tree.children(keyClone).empty());
	EXPECT_TRUE(heart->bounds(Eigen::Matrix4d::Identity()).isEmpty());
	EXPECT_EQ(heart->typeName(), "KeyNode");
	EXPECT_EQ(tree.typeName(), "KeyTree");

	KeyTree copy(tree);
	KeyTree moved(std::move(tree));
	EXPECT_EQ(tree.numberOfNodes(), 4u);  // a move copies
	for (const KeyTree* t : {&copy, &moved})
	{
		ASSERT_NE(t->findNode("Kestrion.Heart.RightAtrium"), nullptr);
		EXPECT_NE(t->findNode("Kestrion.Heart.RightAtrium"), tree.findNode("Kestrion.Heart.RightAtrium"));
	}
	KeyTree assigned;
	assigned = copy;
	EXPECT_EQ(assigned.numberOfNodes(), 4u);
	assigned = std::move(moved);
	EXPECT_EQ(assigned.numberOfNodes(), 4u);
}

TEST(KeyTree, AddNodeRefusesOtherNodesAndDetachMakesAKeyTree)
{
	// Carries a string as its value too, so the refusal goes by the type of the node and not by
	// its value type.
	class OtherNode : public TypedNode<std::string>
	{
	public:
		Node* clone() const override { return new OtherNode; }
		Geometry::AlignedBox bounds(const Eigen::Matrix4d&) const override { return {}; }
		std::string typeName() const override { return "OtherNode"; }
	};
	KeyTree tree;
	EXPECT_EQ(tree.addNode(std::make_unique<OtherNode>(), nullptr), nullptr);
	EXPECT_EQ(tree.root(), nullptr);
	Node* root = tree.addNode(std::make_unique<KeyNode>(), nullptr);
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(tree.root(), root);

	{
		Log::ScopedCapture capture;
		tree.constructFromKeys({"Kestrion.A.B"});  // the root's value is empty: stops at once
		EXPECT_EQ(tree.numberOfNodes(), 1u);
	}

	KeyTree keys;
	keys.constructFromKeys({"Kestrion.A.B", "Kestrion.C"});
	// Takes "Kestrion.A" and "Kestrion.A.B" out as a tree of their own, whose root keeps its full
	// text; "Kestrion" and "Kestrion.C" stay behind.
	std::unique_ptr<Tree> detached = keys.detachNode(keys.findNode("Kestrion.A"));
	auto* keyTree = dynamic_cast<KeyTree*>(detached.get());
	ASSERT_NE(keyTree, nullptr);
	EXPECT_EQ(keyTree->root()->data(), "Kestrion.A");
	EXPECT_EQ(keyTree->numberOfNodes(), 2u);
	EXPECT_EQ(keys.findNode("Kestrion.A"), nullptr);
	EXPECT_NE(keys.findNode("Kestrion.C"), nullptr);
}
}
}
