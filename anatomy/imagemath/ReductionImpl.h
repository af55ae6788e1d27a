#pragma once

/// The sum reductions' CPU loops. Included only where an expression type is instantiated for
/// summing.

#include "anatomy/imagemath/ImageMath.h"
#include "host/core/Log.h"

#include <omp.h>

#include <vector>

namespace Kestrion::ImageMath::internal
{
template <typename Op, typename E>
Eigen::VectorXd ReductionWrapperTpl<Op, E>::reduce(const PositionList* positions) const
{
	Eigen::VectorXd result;
	if (reduceGl(result, positions))
		return result;
	const std::vector<const GlExprInterface*> leaves = getVoidArrays(m_operand);
	const PixelType type =
		leaves.empty() ? m_operand.imgDesc().pixelType() : leaves.front()->exprInterface()->imgDesc().pixelType();
	const auto sumAs = [this](auto element) {
		using T = decltype(element);
		using Typed = typename E::template Typed<T>;
		return ReductionWrapperTpl<Op, Typed>(m_operand.template toTyped<T>(), Op(), Selection()).reduceCpu();
	};
	switch (type)
	{
	case PixelType::Byte:
		return sumAs(char());
	case PixelType::UnsignedByte:
		return sumAs((unsigned char)0);
	case PixelType::Short:
		return sumAs(short());
	case PixelType::UnsignedShort:
		return sumAs((unsigned short)0);
	case PixelType::Int:
		return sumAs(int());
	case PixelType::UnsignedInt:
		return sumAs(0u);
	case PixelType::Float:
	case PixelType::HalfFloat:
		return sumAs(float());
	case PixelType::Double:
		return sumAs(double());
	default:
		break;
	}
	Log::logf(Log::Error, "AnatomyPlugin.ImageMath", "Failed to sum an image expression: pixel type {} has no CPU path", pixelTypeCode(type));
	return result;
}

template <typename Op, typename E>
Eigen::VectorXd ReductionWrapperTpl<Op, E>::reduceCpu() const
{
	const ImageDescriptor d = m_operand.imgDesc();
	const int channels = d.channels();
	if (channels <= 0)
		return Eigen::VectorXd();
	Eigen::VectorXd result = Eigen::VectorXd::Zero(channels);
	const std::uint64_t voxels = d.numberOfVoxels();
	if (voxels == 0)
		return result;
	CpuCheck check;
	m_operand.checkCpu(check, ReadGrid{d.dimensions(), channels, true});
	if (!check.ok())
	{
		Log::log(Log::Error, "AnatomyPlugin.ImageMath", "Failed to sum an image expression: " + check.error());
		return Eigen::VectorXd();
	}
	if (check.readsMapped())
		sumVoxels<true>(d, result);
	else
		sumVoxels<false>(d, result);
	return result;
}

template <typename Op, typename E>
template <bool Mapped>
void ReductionWrapperTpl<Op, E>::sumVoxels(const ImageDescriptor& d, Eigen::VectorXd& result) const
{
	const std::uint64_t voxels = d.numberOfVoxels();
	ImageDescriptor voxelGrid = d;
	voxelGrid.setChannels(1);
	const int X = d.width();
	const int Y = d.height();
	const auto C = static_cast<std::uint64_t>(d.channels());
	// One pass over the voxels for all channels; each thread adds its block in index order
	// into private partial sums, then into the result once.
#pragma omp parallel
	{
		const auto threads = static_cast<std::uint64_t>(omp_get_num_threads());
		const auto thread = static_cast<std::uint64_t>(omp_get_thread_num());
		const std::uint64_t share = voxels / threads;
		const std::uint64_t extra = voxels % threads;
		const std::uint64_t begin = thread * share + std::min(thread, extra);
		const std::uint64_t end = begin + share + (thread < extra ? 1 : 0);
		std::vector<double> partial(C, 0.0);
		if (begin < end)
		{
			const Eigen::Vector4i start = voxelGrid.coord(begin);
			int x = start.x();
			int y = start.y();
			int z = start.z();
			for (std::uint64_t v = begin; v < end; ++v)
			{
				for (std::uint64_t c = 0; c < C; ++c)
					partial[c] += static_cast<double>(m_operand.template evalAt<Mapped>(Pos{x, y, z, static_cast<int>(c), v * C + c}));
				if (++x == X)
				{
					x = 0;
					if (++y == Y)
					{
						y = 0;
						++z;
					}
				}
			}
		}
		for (std::uint64_t c = 0; c < C; ++c)
		{
			double& total = result[static_cast<Eigen::Index>(c)];
#pragma omp atomic
			total += partial[c];
		}
	}
}
}
