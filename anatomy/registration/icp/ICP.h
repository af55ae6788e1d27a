#pragma once

#include "anatomy/registration/ASCRegistrationMethod.h"
#include "anatomy/registration/icp/ICPUtils.h"
#include "host/core/Parameter.h"

#include <string>

namespace Kestrion::ASCRegistrationMethods
{
/// Multi-class iterative closest points: the structures of the two collections are paired by
/// identifier, each pair gives named point sets (graphs, point clouds, meshes present on both
/// sides), all sets are matched at once under one deformation model (one transform for all, or
/// one per set when "minObjectInterdependence" is not 1), and the registered point positions
/// move the moving collection in place.
class ICP : public ASCRegistrationMethod
{
public:
	enum SelectionMode : int
	{
		SinglePointSetPerStructure = 0,
		Everything = 1
	};

	enum CorrespondenceDirection : int
	{
		ProjectOntoFixed = 0,
		ProjectOntoMoving = 1,
		Symmetric = 2
	};

	ICP();
	~ICP() override;

	/// False, with an error and the moving collection untouched, for a parameter out of range,
	/// when no structure pair gives a usable pair of point sets, when a nearest-neighbour search
	/// refuses its points, or when the fit collapses the moving points (a transform that cannot be
	/// inverted); false with the collection untouched after a cancel through the progress.
	/// Otherwise moves the moving collection and returns true, whether or not the loop converged;
	/// false with an error when an object could not be moved (the others have moved). Fixed points
	/// with a non-finite coordinate are left out of the point sets (one warning with their count);
	/// a moving object the run would move that holds such a point fails it before any work, with
	/// an error naming the object, since no deformation can move that point.
	bool computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving) override;
	/// What the loop of the last `computeRegistration` found; default-constructed when no loop ran.
	const ICPUtils::MulticlassICPResult& lastResult() const { return m_lastResult; }
	std::string identifier() const override { return "ICP"; }
	std::string name() const override { return "ICP"; }

	Parameter<SelectionMode> pointsetMode{"pointsetMode", SinglePointSetPerStructure, this};
	Parameter<ICPUtils::DeformationModel> deformationModel{"deformationModel", ICPUtils::Rigid, this};
	Parameter<CorrespondenceDirection> correspondenceDirection{"correspondenceDirection", Symmetric, this};
	Parameter<int> maxIterations{"maxIterations", 500, this};
	/// 1: one transform for all sets; below: one per set, the other sets' pairs weighing this much.
	Parameter<double> minObjectInterdependence{"minObjectInterdependence", 1.0, this};

private:
	ICPUtils::MulticlassICPResult m_lastResult;
};
KESTRION_ENUM_VALUES(ICP::SelectionMode, ICP::SinglePointSetPerStructure, ICP::Everything)
KESTRION_ENUM_VALUES(ICP::CorrespondenceDirection, ICP::ProjectOntoFixed, ICP::Symmetric)
}
