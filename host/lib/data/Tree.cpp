/*
 * Stores a tree as a flat vector of owned nodes, while raw parent, child and tree pointers inside
 * the nodes give it its shape. A node's tree pointer is the membership test, so adding, detaching
 * and clearing must keep it in step with the vector. Walks use an explicit stack instead of
 * recursion. Operations that take nodes out raise a removal counter, which `configure` checks
 * after each node, since receivers may change the tree in the middle of its walk.
 */
#include "host/lib/data/Tree.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.Tree";
}

Tree::Tree() = default;

Tree::Tree(const Tree& other)
	: Data(other)
	, Configurable(other)
{
	copyNodesFrom(other);
}

Tree& Tree::operator=(const Tree& other)
{
	if (this == &other)
		return *this;
	// Receivers of the announced components and placement may delete this tree: its nodes are
	// then left alone.
	const DestructionWatch watch(m_notice);
	Data::operator=(other);
	if (watch.destroyed())
		return *this;
	Configurable::operator=(other);
	if (watch.destroyed())
		return *this;
	clear();
	copyNodesFrom(other);
	return *this;
}

Tree::~Tree()
{
	// Called here because the nodes still exist; once the base destructors run, this class's
	// members are already gone.
	announceDeletion();
}

void Tree::copyNodesFrom(const Tree& other)
{
	// Maps each source node to its copy. Depth-first order guarantees that a parent has been
	// handled before its children look it up.
	std::unordered_map<const Node*, Node*> copies;
	for (Node* source : other.nodesDepthFirst())
	{
		std::unique_ptr<Node> copy(source->clone());
		if (!copy)
		{
			Log::logf(Log::Error, category, "Node of type '{}' gave no clone; its subtree is left out of the copy.",
				source->typeName());
			// The node gets no map entry, so its children, and theirs in turn, fail the parent
			// lookup below and are skipped too.
			continue;
		}
		Node* parentCopy = nullptr;
		if (source->m_parent)
		{
			auto it = copies.find(source->m_parent);
			if (it == copies.end())
				continue;  // its parent was left out
			parentCopy = it->second;
		}
		// The base insertion: the shape is already valid, and a derived tree's checks must not
		// run on a half-constructed object.
		copies[source] = Tree::addNode(std::move(copy), parentCopy);
	}
}

Geometry::AlignedBox Tree::bounds() const
{
	Geometry::AlignedBox box;
	const Eigen::Matrix4d toWorld = matrixToWorld();
	for (const auto& node : m_nodes)
		box.addBox(node->bounds(toWorld));
	return box;
}

std::string Tree::describe() const
{
	return name().empty() ? typeName() : name();
}

std::string Tree::typeName() const
{
	return "Lib.Tree";
}

Node* Tree::addNode(std::unique_ptr<Node> node, Node* parent)
{
	if (!node)
		return nullptr;
	if (!parent && m_root)
	{
		Log::log(Log::Error, category, "Cannot add a second root node to a tree.");
		return nullptr;
	}
	if (parent && !contains(parent))
	{
		Log::log(Log::Error, category, "Cannot add a node under a parent that is not part of the tree.");
		return nullptr;
	}
	Node* added = node.get();
	added->m_tree = this;
	added->m_parent = parent;
	// A node enters without children; links it brought along would point to nodes that this tree
	// does not own.
	added->m_children.clear();
	m_nodes.push_back(std::move(node));
	if (parent)
		parent->m_children.push_back(added);
	else
		m_root = added;
	return added;
}

std::unique_ptr<Tree> Tree::detachNode(Node* node)
{
	auto target = std::make_unique<Tree>();
	detachNode(node, *target);
	return target;
}

bool Tree::detachNode(Node* node, Tree& target)
{
	if (!contains(node))
	{
		Log::log(Log::Error, category, "Cannot detach a node that is not part of the tree.");
		return false;
	}
	if (&target == this || target.m_root)
	{
		Log::log(Log::Error, category, "Cannot detach a node into this tree or into a tree that is not empty.");
		return false;
	}
	// Collect the subtree in depth-first order so the target keeps the same child order.
	std::vector<Node*> subtree;
	std::vector<Node*> stack{node};
	while (!stack.empty())
	{
		Node* current = stack.back();
		stack.pop_back();
		subtree.push_back(current);
		// The stack returns the last entry first, so children are pushed right to left: for a, b
		// the pushes are b, a, and a's whole subtree comes out before b.
		for (auto it = current->m_children.rbegin(); it != current->m_children.rend(); ++it)
			stack.push_back(*it);
	}
	const std::unordered_set<const Node*> moving(subtree.begin(), subtree.end());

	if (node->m_parent)
	{
		// Unlinking needs the parent pointer, so it has to come before that pointer is cleared.
		auto& siblings = node->m_parent->m_children;
		siblings.erase(std::find(siblings.begin(), siblings.end(), node));
	}
	else
		m_root = nullptr;
	node->m_parent = nullptr;

	// Only ownership and the tree pointer change in this pass. The child links inside the subtree
	// are untouched, so its shape travels with it.
	std::vector<std::unique_ptr<Node>> kept;
	kept.reserve(m_nodes.size() - subtree.size());
	for (auto& owned : m_nodes)
	{
		if (moving.count(owned.get()))
		{
			owned->m_tree = &target;
			target.m_nodes.push_back(std::move(owned));
		}
		else
			kept.push_back(std::move(owned));
	}
	m_nodes = std::move(kept);
	// Tells a `configure` walk in progress that nodes it still has waiting may have left.
	++m_removals;
	target.m_root = node;
	return true;
}

std::vector<Node*> Tree::children(const Node* node) const
{
	return childNodes(node);
}

const std::vector<Node*>& Tree::childNodes(const Node* node) const
{
	// The function returns a reference, so the empty answer must be an object that outlives the
	// call.
	static const std::vector<Node*> none;
	return contains(node) ? node->m_children : none;
}

Node* Tree::parent(const Node* node) const
{
	return contains(node) ? node->m_parent : nullptr;
}

std::vector<Node*> Tree::nodesDepthFirst() const
{
	std::vector<Node*> out;
	out.reserve(m_nodes.size());
	std::vector<Node*> stack;
	if (m_root)
		stack.push_back(m_root);
	while (!stack.empty())
	{
		Node* current = stack.back();
		stack.pop_back();
		out.push_back(current);
		for (auto it = current->m_children.rbegin(); it != current->m_children.rend(); ++it)
			stack.push_back(*it);
	}
	return out;
}

void Tree::clear()
{
	m_root = nullptr;
	++m_removals;
	// The nodes are moved out and lose their tree pointer before any is destroyed, so code reached
	// from a node's destructor finds an empty tree and `contains` answers false.
	auto old = std::move(m_nodes);
	m_nodes.clear();
	for (auto& node : old)
		node->m_tree = nullptr;
	old.clear();
}

void Tree::configuration(Properties* properties) const
{
	if (!properties)
		return;
	Configurable::configuration(properties);
	properties->setParam("name", name());
	// Drops the blocks of an earlier write; otherwise writing twice into the same properties would
	// leave two root blocks, and `configure` accepts exactly one.
	properties->removeSubProperties("Node");
	// Each entry pairs a node with the block its own block goes into; for the root that is
	// `properties` itself.
	std::vector<std::pair<const Node*, Properties*>> stack;
	if (m_root)
		stack.emplace_back(m_root, properties);
	while (!stack.empty())
	{
		auto [node, parentBlock] = stack.back();
		stack.pop_back();
		Properties* block = parentBlock->addSubProperties("Node");
		block->setParam("type", node->typeName());
		node->configuration(block);
		// Pushed in reverse so the blocks are added in child order.
		for (auto it = node->m_children.rbegin(); it != node->m_children.rend(); ++it)
			stack.emplace_back(*it, block);
	}
}

void Tree::configure(const Properties* properties)
{
	if (!properties)
		return;
	std::string text;
	if (properties->param("name", text))
		setName(text);
	std::vector<std::pair<Node*, const Properties*>> stack;
	const std::vector<const Properties*> roots = properties->subPropertiesAll("Node");
	// With no root block or several, the walk has nothing to do and the nodes keep their state.
	if (m_root && roots.size() == 1)
		stack.emplace_back(m_root, roots.front());
	DestructionWatch watch(m_notice);
	std::size_t removals = m_removals;
	while (!stack.empty())
	{
		auto [node, block] = stack.back();
		stack.pop_back();
		std::string type;
		// A type mismatch skips the whole subtree, because children are pushed only after their
		// parent has been configured.
		if (!block->param("type", type) || type != node->typeName())
			continue;
		node->configure(block);
		// The object is gone, so not even the base class's `configure` may run any more.
		if (watch.destroyed())
			return;
		if (m_removals != removals)
		{
			// A receiver took nodes out: the waiting ones and this one may be gone with them.
			removals = m_removals;
			// The stacked pointers may dangle, so they are only compared by address with the nodes
			// still owned, not dereferenced.
			std::unordered_set<const Node*> held;
			for (const auto& owned : m_nodes)
				held.insert(owned.get());
			stack.erase(std::remove_if(stack.begin(), stack.end(), [&](const auto& entry) { return !held.count(entry.first); }),
				stack.end());
			if (!held.count(node))
				continue;
		}
		const std::vector<const Properties*> childBlocks = block->subPropertiesAll("Node");
		// Children are matched by position, which needs equal counts: with two children and three
		// blocks, both children are left alone.
		if (childBlocks.size() != node->m_children.size())
			continue;
		for (std::size_t i = 0; i < childBlocks.size(); ++i)
			stack.emplace_back(node->m_children[i], childBlocks[i]);
	}
	Configurable::configure(properties);
}
}
