// Every algorithm the module offers says before it runs what a run will leave, so that a caller
// can refuse a file format that cannot hold it: the output's types, the inputs changed in place, or
// nothing. A sample run on the bundled data holds each algorithm to what it declared.
#include "anatomy/deformationvalues/AnatomicalStructureDeformation.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/structures/ASCSet.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/algorithm/IoAlgorithm.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"
#include "host/lib/algorithm/NiftiIoAlgorithm.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/anatomy/plugin/ModuleAlgorithms.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace Kestrion
{
namespace
{
using Outcome = Algorithm::Outcome;

/// The objects of a file of the sample data.
void readSample(const std::string& name, OwningDataList& into)
{
	// Sample names are relative to the data directory and may hold a subfolder, as
	// "shape/mean.kvx" does.
	const std::string path = std::string(BuildPaths::dataDir) + "/" + name;
	// The suffix picks the reader: "fixed.nii" goes to the NIfTI reader, "fixed.kvx" to the
	// Kestrion one. The length test comes first because size() - 4 wraps around for a shorter
	// name, and substr would then throw.
	std::unique_ptr<IoAlgorithm> reader;
	if (name.size() > 4 && name.substr(name.size() - 4) == ".nii")
		reader = std::make_unique<NiftiIoAlgorithm>();
	else
		reader = std::make_unique<KestrionFileIoAlgorithm>();
	reader->setLocation(path);
	reader->compute();
	// A fatal gtest assertion returns from the function it stands in, which is why this helper
	// returns void and fills a list passed by reference.
	ASSERT_EQ(reader->status(), Algorithm::Success) << path;
	// Ownership moves object by object to the end of the list, so inputs keep the order of the
	// case's files. The prepare functions that fetch an input by index rely on that order.
	for (std::unique_ptr<Data>& object : reader->takeOutput().extractAll())
		into.add(std::move(object));
}

/// A shape model of one structure: a triangle with one mode.
std::unique_ptr<GenericASC> smallShapeModel()
{
	auto structure = std::make_unique<GenericAnatomicalStructure>("A");
	auto mesh = std::make_unique<Mesh>("surface");
	mesh->addVertex(Eigen::Vector3d(0, 0, 0));
	mesh->addVertex(Eigen::Vector3d(10, 0, 0));
	mesh->addVertex(Eigen::Vector3d(0, 10, 0));
	mesh->addFace(0, 1, 2);
	structure->meshes().set("surface", std::move(mesh));
	AnatomicalStructureDeformation mode(ScaledIso3::identity());
	// One displacement per vertex, in the order the vertices were added: the vertex at the origin
	// moves by (1, 0, 0), the second by (0, 1, 0), the third by (0, 0, 1). The deformation is
	// stored under "surface", the key of the mesh it belongs to.
	const std::vector<Eigen::Vector3d> displacements = {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, 0, 1)};
	mode.meshDeformations()["surface"] = AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), displacements);
	// The only mode takes the key of index 0, so the cases that evaluate this model pass a single
	// coefficient, "1".
	structure->deformations()[LinearShapeModel::modeKey(0)].set(std::move(mode));
	auto model = std::make_unique<GenericASC>();
	model->addAnatomicalStructure(std::move(structure));
	model->setFocus(0);
	return model;
}

// One sample run: what to feed an algorithm, how to set it, and the outcome it has to announce.
// Cases are written as positional lists, so the order of the members matters; the trailing ones
// have defaults and may be left out.
struct Case
{
	/// The identifier as registered, without the factory's prefix.
	std::string id;
	std::vector<std::string> files;
	// Parameter names with the text to read into them, applied in this order once the algorithm
	// exists.
	std::vector<std::pair<std::string, std::string>> settings;
	Outcome outcome;
	/// Adds objects the sample files do not hold, focuses structures and the like.
	std::function<void(OwningDataList&)> prepare = {};
	/// Where an importer reads.
	std::string location = {};
};

const std::vector<Case>& cases()
{
	// An algorithm has several entries where its settings or inputs change the outcome. For the
	// registration, registrationMode 2 means new output, 0 a change of the inputs, and 3 nothing.
	static const std::vector<Case> all = {
		{"AnatomyPluginConvertToMultiLabelMap", {"fixed.nii", "fixed.kvx"}, {}, Outcome::Output},
		{"AnatomyPluginGenericASCFromMultiLabelMap", {"labels.nii"}, {}, Outcome::Output},
		{"AnatomyPluginGenericASCFromMultiLabelMap", {"labels.nii"}, {}, Outcome::ChangedInputs,
			[](OwningDataList& inputs) { inputs.add(std::make_unique<GenericASC>()); }},
		{"AnatomyPluginMaskAnatomicalStructure", {"fixed.nii", "fixed.kvx"}, {}, Outcome::ChangedInputs},
		{"AnatomyPluginASCRegistration", {"fixed.kvx", "moving.kvx"}, {}, Outcome::Output},
		{"AnatomyPluginASCRegistration", {"fixed.kvx", "moving.kvx"}, {{"registrationMode", "2"}}, Outcome::Output},
		{"AnatomyPluginASCRegistration", {"fixed.kvx", "moving.kvx"}, {{"registrationMode", "0"}}, Outcome::ChangedInputs},
		{"AnatomyPluginASCRegistration", {"fixed.kvx", "moving.kvx"}, {{"registrationMode", "3"}}, Outcome::Nothing},
		{"AnatomyPluginSmoothMeshes", {"fixed.kvx"}, {{"smoothing", "1"}, {"resolution", "2"}}, Outcome::ChangedInputs},
		{"AnatomyPluginASCAlgorithm", {"fixed.kvx"}, {}, Outcome::Nothing},
		{"AnatomyPluginApplyASCDeformation", {"fixed.nii", "fixed.kvx", "moving.kvx"}, {{"resolution", "4"}}, Outcome::ChangedInputs},
		{"AnatomyPluginMergeASCAlgorithm", {"fixed.kvx"}, {{"mergeSpine", "true"}}, Outcome::Output},
		{"AnatomyPluginMergeASCAlgorithm", {"fixed.kvx"}, {{"mergeSpine", "true"}, {"inPlace", "true"}}, Outcome::ChangedInputs},
		{"AnatomyPluginCombineASCSetAlgorithm", {"fixed.kvx", "moving.kvx"}, {}, Outcome::Output},
		{"AnatomyPluginSplitASCSetAlgorithm", {}, {}, Outcome::Output,
			[](OwningDataList& inputs) {
				// Two empty collections are enough here, since the test compares the types of what
				// comes out and not its content.
				auto set = std::make_unique<ASCSet>(false);
				set->add(std::make_unique<GenericASC>());
				set->add(std::make_unique<GenericASC>());
				inputs.add(std::move(set));
			}},
		{"AnatomyPluginMoveFaceLabelsToHalfEdges", {"fixed.kvx"}, {}, Outcome::ChangedInputs},
		{"AnatomyPluginGenerateLinearShapeModel", {"shape/mean.kvx"},
			{{"inputDirectory", std::string(BuildPaths::dataDir) + "/shape/samples"}, {"numInputs", "2"}, {"numPCAValues", "1"}}, Outcome::Output},
		{"AnatomyPluginEvaluateLinearShapeModel", {}, {{"coefficients", "1"}}, Outcome::Output,
			[](OwningDataList& inputs) { inputs.add(smallShapeModel()); }},
		{"AnatomyPluginEvaluateLinearShapeModel", {}, {{"coefficients", "1"}}, Outcome::ChangedInputs,
			[](OwningDataList& inputs) {
				inputs.add(smallShapeModel());
				// The collection evaluated into holds the model's structure, which receives the instance.
				inputs.add(smallShapeModel());
			}},
		{"AnatomyPluginASCProjectionAlgorithm", {"fixed.kvx", "xray.kvx"}, {}, Outcome::Nothing},
		{"InspectStyleSheetsAlgorithm", {"fixed.kvx"}, {}, Outcome::Nothing},
		{"AnatomyPluginASCIoAlgorithm", {}, {}, Outcome::Output, {}, "fixed.kvx"},
		{"AnatomyPluginCompareASCAlgorithm", {"fixed.kvx", "moving.kvx"}, {}, Outcome::Nothing},
		{"AnatomyPluginClearASCAlgorithm", {"fixed.kvx"}, {}, Outcome::ChangedInputs},
		// One vertebra of the bundled sample fitted to its radiograph: a structure without a mesh
		// would fail the run, as nothing can fit it.
		{"AnatomyPluginASC2D3DRegistration", {"xray.kvx", "fixed.kvx"}, {}, Outcome::Output,
			[](OwningDataList& inputs) {
				// xray.kvx is listed first, so the collection from fixed.kvx is expected at index
				// 1. The cast to a reference throws if another type is found there.
				auto& spine = dynamic_cast<GenericASC&>(*inputs.get(1));
				// Taking index 1 until one structure is left keeps the one at index 0, which then
				// gets the focus.
				while (spine.numAnatomicalStructures() > 1)
					spine.takeAnatomicalStructure(&spine.anatomicalStructure(1));
				spine.setFocus(0);
			}},
	};
	return all;
}

std::vector<std::string> typeNames(const DataList& data)
{
	// The names are those of the dynamic types, as typeid gets the object and not the pointer.
	// Order and duplicates are kept, so two results of one type differ from a single one.
	std::vector<std::string> names;
	for (Data* object : data)
		names.push_back(typeid(*object).name());
	return names;
}

using OutputPrototypes = ModuleAlgorithms;
}

TEST_F(OutputPrototypes, EveryAlgorithmDeclaresWhatARunLeavesAndASampleRunLeavesThat)
{
	ASSERT_NE(s_module, nullptr);
	// The two sets are compared at the end: an algorithm added to the module without an entry in
	// cases() fails the test there.
	std::set<std::string> offered, sampled;
	for (const AlgorithmFactory::Descriptor* descriptor : descriptors())
		offered.insert(descriptor->id);
	for (const Case& c : cases())
	{
		const std::string id = "Anatomy." + c.id;
		SCOPED_TRACE(id + " " + ::testing::PrintToString(c.settings));
		sampled.insert(id);
		const AlgorithmFactory::Descriptor* descriptor = nullptr;
		for (const AlgorithmFactory::Descriptor* d : descriptors())
			if (d->id == id)
				descriptor = d;
		ASSERT_NE(descriptor, nullptr);
		// Declared before the algorithm, so the inputs are destroyed after it.
		OwningDataList inputs;
		for (const std::string& file : c.files)
			readSample(file, inputs);
		if (c.prepare)
			c.prepare(inputs);
		std::unique_ptr<Algorithm> algorithm = descriptor->creator(inputs.dataList());
		ASSERT_NE(algorithm, nullptr);
		// Settings come before the question for the outcome, because the answer can depend on
		// them.
		for (const auto& [name, text] : c.settings)
		{
			ParameterBase* parameter = algorithm->parameter(name);
			ASSERT_NE(parameter, nullptr) << name;
			Testing::readText(*parameter, text);
		}
		if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()); io && !c.location.empty())
			io->setLocation(std::string(BuildPaths::dataDir) + "/" + c.location);

		// Outcome, prototypes and changed inputs are all asked for before compute(), since the
		// declaration has to hold without a run.
		ASSERT_EQ(algorithm->outcome(), c.outcome);
		const std::vector<std::string> declared = typeNames(algorithm->outputPrototypes().dataList());
		const DataList changed = algorithm->changedInputs();
		if (c.outcome == Outcome::Output)
			EXPECT_FALSE(declared.empty()) << "an algorithm that hands out data says of which types";
		else
			EXPECT_TRUE(declared.empty()) << "no output, no prototypes";
		if (c.outcome == Outcome::ChangedInputs)
		{
			EXPECT_FALSE(changed.empty());
			for (Data* object : changed)
				EXPECT_TRUE(inputs.dataList().contains(object)) << "only inputs change in place";
		}

		// Collects what the run logs, so that a failed status can be reported together with the
		// warnings.
		Log::ScopedCapture quiet;
		algorithm->compute();
		// The browser and the viewers compute nothing, and say nothing of it.
		if (c.outcome != Outcome::Nothing)
		{
			ASSERT_EQ(algorithm->status(), Algorithm::Success) << ::testing::PrintToString(quiet.texts(Log::Warning));
		}
		const OwningDataList output = algorithm->takeOutput();
		// Checked for every outcome: where the inputs change or nothing is left, declared is empty
		// and the run must hand out no data either.
		EXPECT_EQ(typeNames(output.dataList()), declared);
	}
	EXPECT_EQ(sampled, offered) << "every algorithm has a sample run";
}
}
