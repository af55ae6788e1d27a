#include "anatomy/plugin/AnatomyPluginFactory.h"

#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/registration/image/ASC2D3DRegistration.h"
#include "anatomy/registration/image/EvaluateLinearShapeModel.h"
#include "anatomy/registration/image/GenerateLinearShapeModel.h"

namespace Kestrion::AnatomyPlugin
{
AnatomyPluginFactory::AnatomyPluginFactory()
	: AlgorithmFactory("Anatomy", false)
{
	// One row per algorithm, in this order; each row comes in with its algorithm.
	registerAlgorithm<AnatomicalStructureProcessing::MaskAnatomicalStructure>("AnatomyPluginMaskAnatomicalStructure", "Anatomy;Mask Anatomical Structure", 0, std::nullopt);
	registerAlgorithm<ASCRegistration>("AnatomyPluginASCRegistration", "Anatomy;Anatomies Registration", 0, std::nullopt);
	registerAlgorithm<ApplyASCDeformation>("AnatomyPluginApplyASCDeformation", "Anatomy;Apply Anatomies Deformation", 0, std::nullopt);
	registerAlgorithm<GenerateLinearShapeModel>("AnatomyPluginGenerateLinearShapeModel", "Anatomy;Generate Linear Shape model", 0, std::nullopt);
	registerAlgorithm<EvaluateLinearShapeModel>("AnatomyPluginEvaluateLinearShapeModel", "Anatomy;Evaluate Linear Shape model", 0, std::nullopt);
	registerAlgorithm<ASCIoAlgorithm>("AnatomyPluginASCIoAlgorithm", "IO;Anatomy;ASC File", 0, std::nullopt);
	registerAlgorithm<ASC2D3DRegistration>("AnatomyPluginASC2D3DRegistration", "Anatomy;ASC 2D-3D Registration", 0, std::nullopt);
}

AnatomyPluginFactory::~AnatomyPluginFactory() = default;
}
