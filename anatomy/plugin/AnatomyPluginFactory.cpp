#include "anatomy/plugin/AnatomyPluginFactory.h"

#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/display/CompareASCAlgorithm.h"
#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/processing/ClearASCAlgorithm.h"
#include "anatomy/processing/CombineASCSetAlgorithm.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/processing/MergeASCAlgorithm.h"
#include "anatomy/processing/SplitASCSetAlgorithm.h"
#include "anatomy/registration/ASCRegistration.h"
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
	registerAlgorithm<MergeASCAlgorithm>("AnatomyPluginMergeASCAlgorithm", "Anatomy;Merge Anatomical Structures", 0, std::nullopt);
	registerAlgorithm<CombineASCSetAlgorithm>("AnatomyPluginCombineASCSetAlgorithm", "Anatomy;Combine into Set", 0, std::nullopt);
	registerAlgorithm<SplitASCSetAlgorithm>("AnatomyPluginSplitASCSetAlgorithm", "Anatomy;Split Set", 0, std::nullopt);
	registerAlgorithm<GenerateLinearShapeModel>("AnatomyPluginGenerateLinearShapeModel", "Anatomy;Generate Linear Shape model", 0, std::nullopt);
	registerAlgorithm<EvaluateLinearShapeModel>("AnatomyPluginEvaluateLinearShapeModel", "Anatomy;Evaluate Linear Shape model", 0, std::nullopt);
	registerAlgorithm<ASCIoAlgorithm>("AnatomyPluginASCIoAlgorithm", "IO;Anatomy;ASC File", 0, std::nullopt);
	registerAlgorithm<CompareASCAlgorithm>("AnatomyPluginCompareASCAlgorithm", "Anatomy;Visually Compare Anatomical Structures", 0, std::nullopt);
	registerAlgorithm<ClearASCAlgorithm>("AnatomyPluginClearASCAlgorithm", "Anatomy;Clear Structures", 0, std::nullopt);
}

AnatomyPluginFactory::~AnatomyPluginFactory() = default;
}
