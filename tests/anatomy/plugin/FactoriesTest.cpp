/*
 * Checks the factories through which the module offers its data descriptions, algorithms and
 * control panels. The annotation factory is tried on generic collections and on data it does not
 * handle, and its clones are changed to show that the source stays as it was. The last test
 * follows the path from a menu row to its creator, from there to an algorithm on selected data,
 * and on to the controller made for that algorithm. It reuses the same collections throughout and
 * changes one of them near the end, so the order of its steps matters.
 */
#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/display/inspector/InspectStyleSheetsController.h"
#include "anatomy/display/projection/ASCProjectionController.h"
#include "anatomy/gui/ASC2D3DRegistrationController.h"
#include "anatomy/gui/EvaluateLinearShapeModelController.h"
#include "anatomy/gui/registration/ASCRegistrationController.h"
#include "anatomy/processing/MaskAnatomicalStructure.h"
#include "anatomy/plugin/ASCDataAnnotationFactory.h"
#include "anatomy/plugin/AnatomyControllerFactory.h"
#include "anatomy/plugin/AnatomyPluginFactory.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/gui/AlgorithmController.h"
#include "host/lib/gui/DefaultAlgorithmController.h"
#include "host/lib/gui/IoController.h"
#include "host/lib/image/SharedImageSet.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <Eigen/Geometry>

namespace Kestrion
{
namespace
{
// A kind of data the annotation factory does not know, used to check its answers for foreign
// input.
class OtherData : public Data
{
public:
	// Called in this destructor, the announcement goes out while the object is still a complete
	// OtherData; in a base destructor the derived part would already be gone.
	~OtherData() override { announceDeletion(); }
	Kind kind() const override { return UnknownKind; }
};

using TestSupport::ensureApplication;

// Builds a collection with one empty structure per identifier, in the given order. Repeated
// identifiers are passed on as they are, which the clone test relies on.
std::unique_ptr<GenericASC> collectionOf(const std::vector<std::string>& identifiers)
{
	auto asc = std::make_unique<GenericASC>();
	for (const std::string& id : identifiers)
		asc->addAnatomicalStructure(id, std::make_unique<GenericAnatomicalStructure>());
	return asc;
}

// Reads the identifiers by index, so a comparison covers order and duplicates as well as names.
std::vector<std::string> identifiersOf(const GenericASC& asc)
{
	std::vector<std::string> out;
	for (int i = 0; i < asc.numAnatomicalStructures(); ++i)
		out.push_back(asc.anatomicalStructure(i).identifier());
	return out;
}

TEST(ASCDataAnnotationFactory, DescribesGenericCollectionsOnly)
{
	const AnatomyPlugin::ASCDataAnnotationFactory factory;
	auto empty = collectionOf({});
	EXPECT_EQ(factory.dataDescription(*empty), "AnatomicalStructureCollection with 0 anatomical structures");
	auto two = collectionOf({"Kestrion.Spine.Vertebra", "B"});
	EXPECT_EQ(factory.dataDescription(*two), "AnatomicalStructureCollection with 2 anatomical structures");
	// Index 1 is the second structure, "B". The expected text takes its wording from describe(),
	// so this test fixes only the sentence around it.
	two->setFocus(1);
	EXPECT_EQ(factory.dataDescription(*two),
		"AnatomicalStructureCollection with focus " + two->anatomicalStructure(1).describe() + " with 2 anatomical structures");

	OtherData other;
	ASCSet set;
	// The empty collection is in the list on purpose: even data that the factory can describe gets
	// no annotation and no icon path from it.
	for (Data* data : std::vector<Data*>{&other, &set, empty.get()})
	{
		EXPECT_EQ(factory.createDataAnnotation("anything", *data), nullptr);
		EXPECT_TRUE(factory.compatibleDataAnnotations(*data).empty());
		EXPECT_EQ(factory.dataIconPath(*data), "");
	}
	EXPECT_EQ(factory.dataDescription(other), "");
	EXPECT_EQ(factory.dataDescription(set), "");
	// Unsupported data and a null pointer both give a null clone, so a caller has to check the
	// result before using it.
	EXPECT_EQ(factory.cloneData(&other), nullptr);
	EXPECT_EQ(factory.cloneData(&set), nullptr);
	EXPECT_EQ(factory.cloneData(nullptr), nullptr);
}

TEST(ASCDataAnnotationFactory, ClonesAnIndependentCollection)
{
	const AnatomyPlugin::ASCDataAnnotationFactory factory;
	// "A" appears twice so that a clone that looked structures up by identifier, or merged equal
	// ones, would be noticed.
	auto source = collectionOf({"A", "B", "A"});
	// Combines a rotation with a translation, so losing either part of the placement in the copy
	// would show.
	const Eigen::Matrix4d m = (Eigen::Translation3d(1, 2, 3) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ())).matrix();
	source->setMatrixToWorld(m, true);

	std::unique_ptr<Data> copy = factory.cloneData(source.get());
	auto* asc = dynamic_cast<GenericASC*>(copy.get());
	ASSERT_NE(asc, nullptr);
	EXPECT_NE(asc, source.get());
	EXPECT_EQ(identifiersOf(*asc), (std::vector<std::string>{"A", "B", "A"}));
	EXPECT_TRUE(asc->matrixToWorld().isApprox(m));

	// Removing a structure from the copy and resetting its matrix must leave the source alone. The
	// source is read only after both changes, so shared state of either sort would fail the checks
	// below.
	asc->takeAnatomicalStructure(&asc->anatomicalStructure(0));
	asc->setMatrixToWorld(Eigen::Matrix4d::Identity(), true);
	EXPECT_EQ(identifiersOf(*source), (std::vector<std::string>{"A", "B", "A"}));
	EXPECT_TRUE(source->matrixToWorld().isApprox(m));
}

TEST(AnatomyFactories, NamedAnatomyWithTheRowsOfTheAlgorithmsThatExist)
{
	const AnatomyPlugin::AnatomyPluginFactory algorithms;
	EXPECT_EQ(algorithms.name(), "Anatomy");
	EXPECT_FALSE(algorithms.hidden());
	const std::vector<const AlgorithmFactory::Descriptor*> rows = algorithms.algorithmDescriptors();
	// Rows in the factory's fixed order, each with its menu path; looked up by id below.
	const std::vector<std::pair<std::string, std::string>> expected{
		{"Anatomy.AnatomyPluginConvertToMultiLabelMap", "Anatomy;Convert Anatomical Structure to Label Map"},
		{"Anatomy.AnatomyPluginGenericASCFromMultiLabelMap", "Anatomy;Convert Label Map to Generic Anatomical Structure Collection"},
		{"Anatomy.AnatomyPluginMaskAnatomicalStructure", "Anatomy;Mask Anatomical Structure"},
		{"Anatomy.AnatomyPluginASCRegistration", "Anatomy;Anatomies Registration"},
		{"Anatomy.AnatomyPluginSmoothMeshes", "Anatomy;Smooth Meshes"},
		{"Anatomy.AnatomyPluginASCAlgorithm", "Anatomy;Anatomical Structures"},
		{"Anatomy.AnatomyPluginApplyASCDeformation", "Anatomy;Apply Anatomies Deformation"},
		{"Anatomy.AnatomyPluginMergeASCAlgorithm", "Anatomy;Merge Anatomical Structures"},
		{"Anatomy.AnatomyPluginCombineASCSetAlgorithm", "Anatomy;Combine into Set"},
		{"Anatomy.AnatomyPluginSplitASCSetAlgorithm", "Anatomy;Split Set"},
		{"Anatomy.AnatomyPluginMoveFaceLabelsToHalfEdges", "Anatomy;Move Face Labels to Half Edges"},
		{"Anatomy.AnatomyPluginGenerateLinearShapeModel", "Anatomy;Generate Linear Shape model"},
		{"Anatomy.AnatomyPluginEvaluateLinearShapeModel", "Anatomy;Evaluate Linear Shape model"},
		{"Anatomy.AnatomyPluginASCProjectionAlgorithm", "Anatomy;Project Anatomical Structures"},
		{"Anatomy.InspectStyleSheetsAlgorithm", "Anatomy;Inspect Style Sheets"},
		{"Anatomy.AnatomyPluginASCIoAlgorithm", "IO;Anatomy;ASC File"},
		{"Anatomy.AnatomyPluginCompareASCAlgorithm", "Anatomy;Visually Compare Anatomical Structures"},
		{"Anatomy.AnatomyPluginClearASCAlgorithm", "Anatomy;Clear Structures"},
		{"Anatomy.AnatomyPluginASC2D3DRegistration", "Anatomy;ASC 2D-3D Registration"},
	};
	// Stops the test on a size mismatch, because the loop below uses the same index for both
	// lists.
	ASSERT_EQ(rows.size(), expected.size());
	for (size_t i = 0; i < rows.size(); ++i)
	{
		EXPECT_EQ(rows[i]->id, expected[i].first);
		EXPECT_EQ(rows[i]->name, expected[i].second);
		// rfind with start position 0 can match only at the beginning, so this is a prefix test:
		// "IO;Anatomy;ASC File" has to be an IO row, and a name starting with "Anatomy;" must not
		// be.
		EXPECT_EQ(rows[i]->isIo, rows[i]->name.rfind("IO;", 0) == 0) << rows[i]->id;
	}
	// Finds a row by its short id, with or without "AnatomyPlugin" in the full one: "SmoothMeshes"
	// matches the first form, "InspectStyleSheetsAlgorithm" the second. An unknown id records a
	// failure and returns the first row, so callers never dereference null. ADD_FAILURE is used
	// because the ASSERT macros need a function returning void.
	const auto row = [&](const std::string& id) {
		for (const AlgorithmFactory::Descriptor* descriptor : rows)
			if (descriptor->id == "Anatomy.AnatomyPlugin" + id || descriptor->id == "Anatomy." + id)
				return descriptor;
		ADD_FAILURE() << "no row " << id;
		return rows.front();
	};
	const AlgorithmFactory::Descriptor* mask = row("MaskAnatomicalStructure");
	const AlgorithmFactory::Descriptor* warp = row("ApplyASCDeformation");
	const AlgorithmFactory::Descriptor* io = row("ASCIoAlgorithm");
	// With nothing selected, one IO row is still offered, since reading a file needs no input
	// data.
	EXPECT_EQ(algorithms.compatibleIoDescriptors(DataList()).size(), 1u);

	// The creator hands the selection over and names the algorithm by the last menu section.
	auto fixed = collectionOf({"A"});
	auto moving = collectionOf({"A"});
	const DataList both{fixed.get(), moving.get()};
	// One collection alone is what the mesh edits, the browser, merging into itself, packing into a
	// set, the shape model generation, the style-sheet inspector and clearing take.
	const std::vector<const AlgorithmFactory::Descriptor*> forOne = algorithms.compatibleDescriptors(DataList{fixed.get()});
	// Compares pointers, so both lists must refer to the same descriptor objects, and in the order
	// of the rows above. EvaluateLinearShapeModel is not among them at this point, where the
	// structure in the collection has no deformation yet.
	EXPECT_EQ(forOne, (std::vector<const AlgorithmFactory::Descriptor*>{row("SmoothMeshes"), row("ASCAlgorithm"),
		row("MergeASCAlgorithm"), row("CombineASCSetAlgorithm"), row("MoveFaceLabelsToHalfEdges"), row("GenerateLinearShapeModel"),
		row("InspectStyleSheetsAlgorithm"), row("ClearASCAlgorithm")}));
	std::unique_ptr<Algorithm> registration = row("ASCRegistration")->creator(both);
	ASSERT_NE(dynamic_cast<ASCRegistration*>(registration.get()), nullptr);
	EXPECT_EQ(registration->factoryInfo().title, "Anatomies Registration");
	// The reverse lookup, from the algorithm's C++ type back to the full id of its row.
	EXPECT_EQ(algorithms.algorithmId(typeid(ASCRegistration)), "Anatomy.AnatomyPluginASCRegistration");

	SharedImageSet images;
	images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 2)));
	// The warp needs two collections beside the images: one is refused here, while the selection
	// with both is passed to the creator below.
	EXPECT_FALSE(warp->compatible(DataList{&images, fixed.get()}));
	const DataList selection{&images, fixed.get(), moving.get()};
	std::unique_ptr<Algorithm> algorithm = warp->creator(selection);
	ASSERT_NE(dynamic_cast<ApplyASCDeformation*>(algorithm.get()), nullptr);
	EXPECT_EQ(algorithm->factoryInfo().title, "Apply Anatomies Deformation");
	std::unique_ptr<Algorithm> masking = mask->creator(DataList{&images, fixed.get()});
	ASSERT_NE(dynamic_cast<AnatomicalStructureProcessing::MaskAnatomicalStructure*>(masking.get()), nullptr);
	// The mask takes one collection with the images, so the selection with two is refused.
	EXPECT_FALSE(mask->compatible(selection));

	// Qt widgets cannot be built without an application object, so this has to come before the
	// first controller is made.
	ensureApplication();
	const AnatomyPlugin::AnatomyControllerFactory controllers;
	EXPECT_EQ(controllers.name(), "Anatomy");
	EXPECT_EQ(controllers.create(nullptr), nullptr);
	// A controller is declared after the algorithm it was made for. Locals are destroyed in
	// reverse order, so the controller goes first, then the algorithm, then the data; keep this
	// order when adding more.
	std::unique_ptr<AlgorithmController> controller(controllers.create(algorithm.get()));
	EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(controller.get()), nullptr);
	// This algorithm lives on the stack and only its address is passed, so the controller factory
	// must not take ownership of it.
	ASCRegistration registrationAlgorithm(*fixed, *moving, nullptr, nullptr);
	const std::unique_ptr<AlgorithmController> registrationPanel(controllers.create(&registrationAlgorithm));
	EXPECT_NE(dynamic_cast<ASCRegistrationController*>(registrationPanel.get()), nullptr);
	const std::unique_ptr<AlgorithmController> maskController(controllers.create(masking.get()));
	EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(maskController.get()), nullptr);

	// The processing rows create their algorithms on what they take, each with the generic controller.
	SharedImageSet labelMap;
	// The modality marks this set as a label map; it is set before the set is handed to the
	// conversion row's creator.
	labelMap.setModality(Data::LabelMapModality);
	labelMap.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UnsignedByte, 2, 2, 2)));
	const std::pair<const char*, DataList> processing[] = {{"ConvertToMultiLabelMap", DataList{&images, fixed.get()}},
		{"GenericASCFromMultiLabelMap", DataList{&labelMap}}, {"SmoothMeshes", DataList{fixed.get()}},
		{"MoveFaceLabelsToHalfEdges", DataList{fixed.get()}}};
	for (const auto& [id, data] : processing)
	{
		const std::unique_ptr<Algorithm> created = row(id)->creator(data);
		ASSERT_NE(created, nullptr) << id;
		const std::unique_ptr<AlgorithmController> generic(controllers.create(created.get()));
		EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(generic.get()), nullptr) << id;
	}

	// The inspector and the projection get their own controllers.
	const std::unique_ptr<Algorithm> inspector = row("InspectStyleSheetsAlgorithm")->creator(DataList{fixed.get()});
	const std::unique_ptr<AlgorithmController> inspectorController(controllers.create(inspector.get()));
	EXPECT_NE(dynamic_cast<AnatomyPlugin::InspectStyleSheetsController*>(inspectorController.get()), nullptr);
	SharedImageSet xray;
	xray.setModality(Data::XRayModality);
	// The X-ray set holds no image here; its modality is enough for the projection and its panel
	// to be created.
	const std::unique_ptr<Algorithm> projection = row("ASCProjectionAlgorithm")->creator(DataList{fixed.get(), &xray});
	const std::unique_ptr<AlgorithmController> projectionController(controllers.create(projection.get()));
	EXPECT_NE(dynamic_cast<ASCProjectionController*>(projectionController.get()), nullptr);

	// Merging and comparing get the generic controller; comparing computes at once.
	for (const char* id : {"MergeASCAlgorithm", "CompareASCAlgorithm"})
	{
		const std::unique_ptr<Algorithm> created = row(id)->creator(both);
		ASSERT_NE(created, nullptr) << id;
		const std::unique_ptr<AlgorithmController> panel(controllers.create(created.get()));
		auto* form = dynamic_cast<DefaultAlgorithmController*>(panel.get());
		ASSERT_NE(form, nullptr) << id;
		// The right-hand side is true for the comparison and false for merging, so one line checks
		// both cases.
		EXPECT_EQ(form->computeImmediately(), std::string(id) == "CompareASCAlgorithm");
		EXPECT_FALSE(form->closeAfterCompute());
	}

	const std::unique_ptr<Algorithm> reader = io->creator(DataList());
	const std::unique_ptr<AlgorithmController> ioController(controllers.create(reader.get()));
	auto* ioPanel = dynamic_cast<IoController*>(ioController.get());
	// The pointer is only borrowed from ioController, and a failed cast must end the test before
	// it is used.
	ASSERT_NE(ioPanel, nullptr);
	EXPECT_FALSE(ioPanel->runOnLocation());
	EXPECT_FALSE(ioPanel->closeAfterRun());

	// The shape models: the generic panel computing at once for the generation, the slider panel
	// for the evaluation.
	const std::unique_ptr<Algorithm> generation = row("GenerateLinearShapeModel")->creator(DataList{fixed.get()});
	const std::unique_ptr<AlgorithmController> generationPanel(controllers.create(generation.get()));
	auto* generic = dynamic_cast<DefaultAlgorithmController*>(generationPanel.get());
	ASSERT_NE(generic, nullptr);
	EXPECT_TRUE(generic->title().isEmpty());
	EXPECT_TRUE(generic->computeImmediately());
	EXPECT_FALSE(generic->closeAfterCompute());
	// Gives the structure a deformation entry before the evaluation is created. It is added this
	// late so that the list of rows for one collection, checked further up, is taken without it.
	fixed->anatomicalStructure(0).deformations()["pca_0"].set(AnatomicalStructureDeformation());
	const std::unique_ptr<Algorithm> evaluation = row("EvaluateLinearShapeModel")->creator(DataList{fixed.get()});
	ASSERT_NE(evaluation, nullptr);
	const std::unique_ptr<AlgorithmController> sliders(controllers.create(evaluation.get()));
	EXPECT_NE(dynamic_cast<EvaluateLinearShapeModelController*>(sliders.get()), nullptr);

	// The 2D-3D registration has its own panel; nothing is fitted as it opens.
	fixed->setFocus(0);
	const std::unique_ptr<Algorithm> fit = row("ASC2D3DRegistration")->creator(DataList{&xray, fixed.get()});
	ASSERT_NE(fit, nullptr);
	const std::unique_ptr<AlgorithmController> fitPanel(controllers.create(fit.get()));
	auto* fitController = dynamic_cast<ASC2D3DRegistrationController*>(fitPanel.get());
	ASSERT_NE(fitController, nullptr);
	// Unlike the shape model generation above, this panel must wait for the user to start the
	// computation.
	EXPECT_FALSE(fitController->computeImmediately());
}
}
}
