#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kestrion
{
class ASCSet;
class AnatomicalStructureCollection;
class LabelDataComponent;
class SharedImage;
class SharedImageSet;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// Paints the meshes of a collection, or of a per-frame set of collections, into an unsigned
/// 8-bit multi-label map on the grids of a reference image set: one label image per reference
/// image, every mesh painted with the value of its structure's label (named by the identifier)
/// or of its own label (identifier "/" mesh key), and a `LabelDataComponent` on the result that
/// names and colours the labels. Labels are generated one per distinct identifier unless given.
class ConvertToMultiLabelMap : public Algorithm, public SignalReceiver
{
public:
	using Labels = std::optional<std::reference_wrapper<const LabelDataComponent>>;

	/// Without `labels`, those attached to the collection (to collection 0 of a set) are used,
	/// if any; should it drop or replace them before the run, the run uses what it then holds
	/// (or generates labels). The inputs are watched (with the collection whose labels are
	/// used): once one is deleted, `compute` fails naming it.
	ConvertToMultiLabelMap(const SharedImageSet& reference, const AnatomicalStructureCollection& collection, Labels labels);
	ConvertToMultiLabelMap(const SharedImageSet& reference, const ASCSet& set, Labels labels);
	~ConvertToMultiLabelMap() override;

	/// Exactly two data objects: a reference image set and a collection (else a set).
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// Status 0, or 1 with the output kept as far as it was built: given labels that are
	/// inconsistent, a label value outside 0..255, a mesh that cannot be rasterised, a cancel, an
	/// input deleted (also by a receiver of the progress). A structure taken out meanwhile is not
	/// painted; the others are.
	/// A reference frame whose descriptor holds no element or more than an image may is refused
	/// before any work, with no output.
	/// Each mesh is rasterised and painted only within its box on the frame's grid.
	void compute() override;
	OwningDataList takeOutput() override;
	/// The label map: a set of the reference's class.
	OwningDataList outputPrototypes() const override;

private:
	std::unique_ptr<SharedImageSet> m_output;
	const AnatomicalStructureCollection* m_collection = nullptr;
	const ASCSet* m_set = nullptr;
	/// Null once the reference is gone.
	const SharedImageSet* m_reference;
	Labels m_referenceLabels;
	/// What the host deleted first, for the error.
	std::optional<std::string> m_deleted;

	void watch(const Data& input, const std::string& what);
	/// Keeps the labels taken from `owner` those it holds, or none once it holds none.
	void followLabels(const Data& owner);
};
}
