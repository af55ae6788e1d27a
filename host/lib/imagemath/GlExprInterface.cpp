/*
 * Passes calls down an expression tree: by default a node hands naming, declaration and uniform
 * setting to its children, so a subclass overrides only what it contributes itself. Naming has to
 * run first, because it stores in the nodes the names that the later text and uniform steps read.
 * All nodes of one pass share a tag map, which finds keys already named, and a counter map, which
 * keeps new names distinct.
 */
#include "host/lib/imagemath/GlExprInterface.h"

#include "host/lib/imagemath/ExprInterface.h"

#include <functional>

namespace Kestrion::ImageMath::internal
{
// Uses the same two parts as the key's equality, so equal keys hash alike; a key without a type
// hashes by address alone.
std::size_t TaggingIndexHash::operator()(const TaggingIndex& index) const
{
	const std::size_t address = std::hash<const void*>()(index.data);
	return index.type ? address ^ (index.type->hash_code() * 31u) : address;
}

GlExprInterface::~GlExprInterface() = default;

void GlExprInterface::tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const
{
	for (const GlExprInterface* child : children())
		child->tagAndAssignNames(tags, counters, prefix);
}

void GlExprInterface::getUniformDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const
{
	for (const GlExprInterface* child : children())
		child->getUniformDefinitionList(out, units, prefix);
}

void GlExprInterface::getVariableDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const
{
	for (const GlExprInterface* child : children())
		child->getVariableDefinitionList(out, units, prefix);
}

int GlExprInterface::setArguments(GL::Program& program, const std::vector<int>& units, const std::string& prefix) const
{
	int count = 0;
	for (const GlExprInterface* child : children())
		count += child->setArguments(program, units, prefix);
	return count;
}

bool GlExprInterface::setMagFilter(MagFilter filter)
{
	bool changed = false;
	// The child is called before `changed` is tested: the other way round, || would skip every
	// child after the first change.
	for (GlExprInterface* child : children())
		changed = child->setMagFilter(filter) || changed;
	return changed;
}

bool GlExprInterface::setWrap(Wrap wrap)
{
	bool changed = false;
	for (GlExprInterface* child : children())
		changed = child->setWrap(wrap) || changed;
	return changed;
}

// Every node derives from both sides, so the cross-cast finds the CPU side of the same object.
const ExprInterface* GlExprInterface::exprInterface() const
{
	return dynamic_cast<const ExprInterface*>(this);
}

ExprInterface* GlExprInterface::exprInterface()
{
	return dynamic_cast<ExprInterface*>(this);
}

void tagAndAssignNamesHelper(const GlExprInterface& node, const std::string& prefix)
{
	TagMap tags;
	CounterMap counters;
	node.tagAndAssignNames(tags, counters, prefix);
}

bool claimName(TagMap& tags, CounterMap& counters, const TaggingIndex& key, std::type_index counterKey,
	const std::string& stem, const std::string& prefix, std::string& name)
{
	const auto found = tags.find(key);
	if (found != tags.end())
	{
		// Reads the first claimant's string through its address, so named nodes must stay in place
		// during the pass.
		name = *static_cast<const std::string*>(found->second);
		return false;
	}
	// A type not seen before in this pass starts at 0: an empty prefix and stem "resample" give
	// "resample0", then "resample1".
	int& counter = counters[counterKey];
	name = prefix + stem + std::to_string(counter++);
	tags.emplace(key, &name);
	return true;
}

std::string vec4Text(const std::string& text)
{
	return "vec4(" + text + ")";
}
}
