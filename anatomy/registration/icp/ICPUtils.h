#pragma once

#include "anatomy/structures/ContentType.h"
#include "host/core/EnumValues.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Kestrion::ASCRegistrationMethods::ICPUtils
{
/// How far a transform may deform: also the template argument of the fits.
enum DeformationModel : int
{
	Translation = 0,
	Rigid = 1,
	RigidScaling = 2,
	VolumePreserving = 3,
	FullAffine = 4
};
KESTRION_ENUM_VALUES(DeformationModel, Translation, FullAffine)

/// One named point set: the points (world coordinates) of one object of one structure.
struct PointsWithMetadata
{
	PointsWithMetadata() = default;
	PointsWithMetadata(AnatomyPlugin::ContentType contentType, const std::string& identifier, const std::string& key,
					   std::vector<Eigen::Vector3d> points);

	std::string identifier;
	std::string key;
	/// `Final` (no store) until set.
	AnatomyPlugin::ContentType contentType = AnatomyPlugin::ContentType::Final;
	std::vector<Eigen::Vector3d> points;
};

/// What one run of the multi-class ICP loop found.
struct MulticlassICPResult
{
	enum Outcome : int
	{
		Registered = 0,     ///< the moving points were moved, converged or not
		SearchRefused = 1,  ///< a nearest-neighbour search refused its points: nothing moved
		Canceled = 2,       ///< cancelled through the progress: nothing moved
		Collapsed = 3       ///< the loop reached a transform that cannot be inverted, which flattens
		                    ///< the moving points (a scale of 0 where every target coincides): nothing moved
	};

	Outcome outcome = Registered;
	/// Steps taken (the dropped step of a converged run included).
	int iterations = 0;
	bool converged = false;
	/// The change of the transform at the last step taken (Frobenius norm; per object, the
	/// largest); 0 without steps.
	double lastChange = 0.0;
	/// Per set, the root mean square distance of the registered moving points to their nearest
	/// fixed points; empty unless registered.
	std::vector<double> finalDistances;
	/// Times an extrapolating run went back to the plain loop from the start (its extrapolated
	/// steps ended in a cycle): 0 or 1.
	int plainRestarts = 0;
};

/// The threads for a loop over `items` pairs or points of a registration step: one below a few
/// thousand items, where waking others costs more than they save, and inside a parallel region;
/// below some 65,000 items (a loop of well under a millisecond), only the threads other processes
/// left free at every recent look at the load (a thread that waits for a core holds the whole loop
/// up); all threads otherwise.
int stepThreads(std::int64_t items);

/// A pair of a pair list: pair `pairIndex` of set pair `setIndex`.
struct PairIndex
{
	int setIndex = 0;
	int pairIndex = 0;
};

/// Two lists of point sets paired by index, with one weight per point pair: pair j of set i
/// joins point j of `first()[i]`, point j of `second()[i]` and weight j of `weights()[i]`. The
/// lists are borrowed, never changed, and must outlive the view; set i of the second list and
/// weight list i must hold at least as many entries as set i of the first list. Pairs are also
/// numbered across sets, in set order.
class PairedPointsWithMetadataVector
{
public:
	using BothPoints = std::tuple<int, double, std::reference_wrapper<const Eigen::Vector3d>, std::reference_wrapper<const Eigen::Vector3d>>;

	PairedPointsWithMetadataVector(const std::vector<PointsWithMetadata>& first, const std::vector<PointsWithMetadata>& second,
								   const std::vector<std::vector<double>>& weights);

	const std::vector<PointsWithMetadata>& first() const { return *m_first; }
	const std::vector<PointsWithMetadata>& second() const { return *m_second; }
	const std::vector<std::vector<double>>& weights() const { return *m_weights; }

	/// The number of sets in the first list.
	int numObjects() const { return static_cast<int>(m_cumulativeCounts.size()) - 1; }
	/// The number of pairs over all sets.
	int size() const { return m_cumulativeCounts.back(); }
	/// 0, then the running pair totals of the sets.
	const std::vector<int>& cumulativeCounts() const { return m_cumulativeCounts; }

	/// (set index, index within the set) of a pair number; (−1, −1) outside [0, size()).
	std::pair<int, int> getIndexes(int pairNumber) const;
	/// Set index, weight, first and second point of a pair number in [0, size()).
	BothPoints getBothPoints(int pairNumber) const;
	/// The same for pair `pairIndex` of set `setIndex`.
	BothPoints getBothPoints(int setIndex, int pairIndex) const
	{
		const auto i = static_cast<size_t>(setIndex);
		const auto j = static_cast<size_t>(pairIndex);
		return {setIndex, (*m_weights)[i][j], std::cref((*m_first)[i].points[j]), std::cref((*m_second)[i].points[j])};
	}

	/// Counts the pairs again after the borrowed lists changed; keeps its storage.
	void recount();

private:
	const std::vector<PointsWithMetadata>* m_first;
	const std::vector<PointsWithMetadata>* m_second;
	const std::vector<std::vector<double>>* m_weights;
	std::vector<int> m_cumulativeCounts;
};
}
