#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

#include <memory>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class Progress;
class SharedImage;
class SharedImageSet;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// Masks every image of an image set by one structure of a collection: a mask image of 1 inside
/// and 0 outside, from the structure's first mesh rasterised (threshold 0) or from every voxel
/// whose signed distance to the structure's meshes is at most the threshold, attached to each
/// image as an explicit-intensity mask over [0.5, 1]. The image data are not changed; the masks
/// have the structure's own grid. The algorithm's result is that change of its input: it has no
/// output of its own.
class MaskAnatomicalStructure : public Algorithm, public SignalReceiver
{
public:
	/// Both inputs are watched: once either is deleted, `compute` fails.
	MaskAnatomicalStructure(SharedImageSet& images, const AnatomicalStructureCollection& collection);
	~MaskAnatomicalStructure() override;

	/// Exactly one image set and one collection.
	static bool createCompatible(const DataList& data, Algorithm** out);
	/// What `createCompatible` accepts, for people.
	static std::string inputsDescription();
	/// Masks an empty image set by an empty collection of its own: shows the parameters without data.
	static std::unique_ptr<Algorithm> createSpecimen();

	/// The masks change the image set in place; nothing is handed out.
	Outcome outcome() const override { return Outcome::ChangedInputs; }
	/// The image set, while it exists.
	DataList changedInputs() const override;

	/// Masks with the structure named by "identifier"; status 0 when masks were attached, 1 when
	/// not (a threshold that is not finite, refused before any work; missing structure, no mesh,
	/// meshes without a vertex, an empty image set, a deleted input).
	void compute() override;

	/// Builds the mask and attaches a copy to every image of `images`. A non-owning pointer to the
	/// mask image of the last image, or null (with "Failed to compute mask" where a mask set was
	/// expected) when nothing was attached.
	static SharedImage* mask(SharedImageSet& images, const AnatomicalStructure& structure, double threshold);
	/// `mask` reporting to `progress`. A cancel, or a receiver of the progress that deletes the
	/// images or the structure, attaches nothing: null, with the reason logged.
	static SharedImage* mask(SharedImageSet& images, const AnatomicalStructure& structure, double threshold, Progress* progress);

	Parameter<std::string> identifier{"identifier", "", this};
	/// Millimetres, any finite value; 0 rasterises the first mesh.
	Parameter<double> threshold{"threshold", 0.0, this};

private:
	/// Each null once the host deleted it.
	SharedImageSet* m_images;
	const AnatomicalStructureCollection* m_collection;
};
}
