#pragma once

#include "host/core/Parameter.h"
#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
class AnatomicalStructureCollection;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// Replaces every mesh of every structure of a collection by a re-meshed, smoothed copy
/// (`AnatomyPluginUtils::smoothMesh`). The change of its input is its result: no output.
class SmoothMeshes : public Algorithm
{
public:
	explicit SmoothMeshes(AnatomicalStructureCollection& collection);
	~SmoothMeshes() override;

	/// Exactly one data object, a collection.
	static bool createCompatible(const DataList& data, Algorithm** out);

	/// A mesh that cannot be smoothed keeps its geometry, with an error naming it. Status 0 when
	/// done, 1 when cancelled; a cancel changes no mesh, as every replacement waits for the end.
	void compute() override;

	Parameter<int> smoothing{"smoothing", 0, this};
	/// Millimetres.
	Parameter<double> resolution{"resolution", 1.0, this};

private:
	AnatomicalStructureCollection& m_collection;
};
}
