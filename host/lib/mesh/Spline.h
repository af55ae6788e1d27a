#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <vector>

namespace Kestrion
{
/// A curve through its control points, open or closed. It has no matrix of its own: whoever
/// holds it decides the frame of the points.
///
/// The curve is a uniform Catmull-Rom spline: it passes through every control point, and its
/// tangent at a point is half the difference of the two neighbouring points. An open curve has
/// n − 1 segments; its end tangents come from mirror points (2·P0 − P1 and 2·Pn−1 − Pn−2), so the
/// ends are not flattened. A closed curve of n ≥ 3 points has n segments and wraps around.
///
/// A NaN or infinite control point is refused with a logged error; the previous points are kept.
class Spline
{
public:
	using Index = std::int64_t;

	Spline() = default;
	/// A list with a NaN or infinite coordinate is refused: the spline starts empty (error logged).
	explicit Spline(const std::vector<Eigen::Vector3d>& points, bool closed = false);

	const std::vector<Eigen::Vector3d>& getPoints() const { return m_points; }
	/// Replaces the control points; false (points unchanged) when one has a NaN or infinite coordinate.
	bool setPoints(const std::vector<Eigen::Vector3d>& points);

	bool isClosed() const { return m_closed; }
	void setClosed(bool closed) { m_closed = closed; }

	/// Segments between control points: n − 1 when open, n when closed with n ≥ 3, else as open.
	Index numberOfSegments() const;

	/// The point at curve parameter t: 0 is the first control point, 1 the end of the last
	/// segment, and each segment takes an equal share. Open curves clamp t to [0, 1], closed ones
	/// wrap it. Empty for a spline without points or a NaN t (error logged).
	std::optional<Eigen::Vector3d> evaluate(double t) const;

	/// The curve drawn as a polyline with `samplesPerSegment` steps per segment: both ends
	/// included when open, the start not repeated when closed. A single point gives itself.
	/// Empty for no points, or for fewer than one step per segment (error logged).
	std::vector<Eigen::Vector3d> sample(Index samplesPerSegment) const;

private:
	bool wraps() const { return m_closed && m_points.size() >= 3; }
	/// Control point i times `scale`, with wrap-around or mirrored end points beyond the ends.
	Eigen::Vector3d controlPoint(Index i, double scale) const;
	Eigen::Vector3d evaluateSegment(Index segment, double u) const;

	std::vector<Eigen::Vector3d> m_points;
	bool m_closed = false;
};
}
