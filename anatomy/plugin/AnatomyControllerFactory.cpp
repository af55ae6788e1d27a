/*
 * Fills the table that gives an algorithm its controller: the constructor adds one row per
 * algorithm class, each with a function that builds a new controller on the algorithm it is given.
 * Some classes have a controller of their own, others share `DefaultAlgorithmController`, and
 * `ASCIoAlgorithm` gets an `IoController`. `CombineASCSetAlgorithm`, `SplitASCSetAlgorithm` and
 * `ClearASCAlgorithm`, which `AnatomyPluginFactory` registers, have no row here.
 */
#include "anatomy/plugin/AnatomyControllerFactory.h"

#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/display/CompareASCAlgorithm.h"
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"
#include "anatomy/display/inspector/InspectStyleSheetsController.h"
#include "anatomy/display/projection/ASCProjectionAlgorithm.h"
#include "anatomy/display/projection/ASCProjectionController.h"
#include "anatomy/gui/ASC2D3DRegistrationController.h"
#include "anatomy/gui/EvaluateLinearShapeModelController.h"
#include "anatomy/gui/browser/ASCAlgorithm.h"
#include "anatomy/gui/browser/ASCAlgorithmController.h"
#include "anatomy/gui/registration/ASCRegistrationController.h"
#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/processing/ConvertToMultiLabelMap.h"
#include "anatomy/processing/GenericASCFromMultiLabelMap.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/processing/MergeASCAlgorithm.h"
#include "anatomy/processing/MoveFaceLabelsToHalfEdges.h"
#include "anatomy/processing/SmoothMeshes.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/shapemodels/ASC2D3DRegistration.h"
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/shapemodels/GenerateLinearShapeModel.h"
#include "host/lib/gui/DefaultAlgorithmController.h"
#include "host/lib/gui/IoController.h"

namespace Kestrion::AnatomyPlugin
{
AnatomyControllerFactory::AnatomyControllerFactory()
	: AlgorithmControllerFactory("Anatomy", false)
{
	// One row per algorithm class, in this order (the first match decides); each row comes in
	// with its algorithm. The generic controllers get the empty title.
	addController<ASCRegistration>([](auto* a) { return new ASCRegistrationController(a); });
	// The two flags after the title differ between the generic rows: false and true for the five
	// classes from here to `MoveFaceLabelsToHalfEdges`, false and false for `ApplyASCDeformation`
	// and `MergeASCAlgorithm`, true and false for `GenerateLinearShapeModel` and
	// `CompareASCAlgorithm`. Both are plain bool literals, so swapping them compiles without
	// complaint.
	addController<AnatomicalStructureProcessing::ConvertToMultiLabelMap>([](auto* a) { return new DefaultAlgorithmController(a, "", false, true); });
	addController<AnatomicalStructureProcessing::GenericASCFromMultiLabelMap>([](auto* a) { return new DefaultAlgorithmController(a, "", false, true); });
	addController<AnatomicalStructureProcessing::MaskAnatomicalStructure>([](auto* a) { return new DefaultAlgorithmController(a, "", false, true); });
	addController<AnatomicalStructureProcessing::SmoothMeshes>([](auto* a) { return new DefaultAlgorithmController(a, "", false, true); });
	addController<AnatomicalStructureProcessing::MoveFaceLabelsToHalfEdges>([](auto* a) { return new DefaultAlgorithmController(a, "", false, true); });
	// Since the first match decides, a row added for a class that an earlier row already matches
	// never takes effect; the more special class has to come first.
	addController<ASCAlgorithm>([](auto* a) { return new ASCAlgorithmController(a); });
	addController<ApplyASCDeformation>([](auto* a) { return new DefaultAlgorithmController(a, "", false, false); });
	addController<GenerateLinearShapeModel>([](auto* a) { return new DefaultAlgorithmController(a, "", true, false); });
	addController<InspectStyleSheetsAlgorithm>([](auto* a) { return new InspectStyleSheetsController(a); });
	addController<EvaluateLinearShapeModel>([](auto* a) { return new EvaluateLinearShapeModelController(a); });
	addController<MergeASCAlgorithm>([](auto* a) { return new DefaultAlgorithmController(a, "", false, false); });
	// `IoController` gets no title: its two flags follow the algorithm directly.
	addController<ASCIoAlgorithm>([](auto* a) { return new IoController(a, false, false); });
	addController<CompareASCAlgorithm>([](auto* a) { return new DefaultAlgorithmController(a, "", true, false); });
	addController<ASCProjectionAlgorithm>([](auto* a) { return new ASCProjectionController(a); });
	addController<ASC2D3DRegistration>([](auto* a) { return new ASC2D3DRegistrationController(a); });
}

AnatomyControllerFactory::~AnatomyControllerFactory() = default;
}
