#include "anatomy/plugin/AnatomyPluginFactory.h"

#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/display/CompareASCAlgorithm.h"
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"
#include "anatomy/display/projection/ASCProjectionAlgorithm.h"
#include "anatomy/gui/browser/ASCAlgorithm.h"
#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/processing/ClearASCAlgorithm.h"
#include "anatomy/processing/CombineASCSetAlgorithm.h"
#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/processing/GenericASCFromMultiLabelMap.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/processing/MergeASCAlgorithm.h"
#include "anatomy/processing/MoveFaceLabelsToHalfEdges.h"
#include "anatomy/processing/SmoothMeshes.h"
#include "anatomy/processing/SplitASCSetAlgorithm.h"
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
	registerAlgorithm<AnatomicalStructureProcessing::ConvertToMultiLabelMap>("AnatomyPluginConvertToMultiLabelMap", "Anatomy;Convert Anatomical Structure to Label Map", 0, std::nullopt);
	registerAlgorithm<AnatomicalStructureProcessing::GenericASCFromMultiLabelMap>("AnatomyPluginGenericASCFromMultiLabelMap", "Anatomy;Convert Label Map to Generic Anatomical Structure Collection", 0, std::nullopt);
	registerAlgorithm<AnatomicalStructureProcessing::MaskAnatomicalStructure>("AnatomyPluginMaskAnatomicalStructure", "Anatomy;Mask Anatomical Structure", 0, std::nullopt);
	registerAlgorithm<ASCRegistration>("AnatomyPluginASCRegistration", "Anatomy;Anatomies Registration", 0, std::nullopt);
	registerAlgorithm<AnatomicalStructureProcessing::SmoothMeshes>("AnatomyPluginSmoothMeshes", "Anatomy;Smooth Meshes", 0, std::nullopt);
	registerAlgorithm<ASCAlgorithm>("AnatomyPluginASCAlgorithm", "Anatomy;Anatomical Structures", 0, std::nullopt);
	registerAlgorithm<ApplyASCDeformation>("AnatomyPluginApplyASCDeformation", "Anatomy;Apply Anatomies Deformation", 0, std::nullopt);
	registerAlgorithm<MergeASCAlgorithm>("AnatomyPluginMergeASCAlgorithm", "Anatomy;Merge Anatomical Structures", 0, std::nullopt);
	registerAlgorithm<CombineASCSetAlgorithm>("AnatomyPluginCombineASCSetAlgorithm", "Anatomy;Combine into Set", 0, std::nullopt);
	registerAlgorithm<SplitASCSetAlgorithm>("AnatomyPluginSplitASCSetAlgorithm", "Anatomy;Split Set", 0, std::nullopt);
	registerAlgorithm<AnatomicalStructureProcessing::MoveFaceLabelsToHalfEdges>("AnatomyPluginMoveFaceLabelsToHalfEdges", "Anatomy;Move Face Labels to Half Edges", 0, std::nullopt);
	registerAlgorithm<GenerateLinearShapeModel>("AnatomyPluginGenerateLinearShapeModel", "Anatomy;Generate Linear Shape model", 0, std::nullopt);
	registerAlgorithm<EvaluateLinearShapeModel>("AnatomyPluginEvaluateLinearShapeModel", "Anatomy;Evaluate Linear Shape model", 0, std::nullopt);
	registerAlgorithm<ASCProjectionAlgorithm>("AnatomyPluginASCProjectionAlgorithm", "Anatomy;Project Anatomical Structures", 0, std::nullopt);
	registerAlgorithm<InspectStyleSheetsAlgorithm>("InspectStyleSheetsAlgorithm", "Anatomy;Inspect Style Sheets", 0, std::nullopt);
	registerAlgorithm<ASCIoAlgorithm>("AnatomyPluginASCIoAlgorithm", "IO;Anatomy;ASC File", 0, std::nullopt);
	registerAlgorithm<CompareASCAlgorithm>("AnatomyPluginCompareASCAlgorithm", "Anatomy;Visually Compare Anatomical Structures", 0, std::nullopt);
	registerAlgorithm<ClearASCAlgorithm>("AnatomyPluginClearASCAlgorithm", "Anatomy;Clear Structures", 0, std::nullopt);
	registerAlgorithm<ASC2D3DRegistration>("AnatomyPluginASC2D3DRegistration", "Anatomy;ASC 2D-3D Registration", 0, std::nullopt);
}

AnatomyPluginFactory::~AnatomyPluginFactory() = default;
}
