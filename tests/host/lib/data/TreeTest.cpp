/*
 * Checks how a tree adds, detaches, copies, measures and stores its nodes, using two small node
 * classes: one carries text, the other a point. Most tests start from the same five-node tree and
 * compare its texts in depth-first order, so one list shows both content and structure. The tree
 * owns its nodes while the tests keep raw pointers to them, which stay usable after a detach
 * because the nodes themselves move. Two tests let signal receivers delete the tree or part of it
 * during an assignment or a read.
 */
#include "TestComponents.h"

#include "tests/support/DeletedOnAnnouncement.h"
#include "tests/support/LogCapture.h"
#include "host/core/Properties.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/data/TypedTree.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <string>

namespace Kestrion
{
namespace
{
class TextNode : public TypedNode<std::string>
{
public:
	explicit TextNode(std::string text = {})
		: TypedNode<std::string>(std::move(text))
	{
	}
	// Copies the text alone: the new node has no tree and no children, and the caller takes
	// ownership of the raw pointer.
	Node* clone() const override { return new TextNode(data()); }
	Geometry::AlignedBox bounds(const Eigen::Matrix4d&) const override { return {}; }
	std::string typeName() const override { return "TextNode"; }
};

/// A node with geometry, to check the tree's bounds.
class PointNode : public Node
{
public:
	explicit PointNode(Eigen::Vector3d p = Eigen::Vector3d::Zero())
		: point(p)
	{
	}
	Node* clone() const override { return new PointNode(point); }
	Geometry::AlignedBox bounds(const Eigen::Matrix4d& m) const override
	{
		// The point goes through the matrix with w = 1, so translations apply; the box returned
		// has the same corner twice and thus no extent.
		const Eigen::Vector3d q = (m * point.homogeneous()).head<3>();
		return {q, q};
	}
	std::string typeName() const override { return "PointNode"; }
	Eigen::Vector3d point;
};

std::vector<std::string> values(const TypedTree<std::string>& tree)
{
	std::vector<std::string> out;
	// The cast is unchecked. It holds because a typed tree refuses nodes of other classes.
	for (Node* node : tree.nodesDepthFirst())
		out.push_back(static_cast<TypedNode<std::string>*>(node)->data());
	return out;
}

/// root: a (a1, a2), b
TypedTree<std::string> sampleTree()
{
	// Node b is added before a1 and a2, so insertion order differs from the depth-first order
	// root, a, a1, a2, b that the tests expect.
	TypedTree<std::string> tree;
	Node* root = tree.addNode(std::make_unique<TextNode>("root"), nullptr);
	Node* a = tree.addNode(std::make_unique<TextNode>("a"), root);
	tree.addNode(std::make_unique<TextNode>("b"), root);
	tree.addNode(std::make_unique<TextNode>("a1"), a);
	tree.addNode(std::make_unique<TextNode>("a2"), a);
	return tree;
}

TEST(Tree, AddKeepsChildOrderAndRefusesBadParents)
{
	TypedTree<std::string> tree = sampleTree();
	EXPECT_EQ(tree.numberOfNodes(), 5u);
	EXPECT_EQ(values(tree), (std::vector<std::string>{"root", "a", "a1", "a2", "b"}));
	EXPECT_EQ(tree.root()->data(), "root");
	EXPECT_EQ(tree.parent(tree.root()), nullptr);
	auto kids = tree.children(tree.root());
	ASSERT_EQ(kids.size(), 2u);
	EXPECT_EQ(tree.parent(kids[0]), tree.root());

	Log::ScopedCapture capture;
	EXPECT_EQ(tree.addNode(std::make_unique<TextNode>("second root"), nullptr), nullptr);
	// Never added to a tree, so it is refused as a parent and has no children to report.
	TextNode stranger;
	EXPECT_EQ(tree.addNode(std::make_unique<TextNode>("x"), &stranger), nullptr);
	EXPECT_EQ(tree.addNode(nullptr, tree.root()), nullptr);
	// A typed tree refuses other node classes, as node and as parent, without a message.
	EXPECT_EQ(tree.addNode(std::make_unique<PointNode>(), tree.root()), nullptr);
	EXPECT_EQ(tree.numberOfNodes(), 5u);
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Cannot add a second root node to a tree.",
									"Cannot add a node under a parent that is not part of the tree."}));
	EXPECT_TRUE(tree.children(&stranger).empty());
}

TEST(Tree, DetachMovesTheSubtree)
{
	TypedTree<std::string> tree = sampleTree();
	TypedNode<std::string>* a = tree.children(tree.root())[0];
	std::unique_ptr<Tree> detached = tree.detachNode(a);
	auto* typed = dynamic_cast<TypedTree<std::string>*>(detached.get());
	ASSERT_NE(typed, nullptr);
	EXPECT_EQ(values(*typed), (std::vector<std::string>{"a", "a1", "a2"}));
	// The same node object is now the root of the detached tree; a copy would have another
	// address.
	EXPECT_EQ(typed->root(), a);
	EXPECT_EQ(typed->parent(a), nullptr);
	EXPECT_TRUE(typed->contains(a));
	EXPECT_EQ(values(tree), (std::vector<std::string>{"root", "b"}));
	EXPECT_FALSE(tree.contains(a));

	// A node of another tree moves nothing.
	Log::ScopedCapture capture;
	// Node a now belongs to the detached tree. The refused call logs one error and still returns a
	// tree, an empty one, so the result can be used without a null check.
	std::unique_ptr<Tree> nothing = tree.detachNode(a);
	EXPECT_EQ(nothing->numberOfNodes(), 0u);
	EXPECT_EQ(typed->numberOfNodes(), 3u);
	EXPECT_EQ(capture.texts(Log::Error).size(), 1u);

	// Detaching the root empties the tree.
	std::unique_ptr<Tree> all = tree.detachNode(tree.root());
	EXPECT_EQ(tree.numberOfNodes(), 0u);
	EXPECT_EQ(tree.root(), nullptr);
	// Only root and b are left to move, since a and its two children went with the first detach.
	EXPECT_EQ(all->numberOfNodes(), 2u);
}

TEST(Tree, CopiesAreDeepAndMovesCopy)
{
	TypedTree<std::string> tree = sampleTree();
	tree.setName("keys");
	TypedTree<std::string> copy(tree);
	EXPECT_EQ(values(copy), values(tree));
	EXPECT_EQ(copy.name(), "keys");
	EXPECT_NE(copy.root(), tree.root());
	// Changing the copy's node must leave the source's node alone, which shows that the two share
	// no nodes.
	copy.children(copy.root())[0]->setData("changed");
	EXPECT_EQ(tree.children(tree.root())[0]->data(), "a");

	TypedTree<std::string> moved(std::move(tree));
	EXPECT_EQ(values(moved), values(tree));  // the source stays as it was

	TypedTree<std::string> assigned;
	// This node must be gone after the assignment, which replaces the old content instead of
	// adding to it.
	assigned.addNode(std::make_unique<TextNode>("old"), nullptr);
	assigned = copy;
	EXPECT_EQ(values(assigned), (std::vector<std::string>{"root", "changed", "a1", "a2", "b"}));
	assigned = std::move(moved);
	EXPECT_EQ(values(assigned), values(moved));
}

// A receiver of the placement or of the components that the assignment announces may delete the
// target tree: its nodes are then neither cleared nor copied.
TEST(Tree, AnAssignmentEndsWhereAReceiverDeletesTheTarget)
{
	TypedTree<std::string> source = sampleTree();
	// The target made below has neither this matrix nor this component, so the assignment has both
	// a placement and a component change to announce.
	source.setMatrix(Eigen::Matrix4d::Identity() * 2.0);
	source.components().add(std::make_unique<Testing::AlphaComponent>(0.25));
	for (const bool onPlacement : {true, false})
	{
		SCOPED_TRACE(onPlacement ? "deleted on the placement" : "deleted on the components");
		// Held by a raw pointer because the receiver deletes it during the assignment; a smart
		// pointer here would delete it a second time.
		auto* target = new TypedTree<std::string>(sampleTree());
		const Testing::DeletedOnAnnouncement deletion(target, onPlacement, target->components().signalChanged);
		*target = source;
		EXPECT_EQ(deletion.deleted(), 1);
	}
}

TEST(Tree, DeepChainsNeedNoRecursion)
{
	TypedTree<std::string> tree;
	Node* current = tree.addNode(std::make_unique<TextNode>("0"), nullptr);
	// Each node becomes the only child of the one before, giving a chain 100000 levels deep. Code
	// that called itself once per level could run out of stack, in the copy as well as when both
	// trees are destroyed.
	for (int i = 1; i < 100000; ++i)
		current = tree.addNode(std::make_unique<TextNode>(std::to_string(i)), current);
	TypedTree<std::string> copy(tree);
	EXPECT_EQ(copy.numberOfNodes(), 100000u);
}

TEST(Tree, BoundsAndConfiguration)
{
	Tree tree;
	Node* root = tree.addNode(std::make_unique<PointNode>(Eigen::Vector3d(1, 2, 3)), nullptr);
	tree.addNode(std::make_unique<PointNode>(Eigen::Vector3d(-1, 0, 5)), root);
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	// Shifts x by 10: (1, 2, 3) becomes (11, 2, 3) and (-1, 0, 5) becomes (9, 0, 5). The box
	// around both runs from (9, 0, 3) to (11, 2, 5).
	shift(0, 3) = 10;
	tree.setMatrixToWorld(shift);
	const Geometry::AlignedBox box = tree.bounds();
	EXPECT_EQ(box.min(), Eigen::Vector3d(9, 0, 3));
	EXPECT_EQ(box.max(), Eigen::Vector3d(11, 2, 5));
	EXPECT_EQ(tree.kind(), Data::TreeKind);

	TypedTree<std::string> named = sampleTree();
	named.setName("n");
	Properties p;
	named.configuration(&p);
	EXPECT_EQ(p.optionalParam<std::string>("name"), "n");
	// Nodes are stored nested like the tree itself: one entry for the root, which in turn holds
	// the entries of a and b.
	ASSERT_EQ(p.subPropertiesAll("Node").size(), 1u);
	EXPECT_EQ(p.subProperties("Node")->optionalParam<std::string>("type"), "TextNode");
	EXPECT_EQ(p.subProperties("Node")->subPropertiesAll("Node").size(), 2u);
	TypedTree<std::string> other = sampleTree();
	other.configure(&p);
	EXPECT_EQ(other.name(), "n");
}

TEST(Tree, AReadEndsOrSkipsWhatAReceiverOfANodeTakesAway)
{
	Properties saved;
	sampleTree().configuration(&saved);
	// Whichever of the siblings a and b is read first takes the other's subtree away (1) or
	// deletes the tree (0) while the other still waits to be read.
	for (int taken = 0; taken < 2; ++taken)
	{
		auto tree = std::make_unique<TypedTree<std::string>>(sampleTree());
		const auto siblings = tree->children(tree->root());
		int reads = 0;
		for (std::size_t i = 0; i < 2; ++i)
			siblings[i]->signalParametersChanged.connect([&, i] {
				// This runs while the sibling's own signal is being emitted, so reset() destroys
				// the emitting node along with its tree.
				++reads;
				if (taken == 0)
					tree.reset();
				else
					tree->detachNode(siblings[1 - i]);
			});
		tree->configure(&saved);
		// A second read would mean that the node taken away was still visited.
		EXPECT_EQ(reads, 1) << taken;
		if (taken == 0)
			EXPECT_EQ(tree, nullptr);
		else
			EXPECT_EQ(tree->children(tree->root()).size(), 1u);
	}
}

TEST(TypedNode, SetDataCopiesAndIgnoresItsOwnValue)
{
	TextNode node;
	EXPECT_EQ(node.data(), "");
	node.setData("x");
	// Hands the node its own value, which must survive being both source and destination.
	node.setData(node.data());
	EXPECT_EQ(node.data(), "x");
	std::unique_ptr<Node> clone(node.clone());
	EXPECT_EQ(static_cast<TextNode&>(*clone).data(), "x");
	EXPECT_EQ(clone->tree(), nullptr);
}
}
}
