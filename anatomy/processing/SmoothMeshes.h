#pragma once

#include "anatomy/processing/LabelToMesh.h"
#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class AnatomicalStructureCollection;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// Replaces every mesh of every structure of a collection by a re-meshed, smoothed copy
/// (`AnatomyPluginUtils::smoothMesh`). The change of its input is its result: no output.
class SmoothMeshes : public Algorithm, public SignalReceiver
{
public:
	explicit SmoothMeshes(AnatomicalStructureCollection& collection);
	~SmoothMeshes() override;

	/// Exactly one data object, a collection.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// Settings outside their range are refused before any work. A mesh that cannot be smoothed
	/// keeps its geometry, with an error naming it, and the others are still smoothed; the status
	/// is 0 only when every mesh was. A cancel changes no mesh, as every replacement waits for
	/// the end. Once the collection is deleted, also by a receiver of the progress or of a
	/// replacement, the run fails with an error. A structure or mesh that such a receiver takes
	/// out, or whose mesh it swaps, gets no replacement.
	void compute() override;

	/// Shrink-free smoothing iterations, 0 to `maxSmoothing`.
	Parameter<int> smoothing{"smoothing", 0, this};
	/// Grid spacing of the re-meshing in millimetres, `minResolution` to `maxResolution`.
	Parameter<double> resolution{"resolution", 1.0, this};

	/// Each iteration visits every vertex, and nothing cancels it midway.
	static constexpr int maxSmoothing = AnatomyPluginUtils::maxSmoothingIterations;
	/// Finer than any scanner resolves: at 0.1 mm a vertebra already takes some 10^8 voxels.
	static constexpr double minResolution = 0.1;
	/// Coarser keeps no anatomy: a vertebra falls into a voxel or two and comes back as a
	/// handful of triangles, and past some 1e307 the grid's extent is no longer finite.
	static constexpr double maxResolution = 100.0;

	/// Changes its collection in place.
	Outcome outcome() const override { return Outcome::ChangedInputs; }
	/// The collection, while it exists.
	DataList changedInputs() const override;
	DataList usedInputs() const override { return changedInputs(); }

private:
	/// Null once the collection is gone.
	AnatomicalStructureCollection* m_collection;
};
}
