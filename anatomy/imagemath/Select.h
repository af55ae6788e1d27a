#pragma once

#include "anatomy/imagemath/CpuEvaluation.h"
#include "host/lib/imagemath/CombineImageDescriptors.h"
#include "host/lib/imagemath/OperatorBases.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

namespace Kestrion::ImageMath::internal
{
/// Per voxel: A where the condition holds at channel 0 of the voxel, else B, in every channel.
/// Only the chosen branch is evaluated.
template <typename C, typename A, typename B>
class SelectTpl final
	: public ExprBaseTpl<SelectTpl<C, A, B>>
	, public SelectBase
	, public SelectGl
{
public:
	static constexpr bool typed = true;
	static constexpr bool cpuReady = C::cpuReady && A::cpuReady && B::cpuReady;
	static constexpr bool linearOnly = false;
	static constexpr int sliceDegree = -1;
	template <typename T>
	using Typed = SelectTpl<typename C::template Typed<T>, typename A::template Typed<T>, typename B::template Typed<T>>;

	SelectTpl(const C& condition, const A& whereTrue, const B& elsewhere)
		: m_condition(condition)
		, m_lhs(whereTrue)
		, m_rhs(elsewhere)
	{
		// Typed forms keep the condition's grid: the CPU loop indexes the condition with it.
		if constexpr (cpuReady)
			m_conditionDesc = m_condition.imgDesc();
	}
	SelectTpl(const SelectTpl&) = default;
	SelectTpl& operator=(const SelectTpl&) = delete;

	/// The branches' grid; the condition counts as many channels as the wider branch.
	ImageDescriptor imgDesc() const override
	{
		const ImageDescriptor a = m_lhs.imgDesc();
		const ImageDescriptor b = m_rhs.imgDesc();
		ImageDescriptor c = m_condition.imgDesc();
		c.setChannels(std::max(a.channels(), b.channels()));
		return combineImageDescriptors({a, b, c}, false, std::nullopt);
	}
	int numImages() const override { return std::max({m_condition.numImages(), m_lhs.numImages(), m_rhs.numImages()}); }
	int deviceStrategy() const override
	{
		return std::min({m_condition.deviceStrategy(), m_lhs.deviceStrategy(), m_rhs.deviceStrategy()});
	}

	const GlExprInterface* lhs() const override { return &m_lhs; }
	GlExprInterface* lhs() override { return &m_lhs; }
	const GlExprInterface* rhs() const override { return &m_rhs; }
	GlExprInterface* rhs() override { return &m_rhs; }
	const GlExprInterface* condition() const override { return &m_condition; }
	GlExprInterface* condition() override { return &m_condition; }

	template <typename T>
	Typed<T> toTyped() const
	{
		return Typed<T>(m_condition.template toTyped<T>(), m_lhs.template toTyped<T>(), m_rhs.template toTyped<T>());
	}

	template <bool Mapped = true, bool Unit = false>
	auto evalAt(Pos p) const
	{
		using Value =
			std::common_type_t<decltype(m_lhs.template evalAt<Mapped, Unit>(p)), decltype(m_rhs.template evalAt<Mapped, Unit>(p))>;
		// The condition lies on the same grid (see checkCpu).
		const std::uint64_t j = Unit ? p.v : p.v * static_cast<std::uint64_t>(m_conditionDesc.channels());
		if (m_condition.template evalAt<Mapped, Unit>(Pos{p.x, p.y, p.z, 0, j, p.v}))
			return static_cast<Value>(m_lhs.template evalAt<Mapped, Unit>(p));
		return static_cast<Value>(m_rhs.template evalAt<Mapped, Unit>(p));
	}
	/// The condition is read at channel 0 for every channel.
	bool sameChannels(int a, int b) const { return m_lhs.sameChannels(a, b) && m_rhs.sameChannels(a, b); }
	bool unitStride(int c) const { return m_condition.unitStride(0) && m_lhs.unitStride(c) && m_rhs.unitStride(c); }
	void checkCpu(CpuCheck& check, const ReadGrid& grid) const
	{
		const ImageDescriptor& c = m_conditionDesc;
		if (c.dimensions() != grid.dims || c.channels() < 1)
			check.fail(fmt::format("a selection's condition of {}x{}x{} voxels with {} channels does not cover the grid of "
								   "{}x{}x{} voxels",
				c.width(), c.height(), c.slices(), c.channels(), grid.dims.x(), grid.dims.y(), grid.dims.z()));
		// The condition is read at channel 0 of the voxel, for every channel written.
		m_condition.checkCpu(check, ReadGrid{grid.dims, c.channels(), grid.sameElement && grid.channels == 1 && c.channels() == 1});
		m_lhs.checkCpu(check, grid);
		m_rhs.checkCpu(check, grid);
	}

private:
	C m_condition;
	A m_lhs;
	B m_rhs;
	ImageDescriptor m_conditionDesc;
};
}
