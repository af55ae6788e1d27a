#pragma once

/// Where a test program finds the files of this build. Each program defines the ones it uses in a
/// small generated source of its own (kestrion_test_paths), so the test sources carry no path of
/// the clone and compile to the same objects in every clone.
namespace Kestrion::BuildPaths
{
extern const char* const sourceDir;
extern const char* const dataDir;
extern const char* const fixturesDir;
extern const char* const shaderDir;
extern const char* const pointFileCorpus;
extern const char* const program;
extern const char* const moduleLibrary;
extern const char* const coreLibrary;
extern const char* const testPlugin;
extern const char* const testPluginBadPrefix;
extern const char* const testPluginNoHostVersion;
extern const char* const testPluginShortRecord;
extern const char* const testPluginWildText;
extern const char* const imageMathBench;
extern const char* const warpBench;
extern const char* const ioBench;
extern const char* const ioExchangeBench;
extern const char* const icpBench;
extern const char* const meshRegBench;
extern const char* const coreBench;
extern const char* const shapeDataProgram;
extern const char* const sampleDataProgram;
extern const char* const processingBench;
extern const char* const shapeBench;
extern const char* const deformationBench;
extern const char* const refineBench;
extern const char* const visualiserBench;
}
