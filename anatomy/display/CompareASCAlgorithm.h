#pragma once

#include "host/core/DestructionWatch.h"
#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <memory>

namespace Kestrion
{
class AnatomicalStructureCollection;

/// Draws two collections in one colour each, faded against each other by "blending", for as
/// long as the algorithm lives: it keeps a style sheet "CompareASCAlgorithm" with one rule "*"
/// in each collection's display options, rewrites both on every parameter change and removes
/// them when destroyed. At blending b the first collection keeps 1 − b of its alpha, the second b.
///
/// A collection deleted while the comparison lives is let go (its deletion signal is followed):
/// later changes and the destructor leave it alone.
class CompareASCAlgorithm : public Algorithm, public SignalReceiver
{
public:
	/// Both collections are borrowed; either may be deleted before the algorithm.
	CompareASCAlgorithm(AnatomicalStructureCollection* first, AnatomicalStructureCollection* second);
	~CompareASCAlgorithm() override;

	/// Exactly two collections and nothing else.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// A "blending" outside [0, 1] is clamped; one that is not a number is refused with a
	/// warning and leaves the blending as it was. The sheets are rewritten once, after every
	/// setting is read, when any changed.
	void configure(const Properties* properties) override;
	/// Does nothing: the comparison lives in the style sheets.
	void compute() override {}
	/// Its settings change the sheets as they are set: a run leaves nothing.
	Outcome outcome() const override { return Outcome::Nothing; }

	/// Rewrites both sheets from the current parameters.
	void updateStyleSheets();

	/// The text of the "alpha" declaration for a share of 0 … 1 to fade away: "-" + share × 100
	/// with six decimals + "%", the same in every locale.
	static std::string alphaText(double share);

	Parameter<double> blending{"blending", 0.5, this};
	Parameter<Eigen::Vector4d> firstColor{"firstColor", Eigen::Vector4d(1, 0, 0, 1), this};
	Parameter<Eigen::Vector4d> secondColor{"secondColor", Eigen::Vector4d(0, 0, 1, 1), this};

private:
	AnatomicalStructureCollection* m_first;
	AnatomicalStructureCollection* m_second;
	/// A rewrite whose listeners had the comparison closed stops there.
	DestructionNotice m_destruction;
};
}
