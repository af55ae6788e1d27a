#pragma once

#include "host/lib/image/ImageDescriptor.h"

namespace Kestrion::ImageMath
{
/// The empty first base of every expression node, instanced with the node's own class. Builders
/// take their operands through it and convert back to the node.
template <typename Node>
class ExprBaseTpl
{
public:
	const Node& derived() const { return static_cast<const Node&>(*this); }
	Node& derived() { return static_cast<Node&>(*this); }
};

/// CPU side of every expression node: the three questions a node answers without evaluating.
class ExprInterface
{
public:
	virtual ~ExprInterface();

	/// Pixel type, grid and channel count of the node's result.
	virtual ImageDescriptor imgDesc() const = 0;
	/// How many images the expression spans: 0 for a pure number.
	virtual int numImages() const = 0;
	/// A `DeviceStrategy` value.
	virtual int deviceStrategy() const = 0;

protected:
	ExprInterface() = default;
	ExprInterface(const ExprInterface&) = default;
	ExprInterface& operator=(const ExprInterface&) = default;
};
}
