/*
 * Checks linear shape model generation against bundled data whose true modes of variation are
 * known. One test compares the bundled files with what the sample generator makes now, so the
 * numbers the other test relies on are tied to the data on disk. The fixture runs the generation
 * once and shares its result, the mean and the logged warnings through static pointers. The second
 * test compares the resulting modes with a decomposition of the generating displacements, then
 * sends the model through an in-memory file and evaluates both copies.
 */
#include "anatomy/shapemodels/EvaluateLinearShapeModel.h"
#include "anatomy/shapemodels/GenerateLinearShapeModel.h"
#include "anatomy/shapemodels/PrincipalModes.h"
#include "data/generator/ShapeSamples.h"
#include "tests/support/LogCapture.h"
#include "host/lib/io/FileLoader.h"
#include "tests/anatomy/shapemodels/ShapeModelFixtures.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <Eigen/SVD>

#include <cmath>

namespace Kestrion
{
namespace
{
const std::string dataDir = BuildPaths::dataDir;

// Gives null when the file does not load, so callers assert on the result before using it.
std::unique_ptr<GenericASC> loadBundled(const std::string& name)
{
	ShapeModelFixtures::registerFileBlocks();
	std::optional<OwningDataList> loaded = IO::FileLoader(dataDir + "/shape/" + name).load();
	return loaded ? loaded->extractFirst<GenericASC>() : nullptr;
}

// The lookup result is dereferenced unchecked, so the identifier must exist in the collection.
std::vector<Eigen::Vector3d> organVertices(const AnatomicalStructureCollection& collection, const std::string& identifier)
{
	return ShapeModelFixtures::worldVertices(*collection.anatomicalStructureByIdentifier(identifier), identifier);
}

/// Generation on the bundled samples: it registers the mean shape onto every sample.
class KnownModes : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		mean = loadBundled("mean.kvx").release();
		ASSERT_NE(mean, nullptr);
		// The capture has to be alive before compute() runs. It ends with this function, so the
		// warnings are copied to the heap for the tests to read.
		Log::ScopedCapture log;
		generation = new GenerateLinearShapeModel(mean);
		generation->p_inputDirectory = dataDir + "/shape/samples";
		generation->p_numPCAValues = 3;
		generation->compute();
		warnings = new std::vector<std::string>(log.texts(Log::Warning));
	}
	static void TearDownTestSuite()
	{
		// The generation was constructed with the raw mean pointer, so it goes first.
		delete generation;
		delete mean;
		delete warnings;
	}
	static GenericASC* mean;
	static GenerateLinearShapeModel* generation;
	static std::vector<std::string>* warnings;
};
GenericASC* KnownModes::mean = nullptr;
GenerateLinearShapeModel* KnownModes::generation = nullptr;
std::vector<std::string>* KnownModes::warnings = nullptr;

TEST(BundledShapeData, FilesHoldWhatTheGeneratorMakes)
{
	const auto mean = loadBundled("mean.kvx");
	ASSERT_NE(mean, nullptr);
	const auto made = ShapeSamples::makeMean();
	const std::vector<ShapeSamples::Sample> samples = ShapeSamples::makeSamples(ShapeSamples::bundledCount, ShapeSamples::bundledSeed);
	for (const ShapeSamples::Organ& organ : ShapeSamples::organs())
	{
		const std::vector<Eigen::Vector3d> meanVertices = organVertices(*mean, organ.identifier);
		ASSERT_EQ(meanVertices.size(), 642u);
		// Compared exactly, without tolerance: a change to the generator, its seed or its count
		// also needs new bundled files.
		EXPECT_EQ(meanVertices, organVertices(*made, organ.identifier));
		for (int s = 0; s < ShapeSamples::bundledCount; ++s)
		{
			char name[32];
			// The index is padded to two digits, so s = 3 gives samples/sample_03.kvx.
			std::snprintf(name, sizeof name, "samples/sample_%02d.kvx", s);
			const auto sample = loadBundled(name);
			ASSERT_NE(sample, nullptr) << name;
			EXPECT_EQ(organVertices(*sample, organ.identifier), organVertices(*samples[static_cast<std::size_t>(s)].collection, organ.identifier));
		}
	}
}

TEST_F(KnownModes, LeadingModesSpanTheGeneratingOnesAndSurviveTheFile)
{
	ASSERT_EQ(generation->status(), Algorithm::Success);
	EXPECT_EQ(std::count(warnings->begin(), warnings->end(), "Not enough files in input directory"), 1);
	const std::vector<ShapeSamples::Sample> samples = ShapeSamples::makeSamples(ShapeSamples::bundledCount, ShapeSamples::bundledSeed);
	for (const ShapeSamples::Organ& organ : ShapeSamples::organs())
	{
		const double maxAngle = 5.0 * 3.14159265358979323846 / 180.0;
		// The displacements the samples were made with, centred, and their decomposition.
		const Eigen::MatrixXd basis = ShapeSamples::generatingModes(organ);
		// One column per sample and three rows per vertex, so 642 vertices give 1926 rows.
		Eigen::MatrixXd truth(basis.rows(), ShapeSamples::bundledCount);
		for (int s = 0; s < ShapeSamples::bundledCount; ++s)
			truth.col(s) = basis * samples[static_cast<std::size_t>(s)].coefficients.at(organ.identifier);
		LinearShapeModel::centreRows(truth);
		// Eigen sorts singular values in decreasing order, which lets index j pair with mode j
		// below.
		const Eigen::JacobiSVD<Eigen::MatrixXd> expected(truth, Eigen::ComputeThinU);

		const AnatomicalStructure* model = generation->output()->anatomicalStructureByIdentifier(organ.identifier);
		ASSERT_NE(model, nullptr);
		ASSERT_EQ(LinearShapeModel::modeCount(*model), 3) << organ.identifier;
		Eigen::MatrixXd modes(basis.rows(), 3);
		for (int j = 0; j < 3; ++j)
		{
			const auto& entry = model->deformations().at(LinearShapeModel::modeKey(j));
			const std::vector<Eigen::Vector3d>& d = *entry.value().meshDeformations().at(organ.identifier).nonlinearPart();
			ASSERT_EQ(static_cast<Eigen::Index>(3 * d.size()), basis.rows());
			// Vertex k fills rows 3k to 3k+2, the layout of the basis; vertex 2 goes to rows 6 to
			// 8.
			for (std::size_t k = 0; k < d.size(); ++k)
				modes.block<3, 1>(3 * static_cast<Eigen::Index>(k), j) = d[k];
			double sigma = 0;
			ASSERT_TRUE(entry.attributes().param(LinearShapeModel::singularValueKey, sigma));
			// A stored mode is not a unit vector: its length is its singular value.
			EXPECT_NEAR(modes.col(j).norm(), sigma, 1e-9 * sigma);
			EXPECT_NEAR(sigma, expected.singularValues()[j], 0.1 * expected.singularValues()[j]) << organ.identifier << " mode " << j;
			// The singular values of the product below are cosines only if the columns of both
			// matrices have unit length.
			modes.col(j) /= sigma;
		}
		// Cosines of the principal angles between the two three-dimensional spans.
		const Eigen::VectorXd cosines = Eigen::JacobiSVD<Eigen::MatrixXd>(modes.transpose() * expected.matrixU().leftCols(3)).singularValues();
		// The smallest cosine belongs to the largest angle, and it must exceed cos(5°), about
		// 0.9962. Comparing spans tolerates modes that are flipped in sign or mixed among
		// themselves. The min() keeps rounding just above 1 from making acos return NaN.
		EXPECT_GT(cosines.minCoeff(), std::cos(maxAngle)) << organ.identifier << ": largest principal angle "
														 << std::acos(std::min(1.0, cosines.minCoeff())) * 180.0 / 3.14159265358979323846 << " deg";
	}

	// The model survives the file: saved, loaded and evaluated, it gives the same instances. (One
	// test: the suite runs as a process per test, and each would generate the model again.)
	std::vector<char> bytes;
	ASSERT_TRUE(KestrionFile(bytes).save(DataList{generation->output()}));
	std::optional<OwningDataList> loaded = KestrionFile(bytes).load();
	ASSERT_TRUE(loaded);
	std::unique_ptr<GenericASC> reloaded = loaded->extractFirst<GenericASC>();
	ASSERT_NE(reloaded, nullptr);
	// The same number sets the focus and indexes organs(), so both must list the organs in the
	// same order.
	for (int focus : {0, 2})
	{
		generation->output()->setFocus(focus);
		reloaded->setFocus(focus);
		EvaluateLinearShapeModel original(*generation->output(), nullptr), restored(*reloaded, nullptr);
		for (EvaluateLinearShapeModel* evaluation : {&original, &restored})
		{
			// One coefficient for each of the three modes, identical for both models.
			evaluation->p_coefficients = std::vector<double>{1.5, -0.5, 0.75};
			evaluation->compute();
		}
		const std::string identifier = ShapeSamples::organs()[static_cast<std::size_t>(focus)].identifier;
		const std::vector<Eigen::Vector3d> a = organVertices(*original.result(), identifier);
		const std::vector<Eigen::Vector3d> b = organVertices(*restored.result(), identifier);
		ASSERT_EQ(a.size(), b.size());
		for (std::size_t k = 0; k < a.size(); ++k)
			ASSERT_LT((a[k] - b[k]).norm(), 1e-12);
		// Without this, two evaluations that both ignored the coefficients would still agree.
		EXPECT_GT((a[0] - organVertices(*generation->output(), identifier)[0]).norm(), 1e-3);  // the modes did move it
	}
}
}
}
