#include "host/lib/mesh/Spline.h"

#include "host/core/Log.h"
#include "host/lib/math/PowerOfTwoScale.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace Kestrion
{
namespace
{
const char* const kCategory = "Lib.Spline";

// Bounds the polyline a caller can ask for; far beyond any drawing need.
constexpr Spline::Index kMaxSamplesPerSegment = 1000000;

/// The first point with a NaN or an infinite coordinate, and which of the two it has: an
/// infinite point would turn its neighbourhood of the curve into NaN (∞ − ∞).
bool findNonFinite(const std::vector<Eigen::Vector3d>& points, std::size_t& index, bool& isNaN)
{
	for (std::size_t i = 0; i < points.size(); ++i)
		if (!points[i].allFinite())
		{
			index = i;
			isNaN = points[i].hasNaN();
			return true;
		}
	return false;
}
}

Spline::Spline(const std::vector<Eigen::Vector3d>& points, bool closed)
	: m_closed(closed)
{
	setPoints(points);
}

bool Spline::setPoints(const std::vector<Eigen::Vector3d>& points)
{
	std::size_t bad = 0;
	bool isNaN = false;
	if (findNonFinite(points, bad, isNaN))
	{
		Log::logf(Log::Error, kCategory, "Failed to set the spline's points: point {} has {} coordinate", bad,
				  isNaN ? "a NaN" : "an infinite");
		return false;
	}
	m_points = points;
	return true;
}

Spline::Index Spline::numberOfSegments() const
{
	const auto n = static_cast<Index>(m_points.size());
	if (wraps())
		return n;
	return n > 1 ? n - 1 : 0;
}

Eigen::Vector3d Spline::controlPoint(Index i, double scale) const
{
	const auto n = static_cast<Index>(m_points.size());
	const auto at = [&](Index k) -> Eigen::Vector3d { return scale * m_points[static_cast<std::size_t>(k)]; };
	if (wraps())
		return at(((i % n) + n) % n);
	if (i < 0)
		return 2.0 * at(0) - at(1);
	if (i >= n)
		return 2.0 * at(n - 1) - at(n - 2);
	return at(i);
}

Eigen::Vector3d Spline::evaluateSegment(Index segment, double u) const
{
	// Worked at a size near 1 where the points are huge: twice a point, or a mirrored end point,
	// can leave the doubles although the curve does not. The points that shape the segment (the
	// mirrored ones come from them) set the size; a power of two scales without rounding.
	const auto n = static_cast<Index>(m_points.size());
	double largest = 0.0;
	for (Index i = segment - 1; i <= segment + 2; ++i)
	{
		const Index k = wraps() ? ((i % n) + n) % n : std::clamp<Index>(i, 0, n - 1);
		largest = std::max(largest, m_points[static_cast<std::size_t>(k)].cwiseAbs().maxCoeff());
	}
	const double scale = powerOfTwoScaleBeyondOrdinary(largest);
	const Eigen::Vector3d p0 = controlPoint(segment - 1, scale);
	const Eigen::Vector3d p1 = controlPoint(segment, scale);
	const Eigen::Vector3d p2 = controlPoint(segment + 1, scale);
	const Eigen::Vector3d p3 = controlPoint(segment + 2, scale);
	const double u2 = u * u;
	const double u3 = u2 * u;
	return 0.5 * (2.0 * p1 + (p2 - p0) * u + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * u2 + (3.0 * (p1 - p2) + p3 - p0) * u3) / scale;
}

std::optional<Eigen::Vector3d> Spline::evaluate(double t) const
{
	if (m_points.empty())
	{
		Log::log(Log::Error, kCategory, "Failed to evaluate the spline: it has no points");
		return std::nullopt;
	}
	if (!std::isfinite(t))
	{
		Log::log(Log::Error, kCategory, "Failed to evaluate the spline: the parameter is not finite");
		return std::nullopt;
	}
	const Index segments = numberOfSegments();
	if (segments == 0)
		return m_points.front();
	t = wraps() ? t - std::floor(t) : std::clamp(t, 0.0, 1.0);
	const double s = t * static_cast<double>(segments);
	const Index segment = std::min(static_cast<Index>(std::floor(s)), segments - 1);
	return evaluateSegment(segment, s - static_cast<double>(segment));
}

std::vector<Eigen::Vector3d> Spline::sample(Index samplesPerSegment) const
{
	if (samplesPerSegment < 1 || samplesPerSegment > kMaxSamplesPerSegment)
	{
		Log::logf(Log::Error, kCategory, "Failed to sample the spline: {} steps per segment is outside 1 to {}",
			samplesPerSegment, kMaxSamplesPerSegment);
		return {};
	}
	const Index segments = numberOfSegments();
	if (segments == 0)
		return m_points;
	// Each bound alone lets a long curve ask for more points than memory holds.
	const Index count = segments * samplesPerSegment + (wraps() ? 0 : 1);
	std::vector<Eigen::Vector3d> out;
	try
	{
		out.reserve(static_cast<std::size_t>(count));
	}
	catch (const std::exception&)
	{
		Log::logf(Log::Error, kCategory, "Failed to sample the spline: out of memory for {} points", count);
		return {};
	}
	for (Index segment = 0; segment < segments; ++segment)
		for (Index step = 0; step < samplesPerSegment; ++step)
			out.push_back(evaluateSegment(segment, static_cast<double>(step) / static_cast<double>(samplesPerSegment)));
	if (!wraps())
		out.push_back(m_points.back());
	return out;
}
}
