#include "anatomy/deformation/ApplyASCDeformation.h"
#include "anatomy/gui/EvaluateLinearShapeModelController.h"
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

#include <Eigen/Geometry>

namespace Kestrion
{
namespace
{
class OtherData : public Data
{
public:
	~OtherData() override { announceDeletion(); }
	Kind kind() const override { return UnknownKind; }
};

using TestSupport::ensureApplication;

std::unique_ptr<GenericASC> collectionOf(const std::vector<std::string>& identifiers)
{
	auto asc = std::make_unique<GenericASC>();
	for (const std::string& id : identifiers)
		asc->addAnatomicalStructure(id, std::make_unique<GenericAnatomicalStructure>());
	return asc;
}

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
	two->setFocus(1);
	EXPECT_EQ(factory.dataDescription(*two),
		"AnatomicalStructureCollection with focus " + two->anatomicalStructure(1).describe() + " with 2 anatomical structures");

	OtherData other;
	ASCSet set;
	for (Data* data : std::vector<Data*>{&other, &set, empty.get()})
	{
		EXPECT_EQ(factory.createDataAnnotation("anything", *data), nullptr);
		EXPECT_TRUE(factory.compatibleDataAnnotations(*data).empty());
		EXPECT_EQ(factory.dataIconPath(*data), "");
	}
	EXPECT_EQ(factory.dataDescription(other), "");
	EXPECT_EQ(factory.dataDescription(set), "");
	EXPECT_EQ(factory.cloneData(&other), nullptr);
	EXPECT_EQ(factory.cloneData(&set), nullptr);
	EXPECT_EQ(factory.cloneData(nullptr), nullptr);
}

TEST(ASCDataAnnotationFactory, ClonesAnIndependentCollection)
{
	const AnatomyPlugin::ASCDataAnnotationFactory factory;
	auto source = collectionOf({"A", "B", "A"});
	const Eigen::Matrix4d m = (Eigen::Translation3d(1, 2, 3) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ())).matrix();
	source->setMatrixToWorld(m, true);

	std::unique_ptr<Data> copy = factory.cloneData(source.get());
	auto* asc = dynamic_cast<GenericASC*>(copy.get());
	ASSERT_NE(asc, nullptr);
	EXPECT_NE(asc, source.get());
	EXPECT_EQ(identifiersOf(*asc), (std::vector<std::string>{"A", "B", "A"}));
	EXPECT_TRUE(asc->matrixToWorld().isApprox(m));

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
		{"Anatomy.AnatomyPluginMaskAnatomicalStructure", "Anatomy;Mask Anatomical Structure"},
		{"Anatomy.AnatomyPluginASCRegistration", "Anatomy;Anatomies Registration"},
		{"Anatomy.AnatomyPluginApplyASCDeformation", "Anatomy;Apply Anatomies Deformation"},
		{"Anatomy.AnatomyPluginGenerateLinearShapeModel", "Anatomy;Generate Linear Shape model"},
		{"Anatomy.AnatomyPluginEvaluateLinearShapeModel", "Anatomy;Evaluate Linear Shape model"},
		{"Anatomy.AnatomyPluginASCIoAlgorithm", "IO;Anatomy;ASC File"},
		{"Anatomy.AnatomyPluginASC2D3DRegistration", "Anatomy;ASC 2D-3D Registration"},
	};
	ASSERT_EQ(rows.size(), expected.size());
	for (size_t i = 0; i < rows.size(); ++i)
	{
		EXPECT_EQ(rows[i]->id, expected[i].first);
		EXPECT_EQ(rows[i]->name, expected[i].second);
		EXPECT_EQ(rows[i]->isIo, rows[i]->name.rfind("IO;", 0) == 0) << rows[i]->id;
	}
	const auto row = [&](const std::string& id) {
		for (const AlgorithmFactory::Descriptor* descriptor : rows)
			if (descriptor->id == "Anatomy.AnatomyPlugin" + id)
				return descriptor;
		ADD_FAILURE() << "no row " << id;
		return rows.front();
	};
	const AlgorithmFactory::Descriptor* mask = row("MaskAnatomicalStructure");
	const AlgorithmFactory::Descriptor* warp = row("ApplyASCDeformation");
	const AlgorithmFactory::Descriptor* io = row("ASCIoAlgorithm");
	EXPECT_EQ(algorithms.compatibleIoDescriptors(DataList()).size(), 1u);

	// The creator hands the selection over and names the algorithm by the last menu section.
	auto fixed = collectionOf({"A"});
	auto moving = collectionOf({"A"});
	const DataList both{fixed.get(), moving.get()};
	const std::vector<const AlgorithmFactory::Descriptor*> forOne = algorithms.compatibleDescriptors(DataList{fixed.get()});
	ASSERT_EQ(forOne.size(), 1u);  // a mean shape to build a model from
	EXPECT_EQ(forOne[0], row("GenerateLinearShapeModel"));
	std::unique_ptr<Algorithm> registration = row("ASCRegistration")->creator(both);
	ASSERT_NE(dynamic_cast<ASCRegistration*>(registration.get()), nullptr);
	EXPECT_EQ(registration->factoryInfo().title, "Anatomies Registration");
	EXPECT_EQ(algorithms.algorithmId(typeid(ASCRegistration)), "Anatomy.AnatomyPluginASCRegistration");

	SharedImageSet images;
	images.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 2, 2, 2)));
	EXPECT_FALSE(warp->compatible(DataList{&images, fixed.get()}));
	const DataList selection{&images, fixed.get(), moving.get()};
	std::unique_ptr<Algorithm> algorithm = warp->creator(selection);
	ASSERT_NE(dynamic_cast<ApplyASCDeformation*>(algorithm.get()), nullptr);
	EXPECT_EQ(algorithm->factoryInfo().title, "Apply Anatomies Deformation");
	std::unique_ptr<Algorithm> masking = mask->creator(DataList{&images, fixed.get()});
	ASSERT_NE(dynamic_cast<AnatomicalStructureProcessing::MaskAnatomicalStructure*>(masking.get()), nullptr);
	EXPECT_FALSE(mask->compatible(selection));

	ensureApplication();
	const AnatomyPlugin::AnatomyControllerFactory controllers;
	EXPECT_EQ(controllers.name(), "Anatomy");
	EXPECT_EQ(controllers.create(nullptr), nullptr);
	std::unique_ptr<AlgorithmController> controller(controllers.create(algorithm.get()));
	EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(controller.get()), nullptr);
	const std::unique_ptr<AlgorithmController> maskController(controllers.create(masking.get()));
	EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(maskController.get()), nullptr);

	const std::unique_ptr<Algorithm> reader = io->creator(DataList());
	const std::unique_ptr<AlgorithmController> ioController(controllers.create(reader.get()));
	auto* ioPanel = dynamic_cast<IoController*>(ioController.get());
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
	fixed->anatomicalStructure(0).deformations()["pca_0"].set(AnatomicalStructureDeformation());
	const std::unique_ptr<Algorithm> evaluation = row("EvaluateLinearShapeModel")->creator(DataList{fixed.get()});
	ASSERT_NE(evaluation, nullptr);
	const std::unique_ptr<AlgorithmController> sliders(controllers.create(evaluation.get()));
	EXPECT_NE(dynamic_cast<EvaluateLinearShapeModelController*>(sliders.get()), nullptr);
}
}
}
