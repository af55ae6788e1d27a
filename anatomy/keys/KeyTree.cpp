/*
 * Builds and searches a tree of dotted keys in which a node's value is the whole prefix up to it.
 * Construction and lookup both step through a key with `Prefixes`, hold the first prefix against
 * the root and each longer one against the children of the node reached so far. Construction finds
 * children in a temporary hash index, while lookup scans the siblings. `addNode` refuses nodes of
 * other types, in line with the casts in the accessors.
 */
#include "anatomy/keys/KeyTree.h"

#include "anatomy/keys/KeyParts.h"
#include "host/core/Log.h"

#include <unordered_map>

namespace Kestrion
{
KeyTree::KeyTree(const KeyTree& other)
	: TypedTree<std::string>(other)
{
}

// The cast to a const reference selects the base's copy constructor, so the source keeps its
// nodes.
KeyTree::KeyTree(KeyTree&& other)
	: TypedTree<std::string>(static_cast<const TypedTree<std::string>&>(other))
{
}

KeyTree& KeyTree::operator=(const KeyTree& other)
{
	TypedTree<std::string>::operator=(other);
	return *this;
}

KeyTree& KeyTree::operator=(KeyTree&& other)
{
	TypedTree<std::string>::operator=(static_cast<const TypedTree<std::string>&>(other));
	return *this;
}

KeyTree::~KeyTree()
{
	// Called here, while the object is still a whole `KeyTree`; from a base destructor this
	// class's overrides would no longer be reached.
	announceDeletion();
}

namespace
{
/// The cumulative prefixes of a key as views, as `Keys::keyParts` gives them as texts: each
/// prefix ends at a separator, the last one is the whole key.
class Prefixes
{
public:
	explicit Prefixes(std::string_view key)
		: m_key(key)
	{
	}
	/// The next prefix; false after the whole key.
	bool next(std::string_view& prefix)
	{
		if (m_end > m_key.size())
			return false;
		const std::size_t dot = m_key.find('.', m_end);
		m_end = dot == std::string_view::npos ? m_key.size() : dot;
		prefix = m_key.substr(0, m_end);
		// Steps over the separator, or past the end after the whole key, which makes the next call
		// return false. For "a.b" `m_end` goes 0, 2, 4: "a", then "a.b", then the end, as 4
		// exceeds the size 3.
		++m_end;
		return true;
	}

private:
	std::string_view m_key;
	std::size_t m_end = 0;
};

/// A child of a node by value, for the lookups of one construction.
struct ChildKey
{
	const Node* parent;
	std::string_view value;
	bool operator==(const ChildKey& other) const { return parent == other.parent && value == other.value; }
};

struct ChildKeyHash
{
	std::size_t operator()(const ChildKey& key) const
	{
		return std::hash<std::string_view>()(key.value) ^ (std::hash<const Node*>()(key.parent) * 0x9e3779b97f4a7c15ull);
	}
};
}

void KeyTree::constructFromKeys(const std::vector<std::string>& keys)
{
	// Every node by (parent, value), the first of equal siblings kept, so that a key costs one
	// hash lookup per prefix however many siblings there are. Node values never change here.
	std::unordered_map<ChildKey, KeyNode*, ChildKeyHash> index;
	for (Node* node : nodesDepthFirst())
		if (auto* keyNode = dynamic_cast<KeyNode*>(node))
			index.try_emplace(ChildKey{Tree::parent(node), keyNode->data()}, keyNode);

	for (const std::string& key : keys)
	{
		if (const std::optional<std::string> error = Keys::keyLengthError(key))
		{
			Log::log(Log::Error, "AnatomyPlugin.KeyTree", "Skipping key: " + *error + ".");
			continue;
		}
		Prefixes prefixes(key);
		std::string_view prefix;
		// The first call succeeds for every key, an empty one giving an empty prefix, so its
		// result is not needed.
		prefixes.next(prefix);
		if (!root())
		{
			auto node = std::make_unique<KeyNode>();
			node->setData(std::string(prefix));
			if (auto* added = dynamic_cast<KeyNode*>(addNode(std::move(node), nullptr)))
				index.try_emplace(ChildKey{nullptr, added->data()}, added);
		}
		KeyNode* current = root();
		// Still null when the tree did not take the new root.
		if (!current)
			return;
		if (current->data() != prefix)
		{
			Log::logf(Log::Warning, "AnatomyPlugin.KeyTree", "Key '{}' does not start with '{}'; it and the keys after it are left out.",
				key, current->data());
			return;
		}
		// With "A.B" in the tree, the key "A.B.C" finds "A.B" in the index and adds only "A.B.C".
		// A refused node makes `current` null, which ends this key but not the list.
		while (current && prefixes.next(prefix))
		{
			const auto found = index.find(ChildKey{current, prefix});
			if (found != index.end())
			{
				current = found->second;
				continue;
			}
			auto node = std::make_unique<KeyNode>();
			node->setData(std::string(prefix));
			KeyNode* added = dynamic_cast<KeyNode*>(addNode(std::move(node), current));
			if (added)
				index.try_emplace(ChildKey{current, added->data()}, added);
			current = added;
		}
	}
}

KeyNode* KeyTree::childWithValue(const KeyNode* node, std::string_view value) const
{
	for (Node* child : childNodes(node))
		if (auto* keyNode = dynamic_cast<KeyNode*>(child); keyNode && keyNode->data() == value)
			return keyNode;
	return nullptr;
}

KeyNode* KeyTree::findNode(const std::string& key) const
{
	if (Keys::keyLengthError(key))
		return nullptr;
	Prefixes prefixes(key);
	std::string_view prefix;
	prefixes.next(prefix);
	KeyNode* current = root();
	if (!current || current->data() != prefix)
		return nullptr;
	while (prefixes.next(prefix))
	{
		current = childWithValue(current, prefix);
		if (!current)
			return nullptr;
	}
	return current;
}

KeyNode* KeyTree::root() const
{
	// The cast turns a null pointer into null, so an empty tree has a null root here.
	return dynamic_cast<KeyNode*>(Tree::root());
}

std::vector<KeyNode*> KeyTree::children(const KeyNode* node) const
{
	std::vector<KeyNode*> out;
	for (Node* child : Tree::children(node))
		out.push_back(dynamic_cast<KeyNode*>(child));
	return out;
}

KeyNode* KeyTree::parent(const KeyNode* node) const
{
	return dynamic_cast<KeyNode*>(Tree::parent(node));
}

Node* KeyTree::addNode(std::unique_ptr<Node> node, Node* parent)
{
	// An empty `node` pointer fails the cast as well and is refused.
	if (!dynamic_cast<KeyNode*>(node.get()) || (parent && !dynamic_cast<KeyNode*>(parent)))
		return nullptr;
	return Tree::addNode(std::move(node), parent);
}

std::unique_ptr<Tree> KeyTree::detachNode(Node* node)
{
	auto target = std::make_unique<KeyTree>();
	Tree::detachNode(node, *target);
	return target;
}

std::string KeyTree::typeName() const
{
	return "KeyTree";
}
}
