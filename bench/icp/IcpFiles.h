#pragma once

#include <Eigen/Core>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The file mode of bench_icp: registration of one point file onto another, timed and measured
// the same way for this project's loop and, where it is installed, a reference library.

namespace Kestrion::Bench
{
using Points = std::vector<Eigen::Vector3d>;

struct IcpFileOptions
{
	/// Steps of every run; none: the loop's own stop (at most 500 steps).
	std::optional<int> iterations;
	/// Runs per figure; the median is reported.
	int repeats = 5;
	/// The transform that takes the moving points onto the fixed ones, when known.
	std::optional<Eigen::Matrix4d> truth;
	/// Thread counts to measure at; empty: the OpenMP default only.
	std::vector<int> threads;
	/// Also run the reference library, when it is built in.
	bool compare = false;
	/// The error (to the truth when known, else RMS nearest) whose time to reach each side reports;
	/// none: the reference's own final error.
	std::optional<double> targetError;
	/// Step counts after which the error is printed.
	std::vector<int> reportSteps{1, 2, 5, 10, 20, 30, 40, 50, 75, 100};
	/// Off: the plain fixed-point loop, without extrapolation.
	bool accelerated = true;
	/// Each timed run's process first runs the same registration untimed.
	bool warm = false;
};

/// What one registration of the moving points onto the fixed ones gave.
struct IcpRun
{
	double milliseconds = 0.0;
	int iterations = 0;
	/// RMS distance of the registered moving points to their nearest fixed points.
	double rmsNearest = 0.0;
	/// RMS distance between the registered moving points and where the true transform puts them.
	std::optional<double> errorToTruth;
	Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
	/// The loop's own stop ended the run (not its step limit or a check).
	bool converged = false;
	/// Times the run went back to the plain loop from the start.
	int plainRestarts = 0;
};

/// The most steps either side takes: the reference is given as many as this project's loop, so
/// that where either ends says something about its basin, not about its budget.
inline constexpr int stepBudget = 500;

/// Called after every step with its number and transform; false ends the run there.
using StepCheck = std::function<bool(int, const Eigen::Matrix4d&)>;

/// One registration by this project's loop, timed from the indexing of the points to the moved
/// points and their final distances, the time of `check` left out. With `check`, the loop's own
/// stop is off (up to the step budget) and `check` ends the run.
IcpRun runProject(const Points& fixed, const Points& moving, std::optional<int> iterations, bool accelerated,
				  const std::optional<Eigen::Matrix4d>& truth, const StepCheck& check = nullptr);

/// RMS distance of every point to its nearest fixed point.
double rmsNearest(const Points& fixed, const Points& points);
/// RMS distance between the points mapped by `found` and by `truth`.
double errorBetween(const Eigen::Matrix4d& found, const Eigen::Matrix4d& truth, const Points& points);

/// A 4×4 matrix of 16 numbers, row by row, or of 12 (the last row is 0 0 0 1); none, with
/// `error` set, for another count or a last row other than 0 0 0 1.
std::optional<Eigen::Matrix4d> matrixFromNumbers(const std::vector<double>& values, std::string& error);

/// Reads a 4×4 matrix written as 16 numbers, row by row (12 are enough: the last row is 0 0 0 1).
std::optional<Eigen::Matrix4d> readMatrixFile(const std::string& path, std::string& error);

/// Writes a skull-sized sample pair into `folder`: "fixed.ply" and "moving.ply", each `points`
/// points drawn independently from one closed bumpy surface with 0.1 mm noise, the moving ones
/// displaced by a known rigid motion whose inverse is written to "truth.txt".
bool writeSamplePair(const std::string& folder, int points, std::string& error);

/// A pair drawn from a real surface: `source` is a NIfTI volume (".nii"), raw little-endian
/// float voxels (".raw", with `dims`) whose isosurface at `level` is sampled, or a triangle
/// surface (".stl", ".off"). Two independent samples of `points` points each, or with `noise` one
/// sample twice, the second jittered; the second is moved away by `degrees` about an oblique axis
/// through the first's centroid and `millimetres`.
struct PairOptions
{
	std::string folder;
	std::string source;
	std::optional<Eigen::Vector3i> dims;
	std::optional<Eigen::Vector3d> spacing;
	double level = 0.0;
	/// Multiplies the source's coordinates: a mesh stored in other units than millimetres (or
	/// normalised to unit size) is brought to its real size before the start is applied.
	double scale = 1.0;
	int points = 100000;
	double degrees = 10.0;
	double millimetres = 5.0;
	/// The moving side is the fixed sample itself with Gaussian noise of this deviation (mm) on
	/// every coordinate: exact correspondences exist, as when a surface is registered back onto
	/// itself. None: an independent second sample.
	std::optional<double> noise;
};

/// Writes the pair of `options` as "fixed.ply", "moving.ply" and "truth.txt" into its folder.
/// `unusableSource`: the failure is the source file's (it cannot be read as a surface or volume).
bool writeRealPair(const PairOptions& options, std::string& error, bool& unusableSource);

/// Registers MOVING onto FIXED by the options and prints the figures; the exit code.
int runFilePair(const std::string& fixedPath, const std::string& movingPath, const IcpFileOptions& options);

/// The flag that starts this program as this project's own run (the first argument).
inline constexpr const char* projectRunFlag = "--icp_project_run";
/// This project's own run: FIXED MOVING STEPS ACCELERATED [warm] (STEPS 0: the loop's own stop;
/// ACCELERATED 0 or 1; "warm": the same run first, untimed); prints its time, transform and step
/// count.
int projectRunMain(int argc, char** argv);

/// The flag that starts this program as the reference's own run (the first argument).
inline constexpr const char* referenceRunFlag = "--icp_reference_run";
/// The reference's own run: FIXED MOVING MAX_ITERATION [count|warm]; prints its time and transform.
int referenceRunMain(int argc, char** argv);
/// The reference library's point-to-point ICP on the same files, in a process of its own with
/// `threads` threads (its own convergence criteria, at most `maxIteration` steps): its time and
/// transform, with its step count when `countSteps`; `warm`: the process first runs the same
/// registration untimed. Empty when it is not built in or failed.
std::optional<IcpRun> runReference(const std::string& fixedPath, const std::string& movingPath, int maxIteration, int threads,
								   bool countSteps = false, bool warm = false);
/// The reference library's name, empty when it is not built in.
std::string referenceName();
}
