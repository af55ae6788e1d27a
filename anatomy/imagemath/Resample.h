#pragma once

#include "anatomy/imagemath/CpuEvaluation.h"
#include "host/lib/imagemath/ResampleBase.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Kestrion::ImageMath::internal
{
/// An optional deformation with the 8-byte value that travels with it.
using ResampleOption = std::optional<std::pair<std::shared_ptr<Deformation>, DeformationValue>>;

/// An operand that carries a magnification filter (an image leaf).
template <typename E, typename = void>
struct HasMagFilter : std::false_type
{
};
template <typename E>
struct HasMagFilter<E, std::void_t<decltype(std::declval<const E&>().magFilter())>> : std::true_type
{
};

/// The operand, defined on its source grid, evaluated on a target grid: one pair of grids per
/// image. On the CPU every target voxel reads the first pair's source grid as the GPU samples
/// it: the nearest source voxel, or, for an operand with the linear filter over a floating-point
/// image, the trilinear blend of its eight neighbours; positions are clamped to the grid either
/// way, as clamp-to-edge wrapping does.
template <typename E, int N = 0>
class ResampleTpl final
	: public ExprBaseTpl<ResampleTpl<E, N>>
	, public ResampleBase
	, public ResampleGl
{
public:
	static constexpr bool typed = E::typed;
	static constexpr bool cpuReady = E::cpuReady;
	static constexpr bool linearOnly = false;
	static constexpr int sliceDegree = -1;
	template <typename T>
	using Typed = ResampleTpl<typename E::template Typed<T>, N>;

	/// One copy of each grid (and of the option) per image of the operand, at least one.
	ResampleTpl(const E& operand, const ImageDescriptorWorld& source, const ImageDescriptorWorld& target,
		ResampleOption option = std::nullopt)
		: ResampleTpl(operand, std::vector<ImageDescriptorWorld>(imageCount(operand), source),
			  std::vector<ImageDescriptorWorld>(imageCount(operand), target),
			  option ? std::vector<std::shared_ptr<Deformation>>(imageCount(operand), option->first)
					 : std::vector<std::shared_ptr<Deformation>>(),
			  option ? std::vector<DeformationValue>(imageCount(operand), option->second) : std::vector<DeformationValue>())
	{
	}
	/// The source list must be at least as long as the target list; each target grid takes the
	/// pixel type and channel count of its source.
	ResampleTpl(const E& operand, std::vector<ImageDescriptorWorld> sources, std::vector<ImageDescriptorWorld> targets,
		std::vector<std::shared_ptr<Deformation>> deformations, std::vector<DeformationValue> values)
		: m_operand(operand)
		, m_targetDescriptors(std::move(targets))
		, m_sourceDescriptors(std::move(sources))
		, m_deformations(std::move(deformations))
		, m_deformationValues(std::move(values))
	{
		const std::size_t count = std::min(m_targetDescriptors.size(), m_sourceDescriptors.size());
		m_targetToSourcePixel.reserve(count);
		m_targetPixelToWorld.reserve(count);
		m_sourceWorldToPixel.reserve(count);
		for (std::size_t i = 0; i < count; ++i)
		{
			const ImageDescriptorWorld& source = m_sourceDescriptors[i];
			ImageDescriptorWorld& target = m_targetDescriptors[i];
			m_targetToSourcePixel.push_back(source.worldToPixelMatrix() * target.pixelToWorldMatrix());
			m_targetPixelToWorld.push_back(target.pixelToWorldMatrix());
			m_sourceWorldToPixel.push_back(source.worldToPixelMatrix());
			target.setPixelType(source.pixelType());
			target.setChannels(source.channels());
		}
		if constexpr (HasMagFilter<E>::value)
		{
			// The GPU filters linearly only floating-point textures; integer ones are fetched.
			const PixelType type = m_sourceDescriptors.empty() ? PixelType::Float : m_sourceDescriptors.front().pixelType();
			m_linear = m_operand.magFilter() == MagFilter::Linear &&
					   (type == PixelType::Float || type == PixelType::HalfFloat || type == PixelType::Double);
		}
		init();
	}
	ResampleTpl(const ResampleTpl& other)
		: ResampleTpl(other.m_operand, other.m_sourceDescriptors, other.m_targetDescriptors, other.m_deformations,
			  other.m_deformationValues)
	{
	}
	ResampleTpl& operator=(const ResampleTpl&) = delete;

	/// The first target grid, with the source's pixel type and channels.
	ImageDescriptor imgDesc() const override
	{
		return m_targetDescriptors.empty() ? ImageDescriptor() : m_targetDescriptors.front().descriptor();
	}
	int numImages() const override { return m_operand.numImages(); }
	int deviceStrategy() const override { return m_operand.deviceStrategy(); }

	const GlExprInterface* operand() const override { return &m_operand; }
	GlExprInterface* operand() override { return &m_operand; }
	const std::vector<ImageDescriptorWorld>& sourceDescriptors() const override { return m_sourceDescriptors; }
	const std::vector<ImageDescriptorWorld>& targetDescriptors() const override { return m_targetDescriptors; }
	const std::vector<std::shared_ptr<Deformation>>& deformations() const override { return m_deformations; }
	const std::vector<DeformationValue>& deformationValues() const override { return m_deformationValues; }
	const MatrixList& targetToSourcePixel() const override { return m_targetToSourcePixel; }
	const MatrixList& targetPixelToWorld() const { return m_targetPixelToWorld; }
	const MatrixList& sourceWorldToPixel() const { return m_sourceWorldToPixel; }

	template <typename T>
	Typed<T> toTyped() const
	{
		return Typed<T>(m_operand.template toTyped<T>(), m_sourceDescriptors, m_targetDescriptors, m_deformations,
			m_deformationValues);
	}

	/// The source voxel nearest to a target voxel, before clamping: each coordinate rounded half
	/// away from zero (NaN and out-of-range coordinates give the smallest 32-bit integer).
	Eigen::Vector3i nearestSourceVoxel(int x, int y, int z) const
	{
		const Eigen::Vector4d p = m_targetToSourcePixel.front() * Eigen::Vector4d(x, y, z, 1.0);
		return Eigen::Vector3i(roundToInt32(p.x()), roundToInt32(p.y()), roundToInt32(p.z()));
	}

	/// Reads other voxels than the one evaluated: never of unit stride.
	template <bool Mapped = true, bool Unit = false>
	auto evalAt(Pos p) const
	{
		using Value = decltype(m_operand.template evalAt<Mapped>(p));
		if (m_linear)
			return static_cast<Value>(linearAt<Mapped>(p));
		// Clamped before rounding: a position past the 32-bit range still reads the edge it lies beyond.
		const Eigen::Vector3d at = clampedSourcePosition(p);
		const Eigen::Vector3i q(roundToInt32(at.x()), roundToInt32(at.y()), roundToInt32(at.z()));
		return m_operand.template evalAt<Mapped>(sourcePos(q, p.c));
	}
	bool sameChannels(int a, int b) const { return m_operand.sameChannels(a, b); }
	bool unitStride(int) const { return false; }
	void checkCpu(CpuCheck& check, const ReadGrid& grid) const
	{
		if (m_sourceDescriptors.empty() || m_targetToSourcePixel.empty())
		{
			check.fail("a resampling has no grids");
			m_operand.checkCpu(check, ReadGrid{Eigen::Vector3i::Zero(), 0, false});
			return;
		}
		// Each voxel of the grid it is read on stands for the voxel of the target grid at that
		// index: on another grid the values would belong to other positions than their voxels'.
		const ImageDescriptor& target = m_targetDescriptors.front();
		if (target.dimensions() != grid.dims)
			check.fail(fmt::format("a resampling onto a grid of {}x{}x{} voxels does not match the grid of {}x{}x{} voxels it is read on",
				target.width(), target.height(), target.slices(), grid.dims.x(), grid.dims.y(), grid.dims.z()));
		const ImageDescriptor& source = m_sourceDescriptors.front();
		if (source.numberOfVoxels() == 0)
			check.fail("a resampling source has no voxels");
		else if (grid.channels > source.channels())
			check.fail(fmt::format("a resampling source of {} channels is read for {} channels", source.channels(), grid.channels));
		m_operand.checkCpu(check, ReadGrid{source.dimensions(), source.channels(), false});
	}

private:
	Pos sourcePos(const Eigen::Vector3i& q, int c) const
	{
		const ImageDescriptor& source = m_sourceDescriptors.front();
		const std::uint64_t v = (static_cast<std::uint64_t>(q.z()) * static_cast<std::uint64_t>(source.height()) + static_cast<std::uint64_t>(q.y())) *
									static_cast<std::uint64_t>(source.width()) +
								static_cast<std::uint64_t>(q.x());
		return Pos{q.x(), q.y(), q.z(), c, v * static_cast<std::uint64_t>(source.channels()) + static_cast<std::uint64_t>(c), v};
	}

	/// The source pixel position of a target voxel clamped to the voxel centres of the grid, as
	/// clamp-to-edge wrapping reads it however far beyond an edge it lies; a coordinate that is not
	/// a number reads the first voxel.
	Eigen::Vector3d clampedSourcePosition(Pos p) const
	{
		const Eigen::Vector3i last = m_sourceDescriptors.front().dimensions() - Eigen::Vector3i::Ones();
		const Eigen::Vector4d at = m_targetToSourcePixel.front() * Eigen::Vector4d(p.x, p.y, p.z, 1.0);
		Eigen::Vector3d clamped;
		for (int a = 0; a < 3; ++a)
			clamped[a] = std::isnan(at[a]) ? 0.0 : std::clamp(at[a], 0.0, static_cast<double>(last[a]));
		return clamped;
	}

	/// The trilinear blend at the clamped source position of a target voxel.
	template <bool Mapped>
	double linearAt(Pos p) const
	{
		const Eigen::Vector3i last = m_sourceDescriptors.front().dimensions() - Eigen::Vector3i::Ones();
		const Eigen::Vector3d at = clampedSourcePosition(p);
		Eigen::Vector3i low;
		Eigen::Vector3i high;
		Eigen::Vector3d fraction;
		for (int a = 0; a < 3; ++a)
		{
			const double c = at[a];
			low[a] = static_cast<int>(std::floor(c));
			high[a] = std::min(low[a] + 1, last[a]);
			fraction[a] = c - low[a];
		}
		double value = 0.0;
		for (int corner = 0; corner < 8; ++corner)
		{
			double weight = 1.0;
			Eigen::Vector3i q;
			for (int a = 0; a < 3; ++a)
			{
				const bool upper = (corner >> a) & 1;
				q[a] = upper ? high[a] : low[a];
				weight *= upper ? fraction[a] : 1.0 - fraction[a];
			}
			if (weight != 0.0)
				value += weight * static_cast<double>(m_operand.template evalAt<Mapped>(sourcePos(q, p.c)));
		}
		return value;
	}

	static std::size_t imageCount(const E& operand)
	{
		return static_cast<std::size_t>(std::max(operand.numImages(), 1));
	}

	E m_operand;
	std::vector<ImageDescriptorWorld> m_targetDescriptors;
	std::vector<ImageDescriptorWorld> m_sourceDescriptors;
	std::vector<std::shared_ptr<Deformation>> m_deformations;
	std::vector<DeformationValue> m_deformationValues;
	MatrixList m_targetToSourcePixel;
	MatrixList m_targetPixelToWorld;
	MatrixList m_sourceWorldToPixel;
	bool m_linear = false;
};
}
