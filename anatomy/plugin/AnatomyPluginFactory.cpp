/*
 * Registers the module's algorithms and then describes the inputs of those that need it. The
 * constructor works in two passes: `registerAlgorithm` ties a class to an id and a display text,
 * then `describeAlgorithm` adds, under the same id, a sentence on the inputs and a function from
 * `SpecimenInputs` that makes a sample input list. A new algorithm therefore needs a row in the
 * first pass, a call in the second if it cannot describe itself, and a row in
 * `AnatomyControllerFactory` if it is to get a controller there.
 */
#include "anatomy/plugin/AnatomyPluginFactory.h"
#include "anatomy/plugin/SpecimenInputs.h"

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
#include "anatomy/shapemodels/ASC2D3DRegistration.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/shapemodels/GenerateLinearShapeModel.h"

namespace Kestrion::AnatomyPlugin
{
AnatomyPluginFactory::AnatomyPluginFactory()
	: AlgorithmFactory("Anatomy", false)
{
	// One row per algorithm, in this order; each row comes in with its algorithm.
	registerAlgorithm<AnatomicalStructureProcessing::ConvertToMultiLabelMap>("AnatomyPluginConvertToMultiLabelMap", "Anatomy;Convert Anatomical Structure to Label Map", 0, std::nullopt);
	// The calls further down repeat the ids as plain text, so an id changed here must be changed
	// there too; the compiler cannot notice a difference.
	registerAlgorithm<AnatomicalStructureProcessing::GenericASCFromMultiLabelMap>("AnatomyPluginGenericASCFromMultiLabelMap", "Anatomy;Convert Label Map to Generic Anatomical Structure Collection", 0, std::nullopt);
	// This class has no `describeAlgorithm` call below, nor have `ASCRegistration`,
	// `ApplyASCDeformation`, `GenerateLinearShapeModel`, `EvaluateLinearShapeModel` and
	// `ASCIoAlgorithm`; the other thirteen of the nineteen rows have one.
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
	// The only id without the `AnatomyPlugin` prefix; its description below uses the same short
	// form.
	registerAlgorithm<InspectStyleSheetsAlgorithm>("InspectStyleSheetsAlgorithm", "Anatomy;Inspect Style Sheets", 0, std::nullopt);
	// The only row whose text starts with `IO` and has `Anatomy` second.
	registerAlgorithm<ASCIoAlgorithm>("AnatomyPluginASCIoAlgorithm", "IO;Anatomy;ASC File", 0, std::nullopt);
	registerAlgorithm<CompareASCAlgorithm>("AnatomyPluginCompareASCAlgorithm", "Anatomy;Visually Compare Anatomical Structures", 0, std::nullopt);
	registerAlgorithm<ClearASCAlgorithm>("AnatomyPluginClearASCAlgorithm", "Anatomy;Clear Structures", 0, std::nullopt);
	registerAlgorithm<ASC2D3DRegistration>("AnatomyPluginASC2D3DRegistration", "Anatomy;ASC 2D-3D Registration", 0, std::nullopt);
	// What the classes that cannot say so themselves take, and a specimen of each on empty stand-ins.
	describeAlgorithm("AnatomyPluginConvertToMultiLabelMap", "one reference image set and one anatomical structure collection or set",
		&SpecimenInputs::collectionAndImage);
	// The optional collection is left out of the specimen: `labelMap` lists the one image set
	// only.
	describeAlgorithm("AnatomyPluginGenericASCFromMultiLabelMap", "one 8-bit label map, optionally a collection to fill",
		&SpecimenInputs::labelMap);
	// A lambda is needed because `collections` takes a count, while the functions without
	// parameters are passed by address. Either way a function is handed over, so this line builds
	// no data itself.
	describeAlgorithm("AnatomyPluginSmoothMeshes", "one anatomical structure collection", [] { return SpecimenInputs::collections(1); });
	describeAlgorithm("AnatomyPluginASCAlgorithm", "one anatomical structure collection", [] { return SpecimenInputs::collections(1); });
	// The fewest inputs the text allows: `collections(1)` runs its loop once and lists the first
	// shared collection.
	describeAlgorithm("AnatomyPluginMergeASCAlgorithm", "one or more anatomical structure collections",
		[] { return SpecimenInputs::collections(1); });
	describeAlgorithm("AnatomyPluginCombineASCSetAlgorithm", "one or more anatomical structure collections",
		[] { return SpecimenInputs::collections(1); });
	describeAlgorithm("AnatomyPluginSplitASCSetAlgorithm", "one anatomical structure collection set", &SpecimenInputs::set);
	describeAlgorithm("AnatomyPluginMoveFaceLabelsToHalfEdges", "one anatomical structure collection",
		[] { return SpecimenInputs::collections(1); });
	describeAlgorithm("AnatomyPluginASCProjectionAlgorithm", "one anatomical structure collection and one X-ray image set",
		&SpecimenInputs::collectionAndXRay);
	describeAlgorithm("InspectStyleSheetsAlgorithm", "one anatomical structure collection", [] { return SpecimenInputs::collections(1); });
	// Two is the most that `collections` hands out; they are separate objects, so the comparison
	// does not get one collection twice.
	describeAlgorithm("AnatomyPluginCompareASCAlgorithm", "two anatomical structure collections",
		[] { return SpecimenInputs::collections(2); });
	describeAlgorithm("AnatomyPluginClearASCAlgorithm", "one anatomical structure collection", [] { return SpecimenInputs::collections(1); });
	// The specimen lists the collection first and the image set second, the reverse of the text,
	// and leaves out the optional shape-model collection. Its collection holds a keypoint, unlike
	// the empty one used for the projection.
	describeAlgorithm("AnatomyPluginASC2D3DRegistration",
		"one X-ray image set, the anatomical structure collection to match and optionally a shape-model collection",
		&SpecimenInputs::structureAndXRay);
}

AnatomyPluginFactory::~AnatomyPluginFactory() = default;
}
