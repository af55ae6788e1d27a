#pragma once

#include "host/lib/imagemath/ImageMathTypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace Kestrion::GL
{
class Program;
}

namespace Kestrion::ImageMath
{
class ExprInterface;

namespace internal
{
/// What a naming pass remembers as already named: a data address and an optional type. Two
/// keys are equal when their addresses are equal and their types are both absent or equal.
struct TaggingIndex
{
	const void* data = nullptr;
	std::optional<std::type_index> type;

	bool operator==(const TaggingIndex& other) const { return data == other.data && type == other.type; }
};

struct TaggingIndexHash
{
	std::size_t operator()(const TaggingIndex& index) const;
};

/// Per naming pass: key → address of the name text of the node that claimed the key first.
using TagMap = std::unordered_map<TaggingIndex, const void*, TaggingIndexHash>;
/// Per naming pass: names handed out so far per node type.
using CounterMap = std::unordered_map<std::type_index, int>;

/// GLSL side of every expression node. A node's GLSL expression evaluates, for the voxel
/// `im_voxel` (an ivec3 the evaluating shader declares), to the node's value: a vec4 of its
/// channels, a bvec4 for comparisons, a plain uniform name for scalars. Parents therefore
/// wrap operand texts in vec4(...).
///
/// Naming state (names, prefixes, flags) is mutable: the const naming operations change it.
class GlExprInterface
{
public:
	virtual ~GlExprInterface();

	/// The node's GLSL expression; with `assignNames` the tree below the node is named first.
	virtual std::string evalString(bool assignNames) const = 0;
	/// Gives the node and its subtree their variable names. Inner nodes pass the call on.
	virtual void tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const;
	/// Appends the uniform declarations of the subtree to `out`.
	virtual void getUniformDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const;
	/// Appends local variable definitions of the subtree to `out`.
	virtual void getVariableDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const;
	/// Sets the subtree's uniforms (and binds its textures) on a program built from its text;
	/// returns how many it set. `units` is not used by the nodes of this library.
	virtual int setArguments(GL::Program& program, const std::vector<int>& units, const std::string& prefix) const;
	virtual std::vector<const GlExprInterface*> children() const = 0;
	virtual std::vector<GlExprInterface*> children() = 0;
	/// Sets the magnification filter of every image leaf below; true when any changed.
	virtual bool setMagFilter(MagFilter filter);
	/// Sets the wrap mode of every image leaf below; true when any changed.
	virtual bool setWrap(Wrap wrap);

	/// The CPU side of the same node.
	const ExprInterface* exprInterface() const;
	ExprInterface* exprInterface();

protected:
	GlExprInterface() = default;
	GlExprInterface(const GlExprInterface&) = default;
	GlExprInterface& operator=(const GlExprInterface&) = default;
};

/// Names the whole tree below `node` in one pass with fresh maps, under `prefix`.
void tagAndAssignNamesHelper(const GlExprInterface& node, const std::string& prefix);

/// One naming step of a leaf that declares uniforms. When `key` is new in the pass, `name`
/// becomes prefix + stem + the counter of `counterKey` (which then grows), the key is entered with
/// the address of `name`, and the result is true: the node declares its uniforms. When the key
/// is known, `name` copies the name stored for it and the result is false.
bool claimName(TagMap& tags, CounterMap& counters, const TaggingIndex& key, std::type_index counterKey,
	const std::string& stem, const std::string& prefix, std::string& name);

/// "vec4(" + text + ")": the form in which operator nodes take their operands.
std::string vec4Text(const std::string& text);

/// The CPU side of a GLSL part seen as `Base`; null when the node is of another kind.
template <typename Base>
const Base* cpuSide(const GlExprInterface* gl)
{
	return gl ? dynamic_cast<const Base*>(gl->exprInterface()) : nullptr;
}
}
}
