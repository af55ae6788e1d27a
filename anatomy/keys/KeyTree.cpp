#include "anatomy/keys/KeyTree.h"

#include "anatomy/keys/KeyParts.h"
#include "host/core/Log.h"

namespace Kestrion
{
KeyTree::KeyTree(const KeyTree& other)
	: TypedTree<std::string>(other)
{
}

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
	announceDeletion();
}

std::vector<std::string> KeyTree::keyParts(const std::string& key, char separator)
{
	return Keys::keyParts(key, separator);
}

void KeyTree::constructFromKeys(const std::vector<std::string>& keys)
{
	for (const std::string& key : keys)
	{
		const std::vector<std::string> parts = keyParts(key, '.');
		if (!root())
		{
			auto node = std::make_unique<KeyNode>();
			node->setData(parts.front());
			addNode(std::move(node), nullptr);
		}
		KeyNode* current = root();
		if (!current)
			return;
		if (current->data() != parts.front())
		{
			Log::logf(Log::Warning, "AnatomyPlugin.KeyTree", "Key '{}' does not start with '{}'; it and the keys after it are left out.",
				key, current->data());
			return;
		}
		for (std::size_t i = 1; i < parts.size() && current; ++i)
		{
			KeyNode* match = childWithValue(current, parts[i]);
			if (!match)
			{
				auto node = std::make_unique<KeyNode>();
				node->setData(parts[i]);
				match = dynamic_cast<KeyNode*>(addNode(std::move(node), current));
			}
			current = match;
		}
	}
}

KeyNode* KeyTree::childWithValue(KeyNode* node, const std::string& value) const
{
	for (KeyNode* child : children(node))
		if (child && child->data() == value)
			return child;
	return nullptr;
}

KeyNode* KeyTree::findNode(const std::string& key) const
{
	const std::vector<std::string> parts = keyParts(key, '.');
	KeyNode* current = root();
	if (!current || current->data() != parts.front())
		return nullptr;
	for (std::size_t i = 1; i < parts.size(); ++i)
	{
		KeyNode* match = childWithValue(current, parts[i]);
		if (!match)
			return nullptr;
		current = match;
	}
	return current;
}

KeyNode* KeyTree::root() const
{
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
