#pragma once

#include "anatomy/registration/RegistrationResidual.h"

#include <Eigen/Core>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;

/// What a registration run did to one structure.
struct StructureRegistrationSummary
{
	/// The similarity that best takes a structure's points from where they were to where the run
	/// put them (least squares over their common points).
	struct Similarity
	{
		double rotationDegrees = 0.0;
		/// How far the points' centroid moved, world units (mm).
		Eigen::Vector3d translation = Eigen::Vector3d::Zero();
		double scale = 1.0;
	};

	std::string identifier;
	/// The last method of the sequence that moved the structure, with what it chose or measured
	/// for it; empty when no method says it did.
	std::string method;
	/// Empty when the structure had no point before the run that it still has after it.
	std::optional<Similarity> similarity;
	/// The distance to its fixed counterpart after the run; empty without common points.
	std::optional<AnatomyPluginUtils::RegistrationResidual> residual;
};

/// One summary per structure of `registered`, in its order: the similarity from its namesake in
/// `before`, the residual against its namesake in `fixed`, and the method `methods` names for it.
/// Of structures that share an identifier, the k-th in `registered` goes with the k-th in each.
std::vector<StructureRegistrationSummary> summarizeRegistration(const AnatomicalStructureCollection& before,
																const AnatomicalStructureCollection& registered,
																const AnatomicalStructureCollection& fixed,
																const std::map<std::string, std::string>& methods);

/// The summary as one line for people: "<identifier>: <method>; rotation 2.5 deg, translation
/// (1, -0.5, 3) mm, scale 1.05; residual 0.12 mm RMS over 41 points".
std::string summaryLine(const StructureRegistrationSummary& summary);
}
