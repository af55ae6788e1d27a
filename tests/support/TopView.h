#pragma once

#include "host/lib/display/GlSliceView.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace Kestrion
{
/// A square view of `side` pixels looking down -z at the origin, 100 mm across: what a frame
/// draws is found by its pixels.
struct TopView
{
	GlVolumeView view;
	int side;

	explicit TopView(int pixels)
		: side(pixels)
	{
		view.setSize(side, side);
		view.setCamera(Eigen::Vector3d::Zero(), -Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY(), 100.0, 200.0);
	}

	Eigen::Vector2d pixelOf(const Eigen::Vector3d& world) const { return view.viewState().project(world).head<2>(); }

	/// The colour of a frame's pixel under a world point, 0 to 255 per channel.
	Eigen::Vector3i colorAt(const std::vector<std::uint8_t>& rgba, const Eigen::Vector3d& world) const
	{
		const Eigen::Vector2d p = pixelOf(world);
		const std::size_t i = (static_cast<std::size_t>(p.y()) * side + static_cast<std::size_t>(p.x())) * 4;
		return Eigen::Vector3i(rgba[i], rgba[i + 1], rgba[i + 2]);
	}

	/// Centre of the lit pixels of a new frame (NaN when none is lit) and their count.
	std::pair<Eigen::Vector2d, int> lit()
	{
		const std::vector<std::uint8_t> rgba = view.render();
		Eigen::Vector2d sum = Eigen::Vector2d::Zero();
		int count = 0;
		for (int y = 0; y < side; ++y)
			for (int x = 0; x < side; ++x)
			{
				const std::size_t i = (static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)) * 4;
				if (std::max({rgba[i], rgba[i + 1], rgba[i + 2]}) > 60)
				{
					sum += Eigen::Vector2d(x + 0.5, y + 0.5);
					++count;
				}
			}
		return {count ? Eigen::Vector2d(sum / count) : Eigen::Vector2d::Constant(std::nan("")), count};
	}
	Eigen::Vector2d litCentre() { return lit().first; }
};
}
