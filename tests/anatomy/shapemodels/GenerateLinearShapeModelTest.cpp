/*
 * Runs the shape model generation on small sphere samples and checks its status, log messages and
 * results, as well as the mean shape it works on. The usual path is to build a mean shape, write
 * deformed copies of it as .kvx files to a temporary folder, set the p_ fields, call compute() or
 * computeMeanShape(), and read the "pca_0", "pca_1" entries of the output. A log capture has to be
 * open before the call whose messages a test compares. Progress objects act in the middle of a
 * run: they cancel it, delete the mean shape or the model, or start a nested run. After failed
 * runs, the tests compare mean and modes with copies taken beforehand.
 */
#include "anatomy/shapemodels/GenerateLinearShapeModel.h"
#include "anatomy/shapemodels/PrincipalModes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/TestProgress.h"
#include "host/core/RandomGenerator.h"
#include "host/core/TemporaryDirectory.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <utility>

namespace Kestrion
{
namespace
{
using namespace ShapeModelFixtures;

/// Opens the algorithm's private batch drawing to the tests.
class BatchDrawing : public GenerateLinearShapeModel
{
public:
	using GenerateLinearShapeModel::GenerateLinearShapeModel;
	// Returns names instead of samples, because the batch is local and ends with the call. value()
	// requires that a batch was drawn, so the caller first sets an input folder with at least one
	// usable sample.
	std::vector<std::string> drawBatch()
	{
		std::vector<std::string> names;
		const auto batch = getRandomDataBatch();
		for (const auto& sample : batch.value())
			names.push_back(sample->name());
		return names;
	}
};

/// A mean shape of one structure "S" with two closed 162-vertex spheres, "A" and "B".
std::unique_ptr<GenericASC> twoMeshMean()
{
	// The second argument of icosphere sets the vertex count, 10 · 4^n + 2: 162 for 2, 642 for 3
	// and 40962 for 6. Expected messages and sizes further down rely on these counts.
	auto mean = std::make_unique<GenericASC>();
	auto structure = std::make_unique<GenericAnatomicalStructure>("S");
	structure->meshes().set("A", RegistrationShapes::icosphere(12.0, 2));
	structure->meshes().set("B", RegistrationShapes::icosphere(9.0, 2, Eigen::Vector3d(35, 0, 0)));
	mean->addAnatomicalStructure(std::move(structure));
	return mean;
}

/// A mean shape of two closed spheres "S" and "T", each a structure of its own.
std::unique_ptr<GenericASC> twoStructureMean()
{
	// The order of adding fixes the indices: "S" is structure 0 and "T" is structure 1. Tests read
	// the mean through index 0 and take "T" away through index 1, so swapping the two would change
	// what they check.
	auto mean = std::make_unique<GenericASC>();
	mean->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("S"));
	mean->anatomicalStructure(0).meshes().set("A", RegistrationShapes::icosphere(12.0, 2));
	mean->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("T"));
	mean->anatomicalStructure(1).meshes().set("A", RegistrationShapes::icosphere(9.0, 2, Eigen::Vector3d(35, 0, 0)));
	return mean;
}

/// Writes `count` samples of the mean: every mesh bulged along its normals around a point of its
/// own by a random amplitude, then the whole collection shifted a little.
void writeSamples(const GenericASC& mean, const Filesystem::Path& folder, int count, std::uint64_t seed = 5)
{
	registerFileBlocks();
	// The seed is fixed, so two calls with the same mean draw the same amplitudes in the same
	// order. Sample 1 of a folder of two therefore bulges like sample 1 of a folder of three; only
	// its shift differs, as that depends on the count.
	Random::Generator random(seed);
	for (int s = 0; s < count; ++s)
	{
		auto sample = LinearShapeModel::cloneCollection(mean);
		sample->setName("sample " + std::to_string(s));
		for (AnatomicalStructure* structure : sample->anatomicalStructures())
			for (auto& [key, entry] : structure->meshes().entries)
			{
				Mesh& mesh = *entry.value();
				const Eigen::Vector3d center = mesh.boundsLocal().center();
				// The pole is the middle of the top side of the mesh's bounding box. Each mesh
				// gets a pole and an amplitude of its own, so the meshes of one sample vary
				// independently of each other.
				const Eigen::Vector3d pole = center + Eigen::Vector3d(0, 0, mesh.boundsLocal().extent().z() / 2);
				const double amplitude = random.getUniformReal(-2.5, 2.5);
				std::vector<Eigen::Vector3d> vertices = mesh.vertices();
				for (Eigen::Vector3d& v : vertices)
				{
					const Eigen::Vector3d normal = (v - center).normalized();
					// The bulge fades with the squared distance from the pole: with amplitude 2 a
					// vertex at the pole moves by 2, one at distance 10 by 2 · exp(−0.5), about
					// 1.21. The shift is multiplied by s before it is divided by count, so no
					// integer division takes place: sample 1 of 3 moves by (0.33, −0.17, 0.17) and
					// sample 0 not at all.
					v += amplitude * std::exp(-(v - pole).squaredNorm() / 200.0) * normal + Eigen::Vector3d(1.0, -0.5, 0.5) * s / count;
				}
				mesh.setGeometry(std::move(vertices), mesh.faces());
			}
		// A failed ASSERT leaves this helper only, not the test that called it, and it compiles
		// only in a function that returns void. Keep that return type when changing the helper.
		ASSERT_TRUE(KestrionFile((folder / ("sample_" + std::to_string(s) + ".kvx")).string()).save(DataList{sample.get()}));
	}
}

std::vector<std::string> texts(const Log::ScopedCapture& log, int level)
{
	return log.texts(level);
}

bool anyStartsWith(const std::vector<std::string>& texts, const std::string& start)
{
	// rfind with position 0 can match only at the very start, so this is a prefix test. It lets a
	// test ignore the variable tail of a message; an empty list gives false.
	return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) { return text.rfind(start, 0) == 0; });
}

TEST(GenerateLinearShapeModel, CreatedOnExactlyOneCollection)
{
	GenericASC a, b;
	Mesh mesh;
	EXPECT_TRUE(GenerateLinearShapeModel::createCompatible({&a}, nullptr));
	EXPECT_FALSE(GenerateLinearShapeModel::createCompatible({&a, &b}, nullptr));
	EXPECT_FALSE(GenerateLinearShapeModel::createCompatible({&mesh}, nullptr));
	EXPECT_FALSE(GenerateLinearShapeModel::createCompatible({}, nullptr));
	// With a null second argument, as above, the call just answers whether the input fits. Given a
	// pointer to fill, it also creates the algorithm, which the caller then owns. The output
	// exists straight after creation, before any run.
	Algorithm* created = nullptr;
	ASSERT_TRUE(GenerateLinearShapeModel::createCompatible({&a}, &created));
	std::unique_ptr<Algorithm> owned(created);
	auto* generation = static_cast<GenerateLinearShapeModel*>(created);
	ASSERT_NE(generation->output(), nullptr);
	EXPECT_EQ(generation->output()->name(), "PCA");
	EXPECT_EQ(generation->p_inputDirectory.attribute("type"), "OpenDirectory");
}

TEST(GenerateLinearShapeModel, RefusesBadSettingsAndFoldersBeforeAnyRegistration)
{
	Filesystem::TemporaryDirectory empty;
	Filesystem::TemporaryDirectory three;
	// The files hold a single "x", so reading one as a sample would add a load error to the log.
	// The exact comparison of errors below thus also shows that a run was refused before it opened
	// any file.
	for (const char* name : {"a.kvx", "b.kvx", "c.kvx", "d.KVX", "e.kvx.bak"})
		std::ofstream((three.path() / name).string()) << "x";
	const std::string missing = (empty.path() / "missing").string();
	struct Case
	{
		std::string directory;
		int inputs;
		int modes;
		std::vector<std::string> warnings;
		std::vector<std::string> errors;
	};
	// The number compared with the modes is the smaller of the wanted inputs and the files listed.
	// With 20 wanted and 3 listed it is 3, which is not greater than 5; with 2 wanted it is 2,
	// which is not greater than 2. Values below 1 are refused with a message of their own.
	const Case cases[] = {
		{missing, 20, 5, {}, {"Input directory does not exist: '" + missing + "'"}},
		{empty.path().string(), 20, 5, {}, {"No files found in input directory: '" + empty.path().string() + "'"}},
		// "d.KVX" differs in letter case only and is not listed.
		{three.path().string(), 20, 5, {"Not enough files in input directory"}, {"Number of files (3) must be greater than number of PCA values"}},
		{three.path().string(), 2, 2, {}, {"Number of files (2) must be greater than number of PCA values"}},
		{three.path().string(), 0, 2, {}, {"Failed to generate the shape model: numInputs (0) and numPCAValues (2) must be at least 1"}},
		{three.path().string(), 3, -1, {}, {"Failed to generate the shape model: numInputs (3) and numPCAValues (-1) must be at least 1"}},
	};
	GenericASC mean;
	mean.addAnatomicalStructure(modelStructure("A", 0));
	for (const Case& c : cases)
	{
		GenerateLinearShapeModel generation(&mean);
		generation.p_inputDirectory = c.directory;
		generation.p_numInputs = c.inputs;
		generation.p_numPCAValues = c.modes;
		Log::ScopedCapture log;
		generation.compute();
		EXPECT_EQ(generation.status(), Algorithm::Failed) << c.directory;
		EXPECT_EQ(texts(log, Log::Error), c.errors);
		std::vector<std::string> warnings;
		for (const Log::Record& record : log.records())
			if (record.level == Log::Warning)
				warnings.push_back(record.text);
		EXPECT_EQ(warnings, c.warnings);
		EXPECT_TRUE(generation.output()->anatomicalStructure(0).deformations().empty());
	}

	// The constructor itself reports a null mean shape, so the capture must be open before the
	// object is made. The settings that follow are valid for the folder of three files, which
	// leaves the absent mean as the reason why compute() ends with MissingInput.
	Log::ScopedCapture log;
	GenerateLinearShapeModel without(nullptr);
	EXPECT_EQ(without.status(), Algorithm::Failed);
	EXPECT_EQ(texts(log, Log::Error), std::vector<std::string>{"No mean shape provided"});
	EXPECT_EQ(without.output(), nullptr);
	EXPECT_EQ(without.getMeanShape(), nullptr);
	without.p_inputDirectory = three.path().string();
	without.p_numInputs = 3;
	without.p_numPCAValues = 1;
	without.compute();
	EXPECT_EQ(without.status(), Algorithm::MissingInput);
}

TEST(GenerateLinearShapeModel, ListsKvxFilesByteWiseByName)
{
	Filesystem::TemporaryDirectory folder;
	for (const char* name : {"b.kvx", "B.kvx", "a10.kvx", "a2.kvx", "c.KVX", "d.txt"})
		std::ofstream((folder.path() / name).string()) << "x";
	std::filesystem::create_directory((folder.path() / "dir.kvx").stdPath());
	GenerateLinearShapeModel generation(nullptr);
	std::vector<std::string> names;
	for (const Filesystem::Path& path : generation.listInputFiles(folder.path().string()))
		names.push_back(path.filename());
	// Capitals sort before small letters, so "B" comes before "a", and names are compared
	// character by character, so "a10" comes before "a2" because '1' is less than '2'. The
	// directory "dir.kvx" is left out despite its name.
	EXPECT_EQ(names, (std::vector<std::string>{"B.kvx", "a10.kvx", "a2.kvx", "b.kvx"}));

	// Opened after the constructor, so the complaint about the null mean is not captured. Just the
	// last error is compared, which leaves room for messages the file reader may log first.
	Log::ScopedCapture log;
	EXPECT_FALSE(generation.loadCollection(folder.path() / "b.kvx"));
	EXPECT_EQ(texts(log, Log::Error).back(), "Could not load file " + (folder.path() / "b.kvx").string());
}

TEST(GenerateLinearShapeModel, MeanUpdateChecksItsStepAndMovesNothingWithoutBatchesOrStep)
{
	Filesystem::TemporaryDirectory folder;
	// Two structures: a sample needs two of the mean's to take part.
	auto mean = twoStructureMean();
	writeSamples(*mean, folder.path(), 2);
	// Taken once for the whole test, since all the runs below share this mean. Any movement left
	// behind by one run would also show in the checks of the later ones.
	const std::vector<Eigen::Vector3d> before = worldVertices(mean->anatomicalStructure(0), "A");
	// NaN is a case of its own: every ordered comparison with it is false, so a check that only
	// asks for "below 0 or above 1" would let it pass. The two errors come in order, the refusal
	// of the step first and then the failure of the whole run.
	for (double step : {1.5, -0.1, std::nan("")})
	{
		GenerateLinearShapeModel generation(mean.get());
		generation.p_inputDirectory = folder.path().string();
		generation.p_numInputs = 2;
		generation.p_numPCAValues = 1;
		generation.p_updateMeanShape = true;
		generation.p_meanUpdateStepSize = step;
		Log::ScopedCapture log;
		generation.compute();
		EXPECT_EQ(generation.status(), Algorithm::Failed);
		EXPECT_EQ(texts(log, Log::Error), (std::vector<std::string>{"Mean update step size must be in [0,1]", "Could not compute mean shape"}));
	}
	struct Case
	{
		int batches;
		double step;
	};
	// Both cases succeed with 0 but get there differently: no batches means no registration at
	// all, while a step of 0 registers one batch and then moves the mean by nothing. The message
	// count therefore equals the number of batches, 0 or 1.
	for (const Case c : {Case{0, 0.5}, Case{1, 0.0}})
	{
		GenerateLinearShapeModel generation(mean.get());
		generation.p_inputDirectory = folder.path().string();
		generation.p_meanUpdateNumBatches = c.batches;
		generation.p_meanUpdateStepSize = c.step;
		generation.p_meanUpdateBatchSize = 1;
		Log::ScopedCapture log;
		EXPECT_EQ(generation.computeMeanShape(), 0);
		// The batch still registers its sample when the step is 0.
		const std::vector<std::string> info = texts(log, Log::Info);
		EXPECT_EQ(std::count(info.begin(), info.end(), "Computing registration for batch 1 of 1"), c.batches);
		// The text after << is evaluated only when the expectation fails. That is why front() may
		// stand here although the list is empty when the test passes.
		EXPECT_TRUE(texts(log, Log::Warning).empty()) << texts(log, Log::Warning).front();
		const std::vector<Eigen::Vector3d> after = worldVertices(mean->anatomicalStructure(0), "A");
		for (std::size_t k = 0; k < after.size(); ++k)
			ASSERT_LT((after[k] - before[k]).norm(), 1e-9) << c.batches << " batches, step " << c.step;
	}
}

TEST(GenerateLinearShapeModel, AMeanUpdateWithoutAUsableSampleFails)
{
	Filesystem::TemporaryDirectory folder;
	// The samples are written while the mean still has both structures, and "T" is taken from the
	// mean only afterwards. The files are thus complete, and it is the mean that offers too few
	// structures to match.
	auto mean = twoStructureMean();
	writeSamples(*mean, folder.path(), 2);
	// A mean of one structure: no sample holds the two a batch needs, so every batch is empty.
	mean->takeAnatomicalStructure(&mean->anatomicalStructure(1));
	const std::vector<Eigen::Vector3d> before = worldVertices(mean->anatomicalStructure(0), "A");
	GenerateLinearShapeModel generation(mean.get());
	generation.p_inputDirectory = folder.path().string();
	generation.p_meanUpdateNumBatches = 2;
	generation.p_meanUpdateStepSize = 0.5;
	Log::ScopedCapture log;
	EXPECT_EQ(generation.computeMeanShape(), Algorithm::Failed);
	// Batches are numbered from 1 in the messages. The single error shows that the update stops at
	// the first empty batch and does not go on to the second.
	EXPECT_EQ(texts(log, Log::Error), (std::vector<std::string>{"Failed to update the mean shape: batch 1 has no sample, as no file "
																"holds two structures of the mean shape"}));
	EXPECT_EQ(worldVertices(mean->anatomicalStructure(0), "A"), before);
}

TEST(GenerateLinearShapeModel, AMeanUpdateCancelledHalfWayLeavesTheMeanShapeAsItWas)
{
	// A cancel in the second batch failed the update but left the mean moved by the first.
	Filesystem::TemporaryDirectory folder;
	auto mean = twoStructureMean();
	writeSamples(*mean, folder.path(), 2);
	const std::vector<Eigen::Vector3d> before = worldVertices(mean->anatomicalStructure(0), "A");
	GenerateLinearShapeModel generation(mean.get());
	generation.p_inputDirectory = folder.path().string();
	generation.p_meanUpdateBatchSize = 1;
	generation.p_meanUpdateNumBatches = 3;
	generation.p_meanUpdateStepSize = 0.5;
	// Step 1 of this task is the second batch, because steps count from 0 while the messages count
	// from 1. By then the first batch has moved the mean by half of its way, so there is something
	// to undo.
	TestProgress progress(1, "Computing mean shape");
	generation.setProgress(&progress);
	Log::ScopedCapture log;
	EXPECT_EQ(generation.computeMeanShape(), Algorithm::Failed);
	EXPECT_TRUE(progress.canceled());
	const std::vector<std::string> info = texts(log, Log::Info);
	EXPECT_EQ(std::count(info.begin(), info.end(), "Computing registration for batch 2 of 3"), 1);
	// A cancel returns Failed without logging an error, unlike a sample or setting that cannot be
	// used.
	EXPECT_TRUE(texts(log, Log::Error).empty());
	const std::vector<Eigen::Vector3d> after = worldVertices(mean->anatomicalStructure(0), "A");
	// The sizes must agree before the loop, which indexes both lists by the length of the first.
	ASSERT_EQ(after.size(), before.size());
	for (std::size_t k = 0; k < after.size(); ++k)
		ASSERT_LT((after[k] - before[k]).norm(), 1e-9) << k;
}

TEST(GenerateLinearShapeModel, BatchesFollowTheSizeLimitAndAreDrawnAlikeEveryTime)
{
	Filesystem::TemporaryDirectory folder;
	auto mean = std::make_unique<GenericASC>();
	mean->addAnatomicalStructure(modelStructure("A", 0));
	mean->addAnatomicalStructure(modelStructure("B", 0, Eigen::Vector3d(40, 0, 0)));
	registerFileBlocks();
	// Four usable samples and one that holds only one structure of the mean shape.
	for (int s = 0; s < 5; ++s)
	{
		auto sample = LinearShapeModel::cloneCollection(*mean);
		sample->setName("s" + std::to_string(s));
		if (s == 2)
			sample->takeAnatomicalStructure(&sample->anatomicalStructure(1));
		ASSERT_TRUE(KestrionFile((folder.path() / ("s" + std::to_string(s) + ".kvx")).string()).save(DataList{sample.get()}));
	}
	// The files in the order a generator seeded with 42 shuffles them, "s2" left out.
	std::vector<std::string> shuffled = {"s0", "s1", "s2", "s3", "s4"};
	// Repeats the shuffle of the batch drawing step by step: for each position k from 1 on, one
	// number is drawn and reduced to 0..k, and the two names are swapped unless they are the same.
	// A change to the order or number of draws in the algorithm must be made here as well.
	Random::Generator generator(42);
	for (std::size_t k = 1; k < shuffled.size(); ++k)
		if (const std::size_t j = generator.next() % (k + 1); j != k)
			std::swap(shuffled[k], shuffled[j]);
	// The name goes out after the shuffle, since the algorithm shuffles all the files and notices
	// the unusable one only on loading it. Erasing it earlier would leave four names to shuffle
	// and give another order.
	shuffled.erase(std::find(shuffled.begin(), shuffled.end(), "s2"));

	BatchDrawing generation(mean.get());
	generation.p_inputDirectory = folder.path().string();
	// 0 still gives one sample, and a negative size sets no limit.
	const struct
	{
		int limit;
		std::size_t samples;
	} limits[] = {{1, 1}, {2, 2}, {5, 4}, {0, 1}, {-1, 4}};
	for (const auto& [limit, samples] : limits)
	{
		SCOPED_TRACE(limit);
		generation.p_meanUpdateBatchSize = limit;
		// A batch is the beginning of the shuffled usable names: a limit of 2 gives the first two,
		// and a limit of 5 gives all four, as the skipped file does not count towards it.
		const std::vector<std::string> expected(shuffled.begin(), shuffled.begin() + static_cast<std::ptrdiff_t>(samples));
		Log::ScopedCapture log;
		EXPECT_EQ(generation.drawBatch(), expected);
		// Drawn again, the batch is the same: no draw depends on the ones before it.
		EXPECT_EQ(generation.drawBatch(), expected);
	}

	Log::ScopedCapture log;
	// The limit is still −1 from the last case, so this draw goes through all five files and meets
	// "s2" wherever the shuffle put it. With a small limit the batch could be full before that,
	// and no warning would appear.
	generation.drawBatch();
	expectMessages(log, Log::Warning, "AnatomyPlugin.GenerateLinearShapeModel", {{Log::Warning, "", "Skipping file: " + (folder.path() / "s2.kvx").string() +
																" because it does not contain anatomical structures of interest"}});
}

/// A one-mode model of the samples in `folder`, generated as a run before the one a test watches.
void generateOneMode(GenerateLinearShapeModel& generation, const Filesystem::Path& folder)
{
	// The folder and the mode count stay set on the algorithm after the call. Tests that run it
	// again rely on this and change only the settings they are about.
	generation.p_inputDirectory = folder.string();
	generation.p_numPCAValues = 1;
	generation.compute();
}

/// The displacements of mesh "A" in the first mode of the generated model.
std::vector<Eigen::Vector3d> firstModeOfA(const GenerateLinearShapeModel& generation)
{
	// Valid only after a successful run, since at() throws when there is no such entry. The result
	// is a copy, so later runs cannot change it and it can serve as the state to compare with.
	return *generation.output()->anatomicalStructure(0).deformations().at("pca_0").value().meshDeformations().at("A").nonlinearPart();
}

Eigen::Vector3d centroid(const std::vector<Eigen::Vector3d>& points)
{
	// An empty list would give 0 / 0, which is NaN in each coordinate, so callers pass at least
	// one point.
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	for (const Eigen::Vector3d& p : points)
		sum += p;
	return sum / static_cast<double>(points.size());
}

TEST(GenerateLinearShapeModel, ASampleItCannotUseOrACancelFailsTheRunAndChangesNothing)
{
	Filesystem::TemporaryDirectory folder;
	// Two structures, so that a mean update moves the mean.
	const auto mean = twoStructureMean();
	writeSamples(*mean, folder.path(), 3);
	GenerateLinearShapeModel generation(mean.get());
	generateOneMode(generation, folder.path());
	ASSERT_EQ(generation.status(), Algorithm::Success);
	const std::vector<Eigen::Vector3d> modeBefore = firstModeOfA(generation);
	const std::vector<Eigen::Vector3d> meanBefore = worldVertices(mean->anatomicalStructure(0), "A");

	// A sample with the structure but none of its meshes: the registration has nothing to match.
	auto bare = std::make_unique<GenericASC>();
	bare->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("S"));
	Filesystem::TemporaryDirectory unregistrable;
	writeSamples(*mean, unregistrable.path(), 2);
	ASSERT_TRUE(KestrionFile((unregistrable.path() / "sample_2.kvx").string()).save(DataList{bare.get()}));
	Filesystem::TemporaryDirectory unreadable;
	writeSamples(*mean, unreadable.path(), 2);
	std::ofstream((unreadable.path() / "sample_2.kvx").string()) << "no data file";
	struct Case
	{
		const char* name;
		// Each case differs from a good run in one thing only: the folder to read, or the task and
		// step at which the progress cancels. A cancelAt of −1 stands for no cancel.
		std::string folder;
		bool updateMean;
		int cancelAt;
		std::string cancelTask;
	};
	// In the two bad folders the faulty file is "sample_2.kvx", which sorts last, so two good
	// samples come before it in the final registrations. The cases with updateMean and a cancel in
	// "Computing registrations" reach that point after the mean has moved, so the run has to put
	// it back.
	const Case cases[] = {
		{"unreadable sample", unreadable.path().string(), false, -1, ""},
		{"unregistrable sample", unregistrable.path().string(), false, -1, ""},
		{"cancel among the samples", folder.path().string(), false, 1, "Computing registrations"},
		{"cancel after the mean update", folder.path().string(), true, 1, "Computing registrations"},
		// A cancel inside a registration is a cancel, not a sample that cannot be registered.
		{"cancel within a sample's registration", folder.path().string(), false, 0, "Running registrations..."},
		{"cancel within a registration of the mean update", folder.path().string(), true, 0, "Running registrations..."},
		{"unreadable sample in the mean update", unreadable.path().string(), true, -1, ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		generation.p_inputDirectory = c.folder;
		generation.p_updateMeanShape = c.updateMean;
		generation.p_meanUpdateNumBatches = 1;
		generation.p_meanUpdateStepSize = 0.5;
		TestProgress progress(c.cancelAt, c.cancelTask);
		generation.setProgress(&progress);
		Log::ScopedCapture log;
		generation.compute();
		// The algorithm outlives the progress object, which ends with this pass of the loop.
		// Detaching it here keeps the algorithm from holding a pointer to a destroyed object.
		generation.setProgress(nullptr);
		EXPECT_EQ(generation.status(), Algorithm::Failed);
		EXPECT_EQ(c.cancelAt >= 0, progress.canceled());
		// Separates the two ways to fail: a cancelled run must log no error, and a run stopped by
		// a bad sample must log at least one.
		EXPECT_EQ(c.cancelAt >= 0, log.texts(Log::Error).empty()) << ::testing::PrintToString(log.texts(Log::Warning));
		EXPECT_FALSE(anyStartsWith(log.texts(Log::Warning), "Skipping file")) << "every sample takes part";
		EXPECT_EQ(worldVertices(mean->anatomicalStructure(0), "A"), meanBefore) << "the mean shape is as it was";
		ASSERT_NE(generation.output(), nullptr);
		EXPECT_EQ(firstModeOfA(generation), modeBefore) << "the model is as it was";
	}
}

TEST(GenerateLinearShapeModel, MeanUpdateMovesByTheStepTowardsTheSameBatchEveryTime)
{
	// Three samples, each the mean with both spheres grown about their centres by a factor of
	// its own, so that each sample moves the structures of the mean by other amounts. A batch of
	// one is the same file every time, so after b batches of step s a structure has come
	// 1 − (1 − s)^b of the way that one batch of step 1 takes it.
	Filesystem::TemporaryDirectory folder;
	registerFileBlocks();
	const std::vector<double> factors = {1.1, 1.2, 1.3};
	for (std::size_t i = 0; i < factors.size(); ++i)
	{
		auto sample = twoStructureMean();
		for (AnatomicalStructure* structure : sample->anatomicalStructures())
		{
			Mesh& mesh = *structure->meshes().at("A").value();
			std::vector<Eigen::Vector3d> vertices = mesh.vertices();
			const Eigen::Vector3d center = mesh.boundsLocal().center();
			// Scales about the centre: with factor 1.2 a vertex at distance 10 ends at distance
			// 12. The centre was read from the mesh before its geometry is replaced, so it stays
			// fixed through the loop.
			for (Eigen::Vector3d& v : vertices)
				v = center + factors[i] * (v - center);
			mesh.setGeometry(std::move(vertices), mesh.faces());
		}
		ASSERT_TRUE(KestrionFile((folder.path() / ("s" + std::to_string(i) + ".kvx")).string()).save(DataList{sample.get()}));
	}
	// Returns how far the centroid of "A" moves in one update. Every call starts from a fresh mean
	// and the same files, so the movements can be compared; on a shared mean they would add up.
	const auto update = [&](double step, int batches) {
		const auto mean = twoStructureMean();
		const Eigen::Vector3d before = centroid(worldVertices(mean->anatomicalStructure(0), "A"));
		GenerateLinearShapeModel generation(mean.get());
		generation.p_inputDirectory = folder.path().string();
		generation.p_meanUpdateBatchSize = 1;
		generation.p_meanUpdateNumBatches = batches;
		generation.p_meanUpdateStepSize = step;
		Log::ScopedCapture log;
		EXPECT_EQ(generation.computeMeanShape(), 0);
		return Eigen::Vector3d(centroid(worldVertices(mean->anatomicalStructure(0), "A")) - before);
	};
	const Eigen::Vector3d full = update(1.0, 1);
	// Guards the comparison below, whose tolerance is a share of this length. If the full step
	// hardly moved the mean, the cases would pass or fail by rounding alone.
	ASSERT_GT(full.norm(), 1.0);
	struct Case
	{
		double step;
		int batches;
	};
	for (const Case c : {Case{0.25, 1}, Case{0.25, 2}, Case{1.0, 2}, Case{0.0, 1}})
	{
		SCOPED_TRACE(::testing::Message() << "step " << c.step << ", " << c.batches << " batches");
		// The four cases expect 0.25, 0.4375, 1 and 0 of the full movement; two batches of step
		// 0.25, for example, leave 0.75 · 0.75 = 0.5625 of the way. The tolerance is 5 % of the
		// full movement in each case, so for step 0 it limits the drift.
		const Eigen::Vector3d expected = full * (1.0 - std::pow(1.0 - c.step, c.batches));
		EXPECT_LT((update(c.step, c.batches) - expected).norm(), 0.05 * full.norm());
	}
}

TEST(GenerateLinearShapeModel, MessagesCarryTheirCategoriesAndLevels)
{
	Filesystem::TemporaryDirectory empty;
	Filesystem::TemporaryDirectory three;
	for (const char* name : {"a.kvx", "b.kvx", "c.kvx"})
		std::ofstream((three.path() / name).string()) << "x";
	const std::string own = "AnatomyPlugin.GenerateLinearShapeModel";
	const std::string missing = (empty.path() / "missing").string();
	struct Case
	{
		const char* name;
		// Changes only the settings the case is about. Each case gets a new algorithm, so the rest
		// keep their defaults and nothing carries over.
		std::function<void(GenerateLinearShapeModel&)> set;
		std::vector<Message> expected;
	};
	// The shortage warning appears where numInputs keeps its default, which is more than the three
	// files, and is absent where it is set to 3. The cases that should get past the count check
	// set one mode, since 3 files are more than 1. The unreadable samples give one error for
	// "a.kvx", the first by name, and the run ends there.
	const Case cases[] = {
		{"missing folder", [&](GenerateLinearShapeModel& g) { g.p_inputDirectory = missing; },
			{{Log::Error, "", "Input directory does not exist: '" + missing + "'"}}},
		{"empty folder", [&](GenerateLinearShapeModel& g) { g.p_inputDirectory = empty.path().string(); },
			{{Log::Error, "", "No files found in input directory: '" + empty.path().string() + "'"}}},
		{"too few files", [&](GenerateLinearShapeModel& g) { g.p_inputDirectory = three.path().string(); },
			{{Log::Warning, "", "Not enough files in input directory"},
				{Log::Error, "", "Number of files (3) must be greater than number of PCA values"}}},
		{"step out of range",
			[&](GenerateLinearShapeModel& g) {
				g.p_inputDirectory = three.path().string();
				g.p_numPCAValues = 1;
				g.p_updateMeanShape = true;
				g.p_meanUpdateStepSize = 1.5;
			},
			{{Log::Warning, "", "Not enough files in input directory"}, {Log::Info, "", "Computing mean shape from input directory"},
				{Log::Error, "", "Mean update step size must be in [0,1]"}, {Log::Error, "", "Could not compute mean shape"}}},
		{"batch count out of range",
			[&](GenerateLinearShapeModel& g) {
				g.p_inputDirectory = three.path().string();
				g.p_numInputs = 3;
				g.p_numPCAValues = 1;
				g.p_updateMeanShape = true;
				g.p_meanUpdateNumBatches = -1;
			},
			{{Log::Info, "", "Computing mean shape from input directory"},
				{Log::Error, own, "Failed to update the mean shape: meanUpdateNumBatches (-1) must be at least 0"},
				{Log::Error, "", "Could not compute mean shape"}}},
		{"unreadable samples",
			[&](GenerateLinearShapeModel& g) {
				g.p_inputDirectory = three.path().string();
				g.p_numInputs = 3;
				g.p_numPCAValues = 1;
			},
			{{Log::Error, "", "Could not load file " + (three.path() / "a.kvx").string()}}},
	};
	GenericASC mean;
	mean.addAnatomicalStructure(modelStructure("A", 0));
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		GenerateLinearShapeModel generation(&mean);
		c.set(generation);
		Log::ScopedCapture log(Log::Info);
		generation.compute();
		EXPECT_EQ(generation.status(), Algorithm::Failed);
		expectMessages(log, Log::Info, own, c.expected);
	}
	Log::ScopedCapture log;
	GenerateLinearShapeModel without(nullptr);
	expectMessages(log, Log::Info, own, {{Log::Error, "", "No mean shape provided"}});
}

TEST(GenerateLinearShapeModel, NumericSettingsDeclareTheirRanges)
{
	GenericASC mean;
	GenerateLinearShapeModel generation(&mean);
	struct Case
	{
		const char* key;
		const char* refused;
		const char* accepted;
	};
	// Each entry pairs a value just outside the range, or NaN, with one on its border. The values
	// are read as text, the way stored settings arrive, and readFrom reports a refusal by
	// returning false.
	for (const Case c : {Case{"numInputs", "0", "1"}, Case{"numPCAValues", "0", "1"}, Case{"meanUpdateNumBatches", "-1", "0"}, Case{"meanUpdateStepSize", "1.5", "1"},
			 Case{"meanUpdateStepSize", "nan", "0"}})
	{
		SCOPED_TRACE(c.key);
		Properties settings;
		settings.setParamText(c.key, c.refused);
		EXPECT_FALSE(generation.parameter(c.key)->readFrom(settings, c.key)) << c.refused;
		settings.setParamText(c.key, c.accepted);
		EXPECT_TRUE(generation.parameter(c.key)->readFrom(settings, c.key)) << c.accepted;
	}
	// Every "meanUpdateBatchSize" has a meaning: 0 one sample per batch, a negative one no limit.
	for (const char* size : {"0", "-1", "7"})
	{
		Properties settings;
		settings.setParamText("meanUpdateBatchSize", size);
		EXPECT_TRUE(generation.parameter("meanUpdateBatchSize")->readFrom(settings, "meanUpdateBatchSize")) << size;
	}
	EXPECT_TRUE(generation.parametersOutOfRange().empty());
	// Assigning to the field directly stores the value without the range check that readFrom
	// makes, and parametersOutOfRange() then names it. The other tests use this to bring bad
	// settings into a run, so compute() has to check them itself.
	generation.p_meanUpdateNumBatches = -1;
	EXPECT_EQ(generation.parametersOutOfRange(), std::vector<std::string>{"meanUpdateNumBatches = -1 (at least 0)"});
}

TEST(GenerateLinearShapeModel, SeveralMeshesShareTheModeEntriesAndARerunLeavesNothingStale)
{
	Filesystem::TemporaryDirectory folder;
	const auto mean = twoMeshMean();
	writeSamples(*mean, folder.path(), 3);
	GenerateLinearShapeModel generation(mean.get());
	generation.p_inputDirectory = folder.path().string();
	generation.p_numPCAValues = 2;
	generation.compute();
	ASSERT_EQ(generation.status(), Algorithm::Success);
	// This reference is used again after the second run. That holds because a rerun writes into
	// the existing output as long as nobody deletes it.
	AnatomicalStructure& model = generation.output()->anatomicalStructure(0);
	ASSERT_EQ(LinearShapeModel::modeCount(model), 2);
	// Starts at infinity so that the first mode passes the comparison; after that no singular
	// value may exceed the one before it.
	double previous = HUGE_VAL;
	for (int j = 0; j < 2; ++j)
	{
		const auto& entry = model.deformations().at(LinearShapeModel::modeKey(j));
		ASSERT_EQ(entry.value().meshDeformations().size(), 2u) << j;
		for (const std::string mesh : {"A", "B"})
		{
			double sigma = 0;
			ASSERT_TRUE(entry.attributes().param(LinearShapeModel::meshSingularValueKey(mesh), sigma));
			// A stored mode is scaled by its singular value, so the root of the summed squares of
			// its displacements over all the vertices of a mesh gives that value back. The
			// tolerance grows with sigma: for a sigma of 99 it is 1e-7.
			double squares = 0;
			for (const Eigen::Vector3d& d : *entry.value().meshDeformations().at(mesh).nonlinearPart())
				squares += d.squaredNorm();
			EXPECT_NEAR(std::sqrt(squares), sigma, 1e-9 * (1 + sigma)) << mesh << " mode " << j;
		}
		// Each mesh has a singular value under its own key, while the plain key is shared by all
		// of them and holds the value of the mesh written last, here "B".
		double last = 0, ofB = 0;
		entry.attributes().param(LinearShapeModel::singularValueKey, last);
		entry.attributes().param(LinearShapeModel::meshSingularValueKey("B"), ofB);
		EXPECT_EQ(last, ofB);
		EXPECT_LE(ofB, previous);
		previous = ofB;
	}

	// A cached maximum and a mode beyond the next run's count are left over from this run.
	model.deformations()["pca_0"].attributes().setParam(LinearShapeModel::maxDisplacementKey("A"), 7.0);
	model.deformations()["pca_0"].attributes().setParam("note", std::string("kept"));
	generation.p_numPCAValues = 1;
	generation.compute();
	ASSERT_EQ(generation.status(), Algorithm::Success);
	// The rerun drops the second mode and the cached maximum, which belonged to the old
	// displacements, but keeps the "note" attribute that it did not write.
	EXPECT_EQ(LinearShapeModel::modeCount(model), 1);
	EXPECT_FALSE(model.deformations().contains("pca_1"));
	EXPECT_FALSE(model.deformations().at("pca_0").attributes().hasParam(LinearShapeModel::maxDisplacementKey("A")));
	EXPECT_TRUE(model.deformations().at("pca_0").attributes().hasParam("note"));
}
TEST(GenerateLinearShapeModel, DirectionsTheSamplesDoNotVaryInGiveNoModes)
{
	const auto mean = twoMeshMean();
	Filesystem::TemporaryDirectory varying, partly, same;
	writeSamples(*mean, varying.path(), 3);
	// Two samples alike and a third: the samples vary in one direction only. Three alike: in none.
	const auto copy = [&](const char* sample, const Filesystem::Path& to) {
		std::filesystem::copy_file((varying.path() / sample).string(), to.string());
	};
	// After centring, n samples can vary in at most n − 1 directions, so three different ones
	// allow two modes, and two alike plus another allow one. Three alike give none even though
	// they differ from the mean shape: what counts is the difference among the samples.
	copy("sample_0.kvx", partly.path() / "a.kvx");
	copy("sample_0.kvx", partly.path() / "b.kvx");
	copy("sample_1.kvx", partly.path() / "c.kvx");
	for (const char* name : {"a.kvx", "b.kvx", "c.kvx"})
		copy("sample_0.kvx", same.path() / name);

	GenerateLinearShapeModel generation(mean.get());
	generation.p_numPCAValues = 2;
	generation.p_inputDirectory = partly.path().string();
	{
		Log::ScopedCapture log;
		generation.compute();
		ASSERT_EQ(generation.status(), Algorithm::Success);
		// The modes in these messages are numbered from 0: two were asked for, mode 0 is kept, and
		// "1 to 1" is the second one. Each mesh gets its own warning, and the run still succeeds.
		EXPECT_EQ(log.texts(Log::Warning), (std::vector<std::string>{"Not enough files in input directory",
											   "Skipping PCA values 1 to 1 of S A: the samples vary in only 1 directions",
											   "Skipping PCA values 1 to 1 of S B: the samples vary in only 1 directions"}));
		EXPECT_EQ(LinearShapeModel::modeCount(generation.output()->anatomicalStructure(0)), 1);
	}

	generation.p_inputDirectory = varying.path().string();
	generation.compute();
	ASSERT_EQ(generation.status(), Algorithm::Success);
	AnatomicalStructure& model = generation.output()->anatomicalStructure(0);
	ASSERT_EQ(LinearShapeModel::modeCount(model), 2);
	// A copy, not a reference, so that it can show whether the failed run below has touched the
	// second mode.
	const std::vector<Eigen::Vector3d> mode1 = *model.deformations().at("pca_1").value().meshDeformations().at("A").nonlinearPart();

	// Samples alike: no mode at all, and the model of the run before stays as it was.
	generation.p_inputDirectory = same.path().string();
	Log::ScopedCapture log;
	generation.compute();
	EXPECT_EQ(generation.status(), Algorithm::Failed);
	EXPECT_EQ(log.texts(Log::Error), std::vector<std::string>{"Failed to generate the shape model: no mesh varies across the samples"});
	EXPECT_TRUE(anyStartsWith(log.texts(Log::Warning), "Skipping mesh A of S: its samples do not vary"));
	ASSERT_EQ(LinearShapeModel::modeCount(model), 2);
	EXPECT_EQ(*model.deformations().at("pca_1").value().meshDeformations().at("A").nonlinearPart(), mode1);
}

TEST(GenerateLinearShapeModel, ASampleShapedLikeTheMeanCountsAsNoDisplacement)
{
	// Three varied samples, one exactly the mean shape, one the mean shape without T: the
	// registration finds nothing to displace in the alike ones, which still are samples of S and
	// T. The one without T is no sample of T.
	const auto mean = twoStructureMean();
	Filesystem::TemporaryDirectory folder;
	writeSamples(*mean, folder.path(), 3);
	ASSERT_TRUE(KestrionFile((folder.path() / "sample_3.kvx").string()).save(DataList{mean.get()}));
	auto withoutT = LinearShapeModel::cloneCollection(*mean);
	withoutT->takeAnatomicalStructure(&withoutT->anatomicalStructure(1));
	ASSERT_TRUE(KestrionFile((folder.path() / "sample_4.kvx").string()).save(DataList{withoutT.get()}));

	GenerateLinearShapeModel generation(mean.get());
	generation.p_inputDirectory = folder.path().string();
	generation.p_numPCAValues = 2;
	Log::ScopedCapture log;
	generation.compute();
	ASSERT_EQ(generation.status(), Algorithm::Success);
	const std::vector<std::string> info = log.texts(Log::Info);
	// The columns are the samples. S has five because the one equal to the mean takes part with
	// zero displacement and is not dropped; T has four because "sample_4.kvx" has no such
	// structure. The 162 rows are the vertices of the mesh.
	EXPECT_EQ(std::count(info.begin(), info.end(), "Computing PCA of S A with 162 rows and 5 cols"), 1) << ::testing::PrintToString(info);
	EXPECT_EQ(std::count(info.begin(), info.end(), "Computing PCA of T A with 162 rows and 4 cols"), 1) << ::testing::PrintToString(info);
}

TEST(GenerateLinearShapeModel, ModesAreNotWrittenOntoAMeshOfAnotherVertexCount)
{
	// The mean shape's mesh "A" is remeshed after the output was made from it: its modes would not
	// fit the output's "A", which keeps the old vertices.
	Filesystem::TemporaryDirectory first, second;
	auto mean = twoMeshMean();
	writeSamples(*mean, first.path(), 3);
	GenerateLinearShapeModel generation(mean.get());
	generation.p_numPCAValues = 1;
	generation.p_inputDirectory = first.path().string();
	generation.compute();
	ASSERT_EQ(generation.status(), Algorithm::Success);
	// The order matters: the output was made from the mean in the constructor and keeps 162
	// vertices, while the mean now has 642. The new samples are written after the change, so they
	// match the mean and only the output is out of step.
	mean->anatomicalStructure(0).meshes().set("A", RegistrationShapes::icosphere(12.0, 3));
	writeSamples(*mean, second.path(), 3);
	generation.p_inputDirectory = second.path().string();
	Log::ScopedCapture log;
	generation.compute();
	EXPECT_EQ(generation.status(), Algorithm::Success);
	EXPECT_TRUE(anyStartsWith(log.texts(Log::Warning), "Skipping modes of S A: the output's mesh has 162 vertices, the mean shape's 642"));
	const AnatomicalStructure& model = generation.output()->anatomicalStructure(0);
	ASSERT_EQ(LinearShapeModel::modeCount(model), 1);
	const auto& parts = model.deformations().at("pca_0").value().meshDeformations();
	// The first run had written a part for "A" into this mode. It has to be gone now and not
	// merely left unwritten, or the entry would mix modes of two runs.
	EXPECT_EQ(parts.count("A"), 0u);
	ASSERT_EQ(parts.count("B"), 1u);
	EXPECT_EQ(parts.at("B").nonlinearPart()->size(), model.meshes().at("B").value()->vertices().size());
}

TEST(GenerateLinearShapeModel, AStructureTheOutputLacksGetsNoModesAndAWarning)
{
	// The mean gains a structure after the output was made from it; the samples have it too.
	Filesystem::TemporaryDirectory folder;
	auto mean = twoMeshMean();
	// The algorithm is created before "T" joins the mean, so its output has "S" only. The samples
	// are written afterwards and contain both structures.
	GenerateLinearShapeModel generation(mean.get());
	auto later = std::make_unique<GenericAnatomicalStructure>("T");
	later->meshes().set("C", RegistrationShapes::icosphere(9.0, 2, Eigen::Vector3d(0, 40, 0)));
	mean->addAnatomicalStructure(std::move(later));
	writeSamples(*mean, folder.path(), 3);
	generation.p_inputDirectory = folder.path().string();
	generation.p_numPCAValues = 1;
	Log::ScopedCapture log;
	generation.compute();
	EXPECT_EQ(log.texts(Log::Warning),
		(std::vector<std::string>{"Not enough files in input directory", "Skipping modes of T: no such structure in the output"}));
	EXPECT_EQ(generation.status(), Algorithm::Success);
	EXPECT_EQ(LinearShapeModel::modeCount(*generation.output()->anatomicalStructureByIdentifier("S")), 1);
	EXPECT_EQ(generation.output()->anatomicalStructureByIdentifier("T"), nullptr);
}
}
}

// The host may delete the mean shape while it keeps the algorithm; either may go first.
TEST(GenerateLinearShapeModel, FailsOnAMeanShapeDeletedBeforeTheRun)
{
	auto mean = std::make_unique<GenericASC>();
	GenerateLinearShapeModel generation(mean.get());
	generation.p_numInputs.setValue(3);
	generation.p_numPCAValues.setValue(1);
	mean.reset();
	EXPECT_TRUE(generation.outputPrototypes().empty());
	EXPECT_EQ(generation.getMeanShape(), nullptr);
	Log::ScopedCapture capture;
	EXPECT_EQ(generation.computeMeanShape(), Algorithm::Failed);
	// A mean that was given and then deleted ends in Failed, whereas one that was never given ends
	// in MissingInput. No input folder is set here, yet the only error this call adds is the one
	// about the deleted mean.
	generation.compute();
	EXPECT_EQ(generation.status(), Algorithm::Failed);
	EXPECT_EQ(capture.texts(Log::Error), (std::vector<std::string>{"Failed to update the mean shape: the mean shape was deleted",
											 "Failed to generate the shape model: the mean shape was deleted"}));
	// The model made before stays the algorithm's to hand out.
	ASSERT_NE(generation.output(), nullptr);
	EXPECT_EQ(generation.takeOutput().size(), 1u);

	// The opposite order: the algorithm goes first and the mean after it. The mean's deletion must
	// then not reach back to an algorithm that no longer exists.
	auto other = std::make_unique<GenericASC>();
	auto early = std::make_unique<GenerateLinearShapeModel>(other.get());
	early.reset();
	other.reset();
}

namespace
{
/// Deletes something when a task reaches a step, as a host whose progress display lets the user
/// act would.
class DeletingProgress : public TestProgress
{
public:
	DeletingProgress(std::string task, int step, std::function<void()> deletion)
		: m_task(std::move(task))
		, m_step(step)
		, m_deletion(std::move(deletion))
	{
	}

protected:
	void taskChanged(const Task& task) override
	{
		// The base class handles the change first, while all objects still exist; the deletion
		// comes last, and no member is used after it.
		TestProgress::taskChanged(task);
		// The function is moved out and the member emptied before the call. A task can report the
		// same step more than once, and the deletion may itself cause progress, yet it runs a
		// single time.
		if (task.description() == m_task && task.currentStep() == m_step && m_deletion)
			std::exchange(m_deletion, nullptr)();
	}

private:
	const std::string m_task;
	const int m_step;
	std::function<void()> m_deletion;
};
}

namespace
{
/// Where a run meets the deletion of its mean shape: the progress task and step it is deleted at.
struct MeanDeletion
{
	const char* name;
	bool updateMean;
	int batches;
	std::string task;
};
// Both tests that use this table delete at step 1. The last case needs two batches so that one is
// still to come at that step; the other two delete during the registrations of the samples.
const MeanDeletion meanDeletions[] = {
	{"among the samples", false, 1, "Computing registrations"},
	{"among the samples after the mean update", true, 1, "Computing registrations"},
	{"among the batches of the mean update", true, 2, "Computing mean shape"},
};
}

TEST(GenerateLinearShapeModel, AMeanShapeDeletedDuringTheRunFailsItAndLeavesTheModel)
{
	Filesystem::TemporaryDirectory folder;
	// The samples come from a temporary mean, so the folder stays usable for all the cases while
	// each case deletes a mean of its own.
	writeSamples(*twoStructureMean(), folder.path(), 3);
	for (const MeanDeletion& c : meanDeletions)
	{
		SCOPED_TRACE(c.name);
		auto mean = twoStructureMean();
		GenerateLinearShapeModel generation(mean.get());
		generateOneMode(generation, folder.path());
		ASSERT_EQ(generation.status(), Algorithm::Success);
		const std::vector<Eigen::Vector3d> modeBefore = firstModeOfA(generation);

		generation.p_updateMeanShape = c.updateMean;
		generation.p_meanUpdateNumBatches = c.batches;
		DeletingProgress progress(c.task, 1, [&] { mean.reset(); });
		generation.setProgress(&progress);
		Log::ScopedCapture log;
		generation.compute();
		EXPECT_EQ(mean, nullptr);
		EXPECT_EQ(generation.status(), Algorithm::Failed);
		const std::vector<std::string> errors = log.texts(Log::Error);
		ASSERT_FALSE(errors.empty());
		// Only the last error is compared, because a mean update that meets the deletion may
		// report it first and the run then adds its own message.
		EXPECT_EQ(errors.back(), "Failed to generate the shape model: the mean shape was deleted");
		ASSERT_NE(generation.output(), nullptr);
		EXPECT_EQ(firstModeOfA(generation), modeBefore);
	}
}

TEST(GenerateLinearShapeModel, AModelItsTakerDeletesDuringTheRunIsMadeAfresh)
{
	Filesystem::TemporaryDirectory folder;
	const auto mean = twoStructureMean();
	writeSamples(*mean, folder.path(), 3);
	GenerateLinearShapeModel generation(mean.get());
	generation.p_inputDirectory = folder.path().string();
	generation.p_numPCAValues = 1;
	// Taking the output passes its ownership to the test, but the algorithm still treats that
	// object as its output and writes to it. Deleting it during the run therefore removes the
	// target of the modes, and a new model has to be made.
	std::unique_ptr<Data> taken = std::move(generation.takeOutput().extractAll().at(0));
	DeletingProgress progress("Computing registrations", 1, [&] { taken.reset(); });
	generation.setProgress(&progress);
	generation.compute();
	EXPECT_EQ(taken, nullptr);
	EXPECT_EQ(generation.status(), Algorithm::Success);
	ASSERT_NE(generation.output(), nullptr);
	EXPECT_EQ(LinearShapeModel::modeCount(generation.output()->anatomicalStructure(0)), 1);
	// The replacement belongs to the algorithm again, so it can be taken like the first one.
	EXPECT_EQ(generation.takeOutput().size(), 1u);
}

TEST(GenerateLinearShapeModel, AReceiverOfTheTakenModelThatDeletesItOrTakesAStructureOut)
{
	// A receiver of the taken model's mode entries acts on the first entry written: it deletes the
	// model, or takes the structure being written out of it.
	enum class Deletes
	{
		Model,
		Structure
	};
	Filesystem::TemporaryDirectory folder;
	const auto mean = twoStructureMean();
	writeSamples(*mean, folder.path(), 3);
	for (const Deletes deletes : {Deletes::Model, Deletes::Structure})
	{
		SCOPED_TRACE(deletes == Deletes::Model ? "model" : "structure");
		GenerateLinearShapeModel generation(mean.get());
		generation.p_inputDirectory = folder.path().string();
		generation.p_numPCAValues = 1;
		std::unique_ptr<Data> taken = std::move(generation.takeOutput().extractAll().at(0));
		// A plain pointer to the taken model. In the case that deletes the model it dangles after
		// the run, so it is read only in the branch where the model still exists.
		auto* model = static_cast<AnatomicalStructureCollection*>(taken.get());
		std::unique_ptr<AnatomicalStructure> takenOut;
		SignalReceiver receiver;
		bool acted = false;
		const auto act = [&] {
			// The flag is set before anything is deleted, so further signals, including those the
			// deletion itself sets off, return at once. Without it the second case would go on to
			// take out the remaining structure too.
			if (std::exchange(acted, true))
				return;
			if (deletes == Deletes::Model)
				taken.reset();
			else
				takenOut = model->takeAnatomicalStructure(&model->anatomicalStructure(0));
		};
		for (AnatomicalStructure* structure : model->anatomicalStructures())
		{
			// Both signals are connected because a run may add a mode entry or change one that is
			// already there; whichever comes first triggers the action.
			structure->deformations().signalEntryAdded.connect(&receiver, [&](const std::string&, auto&) { act(); });
			structure->deformations().signalEntryChanged.connect(&receiver, [&](const std::string&, auto, auto&) { act(); });
		}
		generation.compute();
		receiver.disconnectFromAllSignals();
		EXPECT_TRUE(acted);
		EXPECT_EQ(generation.status(), Algorithm::Success);
		ASSERT_NE(generation.output(), nullptr);
		if (deletes == Deletes::Model)
		{
			// The run writes a fresh model in full, as a run after the deletion does.
			EXPECT_EQ(taken, nullptr);
			for (const AnatomicalStructure* structure : generation.output()->anatomicalStructures())
			{
				EXPECT_EQ(LinearShapeModel::modeCount(*structure), 1) << structure->identifier();
			}
			EXPECT_EQ(generation.takeOutput().size(), 1u);
		}
		else
		{
			// The structure left stays as the receiver took it; the one still in the model gets its mode.
			EXPECT_EQ(generation.output(), model);
			ASSERT_EQ(model->numAnatomicalStructures(), 1);
			EXPECT_EQ(LinearShapeModel::modeCount(model->anatomicalStructure(0)), 1);
		}
	}
}

TEST(GenerateLinearShapeModel, ARunWhoseHolderDeletesItWithTheMeanShapeEndsThere)
{
	// The host closes an algorithm whose input it deletes, also while the algorithm runs: the run
	// must not touch the algorithm afterwards.
	Filesystem::TemporaryDirectory folder;
	writeSamples(*twoStructureMean(), folder.path(), 3);
	for (const MeanDeletion& c : meanDeletions)
	{
		SCOPED_TRACE(c.name);
		auto mean = twoStructureMean();
		auto generation = std::make_unique<GenerateLinearShapeModel>(mean.get());
		generation->p_inputDirectory = folder.path().string();
		generation->p_numPCAValues = 1;
		generation->p_updateMeanShape = c.updateMean;
		generation->p_meanUpdateNumBatches = c.batches;
		SignalReceiver host;
		// Sets up the chain that is tested: the progress step deletes the mean, the mean announces
		// its deletion, and this handler deletes the algorithm. Control then returns into the
		// compute() of an object that no longer exists.
		mean->Data::signalDeleted.connect(&host, [&](const Data*) { generation.reset(); });
		DeletingProgress progress(c.task, 1, [&] { mean.reset(); });
		generation->setProgress(&progress);
		// From the deletion on, the run may use only its local state and has to return. A read or
		// write of a member would touch freed memory, which may show as a crash or only under a
		// memory checker, as the checks below look at the two pointers alone.
		generation.get()->compute();
		EXPECT_EQ(mean, nullptr);
		EXPECT_EQ(generation, nullptr);
	}
}

TEST(GenerateLinearShapeModel, AGenerationOrMeanUpdateAskedForDuringARunIsRefused)
{
	// A receiver of the progress (a host handling a click) asks for another generation or mean
	// update, then cancels: the run it interrupts puts its mean back as it was before it, over
	// a mean the nested call had moved and reported done, and the model the nested generation
	// wrote stayed, a model of a mean that no longer is.
	Filesystem::TemporaryDirectory folder;
	writeSamples(*twoStructureMean(), folder.path(), 3);
	const struct
	{
		const char* name;
		bool nestedGeneration;
	} cases[] = {{"a generation", true}, {"a mean update", false}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto mean = twoStructureMean();
		GenerateLinearShapeModel generation(mean.get());
		generateOneMode(generation, folder.path());
		ASSERT_EQ(generation.status(), Algorithm::Success);
		const std::vector<Eigen::Vector3d> modeBefore = firstModeOfA(generation);
		const std::vector<Eigen::Vector3d> meanBefore = worldVertices(mean->anatomicalStructure(0), "A");

		generation.p_updateMeanShape = true;
		generation.p_meanUpdateNumBatches = 1;
		generation.p_meanUpdateStepSize = 0.5;
		int nested = -1;
		// The function passed to the progress has to cancel that same progress, which is still
		// being constructed at that point. It goes through this pointer, which is set before the
		// run starts.
		DeletingProgress* receiver = nullptr;
		DeletingProgress progress("Computing registrations", 1, [&] {
			// Collects the messages of the nested call, which must log exactly one error, its
			// refusal. By this time the outer run has moved the mean by its one batch, so the
			// cancel that follows makes it restore the mean.
			Log::ScopedCapture log;
			if (c.nestedGeneration)
			{
				generation.compute();
				nested = generation.status();
			}
			else
				nested = generation.computeMeanShape();
			EXPECT_EQ(log.texts(Log::Error).size(), 1u) << ::testing::PrintToString(log.texts(Log::Info));
			receiver->cancel();
		});
		receiver = &progress;
		generation.setProgress(&progress);
		generation.compute();
		EXPECT_EQ(nested, Algorithm::Failed);
		EXPECT_EQ(generation.status(), Algorithm::Failed);
		EXPECT_EQ(worldVertices(mean->anatomicalStructure(0), "A"), meanBefore);
		EXPECT_EQ(firstModeOfA(generation), modeBefore);
		// Once the run is over, both run again.
		generation.setProgress(nullptr);
		// The refusal must last only as long as the outer run. If its mark stayed set after a
		// cancelled run, both calls below would fail.
		generation.p_updateMeanShape = false;
		EXPECT_EQ(generation.computeMeanShape(), 0);
		generation.compute();
		EXPECT_EQ(generation.status(), Algorithm::Success);
	}
}

namespace
{
/// A generation whose sample matrix (3 × 40962 vertices × 400 samples of doubles, 393 MB) does not
/// fit in the 128 MB left: exits 0 when it fails cleanly for want of memory, the mean shape as it was.
[[noreturn]] void generateWithLittleMemoryLeft()
{
	Filesystem::TemporaryDirectory folder;
	// Only listed before the matrix is made: their content is never read.
	for (int s = 0; s < 400; ++s)
		std::ofstream((folder.path() / fmt::format("s{:03}.kvx", s)).string()) << "not read";
	auto mean = std::make_unique<GenericASC>();
	mean->addAnatomicalStructure(std::make_unique<GenericAnatomicalStructure>("S"));
	// Six subdivisions give 10 · 4^6 + 2 = 40962 vertices. The matrix needs 3 · 40962 · 400 values
	// of 8 bytes, 393 million bytes, about three times what the cap leaves.
	mean->anatomicalStructure(0).meshes().set("A", RegistrationShapes::icosphere(12.0, 6));
	const std::vector<Eigen::Vector3d> before = worldVertices(mean->anatomicalStructure(0), "A");
	GenerateLinearShapeModel generation(mean.get());
	generation.p_inputDirectory = folder.path().string();
	generation.p_numInputs = 400;
	generation.p_numPCAValues = 1;
	// The cap comes after the files, the mean and the copy of its vertices have been made, so that
	// the large matrix is what fails to fit. It applies to the whole process, which is why this
	// function runs in a child process only.
	Testing::capAddressSpace(std::uint64_t(128) << 20);
	Log::ScopedCapture capture;
	generation.compute();
	// _exit ends the child at once with the result as its code, without running destructors or
	// exit handlers under the cap. The status, the unchanged mean and the single error must all be
	// right for a 0.
	_exit(generation.status() == Algorithm::Failed && worldVertices(mean->anatomicalStructure(0), "A") == before &&
				capture.texts(Log::Error) == std::vector<std::string>{"Failed to generate the shape model: out of memory"}
			? 0
			: 1);
}
}

TEST(GenerateLinearShapeModelDeathTest, SamplesTooManyForTheMemoryLeftFailInsteadOfThrowing)
{
	// Without a usable cap the allocation could not be made to fail in a controlled way, so the
	// test is skipped and not counted as passed.
	if (!Testing::memoryIsMeasurable)
		GTEST_SKIP() << "a sanitizer's own reservations do not fit a cap on the address space";
	// In this style the child starts the test program afresh and runs just this test, instead of
	// going on from a fork of a process that may have several threads. A suite name ending in
	// DeathTest makes GoogleTest run it before the others.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(generateWithLittleMemoryLeft(), ::testing::ExitedWithCode(0), "");
}
