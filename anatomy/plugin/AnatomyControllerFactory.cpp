#include "anatomy/plugin/AnatomyControllerFactory.h"

#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/display/CompareASCAlgorithm.h"
#include "anatomy/gui/EvaluateLinearShapeModelController.h"
#include "anatomy/io/ASCIoAlgorithm.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/processing/MergeASCAlgorithm.h"
#include "anatomy/registration/image/EvaluateLinearShapeModel.h"
#include "anatomy/registration/image/GenerateLinearShapeModel.h"
#include "host/lib/gui/DefaultAlgorithmController.h"
#include "host/lib/gui/IoController.h"

namespace Kestrion::AnatomyPlugin
{
AnatomyControllerFactory::AnatomyControllerFactory()
	: AlgorithmControllerFactory("Anatomy", false)
{
	// One row per algorithm class, in this order (the first match decides); each row comes in
	// with its algorithm. The generic controllers get the empty title.
	addController<AnatomicalStructureProcessing::MaskAnatomicalStructure>([](auto* a) { return new DefaultAlgorithmController(a, "", false, true); });
	addController<ApplyASCDeformation>([](auto* a) { return new DefaultAlgorithmController(a, "", false, false); });
	addController<GenerateLinearShapeModel>([](auto* a) { return new DefaultAlgorithmController(a, "", true, false); });
	addController<EvaluateLinearShapeModel>([](auto* a) { return new EvaluateLinearShapeModelController(a); });
	addController<MergeASCAlgorithm>([](auto* a) { return new DefaultAlgorithmController(a, "", false, false); });
	addController<ASCIoAlgorithm>([](auto* a) { return new IoController(a, false, false); });
	addController<CompareASCAlgorithm>([](auto* a) { return new DefaultAlgorithmController(a, "", true, false); });
}

AnatomyControllerFactory::~AnatomyControllerFactory() = default;
}
