#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "host/core/TemporaryDirectory.h"
#include "host/lib/io/KestrionFile.h"
#include "host/lib/mesh/Mesh.h"
#include "tests/support/BuildPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Kestrion;

namespace
{
std::string quoted(const std::string& program)
{
	return "'" + program + "'";
}

/// Exit code and everything `command` wrote, run with `options` for a few milliseconds a benchmark.
std::pair<int, std::string> runWith(const std::string& command, const std::string& options, const std::string& folder)
{
	const std::string out = folder + "/out";
	const int status = std::system((command + " " + options + " --benchmark_min_time=0.001 >'" + out + "' 2>&1").c_str());
	std::ifstream in(out);
	return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

/// 25 points within 40 mm of (x, 0, 0).
void writePoints(const std::string& path, double x)
{
	std::ofstream points(path);
	for (int i = 0; i < 25; ++i)
		points << x + 40.0 * std::sin(i * 1.3) << " " << 40.0 * std::cos(i * 0.7) << " " << 40.0 * std::sin(i * 0.4 + 1.0) << "\n";
}


/// A shape model of one triangle's corners whose one mode holds displacements for two of them:
/// it loads, but its evaluation fails.
bool writeModelThatCannotBeEvaluated(const std::string& path)
{
	AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
	AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	auto structure = std::make_unique<GenericAnatomicalStructure>("S");
	auto mesh = std::make_unique<Mesh>("surface");
	mesh->setGeometry({Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0)}, {});
	structure->meshes().set("surface", std::move(mesh));
	AnatomicalStructureDeformation mode(ScaledIso3::identity());
	mode.meshDeformations()["surface"] =
		AnatomicalStructurePointwiseDeformation(ScaledIso3::identity(), std::vector<Eigen::Vector3d>(2, Eigen::Vector3d::UnitZ()));
	structure->deformations()[LinearShapeModel::modeKey(0)].set(std::move(mode));
	GenericASC model;
	model.addAnatomicalStructure(std::move(structure));
	return KestrionFile(path).save(DataList{&model});
}
}

TEST(BenchChecks, ShapeFailsWhereTheModelCannotBeEvaluated)
{
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	ASSERT_TRUE(writeModelThatCannotBeEvaluated(dir + "/model.kvx"));
	const auto [got, out] = runWith(quoted(BuildPaths::shapeBench), "--model=" + dir + "/model.kvx --benchmark_filter=model.kvx", dir);
	EXPECT_EQ(got, 1) << out;
	EXPECT_NE(out.find("the shape model could not be evaluated"), std::string::npos) << out;
}

TEST(BenchChecks, ShapeRefusesAModelNamedTwice)
{
	// Its benchmark would be registered twice under one name, and its figures mixed.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	ASSERT_TRUE(writeModelThatCannotBeEvaluated(dir + "/model.kvx"));
	const std::string model = "--model=" + dir + "/model.kvx";
	const auto [got, out] = runWith(quoted(BuildPaths::shapeBench), model + " " + model + " --benchmark_list_tests=true", dir);
	EXPECT_EQ(got, 2) << out;
	EXPECT_NE(out.find("--model names '" + dir + "/model.kvx' twice"), std::string::npos) << out;
}

TEST(BenchChecks, DeformationFailsWhereTheFitMissesThePoints)
{
	// Sums of squares past double's range: the fit fails, and its NaN is no figure.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	std::ofstream(dir + "/huge.txt") << "1e300 0 0\n0 1e300 0\n0 0 1e300\n1 1 1\n";
	std::ofstream(dir + "/line.txt") << "0 0 0\n1 1 1\n2 2 2\n";
	for (const auto& [file, code] : {std::pair{"huge.txt", 1}, std::pair{"line.txt", 0}})
	{
		const auto [got, out] =
			runWith(quoted(BuildPaths::deformationBench), "--points=" + dir + "/" + file + " '--benchmark_filter=FitScaledIso3/.*" + file + "'", dir);
		EXPECT_EQ(got, code) << file << "\n" << out;
		EXPECT_EQ(out.find("the fit does not take the points onto their moved copy") != std::string::npos, code != 0) << file << "\n" << out;
	}
}

TEST(BenchChecks, IoFailsWhereTheCollectionCannotBeSaved)
{
	// Files of at most 100 kB (the limit ignored as a signal, so that a write fails instead): the
	// collection of 1 MB cannot be saved, so there is nothing to time.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	for (const char* filter : {"SaveCollection", "LoadCollection"})
	{
		const std::string command = "KESTRION_IO_BENCH_MB=1 TMPDIR='" + dir + "' sh -c \"trap '' XFSZ; ulimit -f 200; exec '" +
									std::string(BuildPaths::ioBench) + "' --benchmark_filter=" + filter + "\"";
		const auto [got, out] = runWith(command, "", dir);
		EXPECT_EQ(got, 1) << filter << "\n" << out;
		EXPECT_NE(out.find("save failed"), std::string::npos) << filter << "\n" << out;
	}
}

TEST(BenchChecks, WarpFailsWhereTheGpuFillDiffersFromTheCpuFill)
{
	// 100 m from the origin the shader's single precision leaves hundredths of a millimetre:
	// those fields are not the same answer, so their times are no comparison.
	Filesystem::TemporaryDirectory folder;
	ASSERT_TRUE(folder.isValid());
	const std::string dir = folder.path().string();
	writePoints(dir + "/near.txt", 0.0);
	writePoints(dir + "/far.txt", 1e5);
	for (const auto& [file, code] : {std::pair{"near.txt", 0}, std::pair{"far.txt", 1}})
	{
		const auto [got, out] = runWith(quoted(BuildPaths::warpBench), "--samples=" + dir + "/" + file + " --benchmark_filter=" + file, dir);
		if (out.find("no GPU fill") != std::string::npos)
			GTEST_SKIP() << "No GPU fill here: " << out;
		EXPECT_EQ(got, code) << file << "\n" << out;
		EXPECT_EQ(out.find("the GPU and CPU fills differ by") != std::string::npos, code != 0) << file << "\n" << out;
	}
}
