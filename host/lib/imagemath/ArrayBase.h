#pragma once

#include "host/lib/imagemath/ExprInterface.h"
#include "host/lib/imagemath/GlExprInterface.h"

namespace Kestrion
{
class SharedImage;
}

namespace Kestrion::ImageMath::internal
{
/// CPU base of image leaves: what the GPU evaluator and the tree walkers ask of a leaf.
class ArrayBase : public ExprInterface
{
public:
	/// The image of a leaf whose element type is chosen at run time; null for typed leaves
	/// and image-set leaves.
	virtual const SharedImage* runtimeImage() const = 0;
	/// True when the element type is read from the image at run time (element type void).
	virtual bool isRuntimeTyped() const = 0;
	virtual bool rawValues() const = 0;
	virtual MagFilter magFilter() const = 0;
	virtual Wrap wrap() const = 0;

protected:
	ArrayBase() = default;
	ArrayBase(const ArrayBase&) = default;
};

/// GLSL side of image leaves: the image's GPU copy is the texture `arrayN` (a 2D texture for one
/// slice; an integer sampler for integer pixel types) holding stored values, and `arrayN_map`
/// (factor, offset) turns them into the values the leaf yields. The leaf named N uses texture
/// unit N.
class ArrayGlBase : public GlExprInterface
{
public:
	std::string evalString(bool assignNames) const override;
	void tagAndAssignNames(TagMap& tags, CounterMap& counters, const std::string& prefix) const override;
	void getUniformDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const override;
	void getVariableDefinitionList(std::string& out, const std::vector<int>& units, const std::string& prefix) const override;
	/// Binds the GPU copy of the leaf's image (which the caller has made) with the leaf's filter
	/// and wrap mode, and sets the map; 0 when the leaf declares nothing or has no GPU copy.
	int setArguments(GL::Program& program, const std::vector<int>& units, const std::string& prefix) const override;

	/// "uninitialized" until a naming pass reaches the leaf.
	const std::string& variableName() const { return m_variableName; }
	/// The leaf's value at the voxel given by an ivec3 GLSL expression.
	std::string fetchText(const std::string& voxel) const;
	/// The leaf's value at continuous pixel coordinates given by a vec3 GLSL expression: the
	/// nearest voxel (halves away from zero, clamped to the grid) or, with the linear filter,
	/// the interpolated value.
	std::string sampleText(const std::string& pixel) const;

	/// Evaluates `expr` into the leaf's image on the GPU. False, with nothing written, when the
	/// GPU does not take the work; the caller then evaluates on the CPU.
	bool assignGl(const GlExprInterface& expr);

protected:
	ArrayGlBase() = default;
	// A copied leaf starts unnamed: names belong to one naming pass over one tree.
	ArrayGlBase(const ArrayGlBase&)
		: GlExprInterface()
	{
	}

private:
	struct Sampling
	{
		std::string sampler;
		bool is2D = false;
		bool integer = false;
	};
	/// How the texture of the leaf's image is declared and read.
	Sampling sampling() const;
	std::string sizeText() const;

	mutable std::string m_variableName = "uninitialized";
	/// This leaf declares and sets its uniforms (false for a leaf met again in the same pass).
	mutable bool m_declaresUniform = false;
	mutable int m_unit = 0;
};

/// The leaves below `expr` whose element type is chosen at run time, depth first, left to right.
std::vector<const GlExprInterface*> getVoidArrays(const GlExprInterface& expr);
}
