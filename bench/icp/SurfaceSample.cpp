/*
 * Draws points from a scanned volume's isosurface or from a triangle mesh, and writes two such
 * samples as a registration problem with a known answer. Both samplers seed their own generator,
 * so the same input and seed repeat the same points, and two seeds give independent samples of one
 * surface. The matrix that places the second sample comes from a rotation about a given centre
 * plus a shift. The writer applies its inverse to that sample, so the stored matrix undoes the
 * displacement.
 */
#include "SurfaceSample.h"

#include "MeshRegFiles.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace Kestrion::Bench
{
namespace
{
// Eigen's Vector3d is three packed doubles, so on a little-endian machine the vector's memory
// already is the vertex block that the header announces, 24 bytes a point.
bool writePly(const std::string& path, const Points& points)
{
	std::ofstream out(path, std::ios::binary);
	out << "ply\nformat binary_little_endian 1.0\nelement vertex " << points.size()
		<< "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
	out.write(reinterpret_cast<const char*>(points.data()), static_cast<std::streamsize>(points.size() * sizeof(Eigen::Vector3d)));
	return static_cast<bool>(out);
}
}

Points sampleIsosurface(const Volume& volume, double level, size_t count, std::uint32_t seed)
{
	const Eigen::Vector3i dims = volume.dims;
	// Interpolation needs two samples along each axis, and the size check keeps every index that
	// `at` computes inside `values`.
	if ((dims.array() < 2).any() || volume.values.size() != static_cast<size_t>(dims.prod()) || count == 0)
		return {};
	const auto at = [&](int x, int y, int z) {
		// x runs fastest: with dims 4, 3, 2 the voxel (1, 2, 1) is at (1 · 3 + 2) · 4 + 1 = 21.
		return static_cast<double>(volume.values[(static_cast<size_t>(z) * dims.y() + y) * dims.x() + x]);
	};
	// A line along axis a is as likely as its cross-section (in mm²) is large, and lies uniformly
	// in it: every part of the surface is hit about as often as its area.
	const Eigen::Vector3d extent = (dims.cast<double>().array() - 1.0) * volume.spacing.array();
	const Eigen::Vector3d sections(extent.y() * extent.z(), extent.x() * extent.z(), extent.x() * extent.y());
	std::mt19937 rng(seed);
	std::discrete_distribution<int> axisOf({sections.x(), sections.y(), sections.z()});
	std::uniform_real_distribution<double> unit(0.0, 1.0);
	Points points;
	const Eigen::Vector3d centre = (dims.cast<double>().array() - 1.0) / 2.0;
	// Lines are drawn until enough crossings are found; a level crossed nowhere ends after a
	// bounded number of lines.
	const size_t maxLines = 1000 * count + 100000;
	for (size_t line = 0; line < maxLines && points.size() < count; ++line)
	{
		const int a = axisOf(rng);
		const int b = (a + 1) % 3;
		const int c = (a + 2) % 3;
		const double u = unit(rng) * (dims[b] - 1);
		const double v = unit(rng) * (dims[c] - 1);
		// The cap keeps ub + 1 a valid sample even if u lands on the last one: with 5 samples, u =
		// 4 gives ub = 3 and fu = 1.
		const int ub = std::min(static_cast<int>(u), dims[b] - 2);
		const int vc = std::min(static_cast<int>(v), dims[c] - 2);
		const double fu = u - ub;
		const double fv = v - vc;
		// Bilinear blend of the four samples around the line in slice k, less the level, so that
		// its sign tells the side of the surface.
		const auto value = [&](int k) {
			Eigen::Vector3i p;
			p[a] = k;
			double sum = 0.0;
			for (int du = 0; du < 2; ++du)
				for (int dv = 0; dv < 2; ++dv)
				{
					p[b] = ub + du;
					p[c] = vc + dv;
					sum += (du ? fu : 1.0 - fu) * (dv ? fv : 1.0 - fv) * at(p.x(), p.y(), p.z());
				}
			return sum - level;
		};
		// With the other two coordinates fixed the trilinear field is linear between samples.
		double previous = value(0);
		for (int k = 1; k < dims[a]; ++k)
		{
			const double next = value(k);
			// A sample exactly at the level counts as above it, so -1, 0, 2 gives one crossing,
			// not two, and the divisor below cannot be zero.
			if ((previous < 0.0) != (next < 0.0))
			{
				Eigen::Vector3d voxel;
				// With k = 5, previous = -1 and next = 3 the crossing is at 4 + 1/4 = 4.25.
				voxel[a] = k - 1 + previous / (previous - next);
				voxel[b] = u;
				voxel[c] = v;
				points.push_back((voxel - centre).cwiseProduct(volume.spacing));
			}
			previous = next;
		}
	}
	if (points.size() < count)
		return {};
	// The last line may cross more often than needed; shuffling first keeps the cut from always
	// dropping its farthest crossings.
	std::shuffle(points.begin(), points.end(), rng);
	points.resize(count);
	return points;
}

Points sampleSurface(const Surface& surface, size_t count, std::uint32_t seed)
{
	std::vector<double> cumulative;
	cumulative.reserve(surface.faces.size());
	double total = 0.0;
	for (const auto& f : surface.faces)
	{
		const Eigen::Vector3d& a = surface.vertices[static_cast<size_t>(f[0])];
		total += 0.5 * (surface.vertices[static_cast<size_t>(f[1])] - a).cross(surface.vertices[static_cast<size_t>(f[2])] - a).norm();
		cumulative.push_back(total);
	}
	// Written as a negation so that a NaN area is refused too.
	if (!(total > 0.0) || count == 0)
		return {};
	std::mt19937 rng(seed);
	std::uniform_real_distribution<double> unit(0.0, 1.0);
	Points points(count);
	for (auto& p : points)
	{
		// Areas 1 and 3 give totals 1 and 4, so a draw of 2 picks the second face. A draw that
		// rounds up to the total finds the end, hence the cap below.
		const size_t face = static_cast<size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), unit(rng) * total) - cumulative.begin());
		const auto& f = surface.faces[std::min(face, surface.faces.size() - 1)];
		// Uniform in the triangle: the square root keeps the density flat towards the corners.
		const double r = std::sqrt(unit(rng));
		const double s = unit(rng);
		p = (1.0 - r) * surface.vertices[static_cast<size_t>(f[0])] + r * (1.0 - s) * surface.vertices[static_cast<size_t>(f[1])] +
			r * s * surface.vertices[static_cast<size_t>(f[2])];
	}
	return points;
}

Eigen::Matrix4d startMotion(double degrees, double millimetres, const Eigen::Vector3d& centre)
{
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	const Eigen::Matrix3d r = Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
	m.topLeftCorner<3, 3>() = r;
	// The first two terms keep `centre` in place under the rotation, so it moves by the shift
	// alone.
	m.topRightCorner<3, 1>() = centre - r * centre + millimetres * Eigen::Vector3d(2.0, -1.5, 1.0).normalized();
	return m;
}

bool writePair(const std::string& folder, const Points& fixed, const Points& secondSample, const Eigen::Matrix4d& truth, std::string& error)
{
	// The folder is made when missing, as a command's output folder would be.
	std::error_code made;
	std::filesystem::create_directories(folder, made);
	if (made)
	{
		error = "cannot make " + folder + ": " + made.message();
		return false;
	}
	const Eigen::Matrix4d away = truth.inverse();
	Points moving = secondSample;
	for (auto& p : moving)
		p = away.topLeftCorner<3, 3>() * p + away.topRightCorner<3, 1>();
	std::ofstream truthFile(folder + "/truth.txt");
	// Seventeen significant digits let a reader recover each double exactly.
	truthFile.precision(17);
	for (int r = 0; r < 4; ++r)
		truthFile << truth(r, 0) << ' ' << truth(r, 1) << ' ' << truth(r, 2) << ' ' << truth(r, 3) << '\n';
	if (!writePly(folder + "/fixed.ply", fixed) || !writePly(folder + "/moving.ply", moving) || !truthFile)
	{
		error = "cannot write into " + folder;
		return false;
	}
	return true;
}
}
