#pragma once

#include "host/lib/algorithm/Algorithm.h"

#include <vector>

namespace Kestrion
{
class PointCloud;

/// Joins point clouds into one cloud in world placement: the points of every input mapped to the
/// world by its matrix, in input order, the output's matrix the identity. Normals (turned into
/// the world) and colours are kept when every input has them. The output takes the first input's
/// name.
class CombinePointCloudsAlgorithm : public Algorithm
{
public:
	/// The clouds are borrowed and must outlive `compute`; null entries are skipped.
	explicit CombinePointCloudsAlgorithm(std::vector<const PointCloud*> clouds);
	~CombinePointCloudsAlgorithm() override;

	/// Success with one cloud; Failed, with the reason logged and no output, when no cloud is
	/// given, a matrix cannot place points in the world, or a point (an infinite one) comes out
	/// NaN there.
	void compute() override;
	OwningDataList takeOutput() override;

private:
	std::vector<const PointCloud*> m_clouds;
	OwningDataList m_output;
};
}
