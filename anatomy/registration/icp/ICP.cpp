#include "anatomy/registration/icp/ICP.h"

#include "host/core/Properties.h"

namespace Kestrion::ASCRegistrationMethods
{
ICP::ICP()
{
	// The texts are stored settings: keep them exactly, spacing included.
	pointsetMode.setAttribute("values", "SinglePointSetPerStructure, Everything");
	pointsetMode.setType(PropertiesDetail::Enumeration);
	deformationModel.setAttribute("values", "Translation,Rigid,RigidScaling,VolumePreserving,FullAffine");
	deformationModel.setType(PropertiesDetail::Enumeration);
	correspondenceDirection.setAttribute("values", "ProjectOntoFixed, ProjectOntoMoving,Symmetric");
	correspondenceDirection.setType(PropertiesDetail::Enumeration);
}

ICP::~ICP() = default;

bool ICP::computeRegistration(AnatomicalStructureCollection&, AnatomicalStructureCollection&)
{
	return false;
}
}
