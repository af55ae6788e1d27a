/*
 * Two expression nodes that rearrange channels lazily: one picks channels of a single operand, the
 * other puts the channels of two operands end to end. Neither holds pixels; `evalAt` turns a
 * position in the node's own layout into one in the operand's layout, keeping x, y, z and the
 * voxel index v and working out channel c and linear index i afresh. An untyped tree becomes
 * evaluable on the CPU through `toTyped`. `checkCpu` must then accept the read grid before
 * `evalAt`, whose table lookups do no range test, and `unitStride` must hold before `Unit` is
 * used.
 */
#pragma once

#include "anatomy/imagemath/CpuEvaluation.h"
#include "host/lib/imagemath/CombineImageDescriptors.h"
#include "host/lib/imagemath/OperatorBases.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace Kestrion::ImageMath::internal
{
/// A view of the operand's channels: output channel k shows the operand's channel indices[k]
/// at the same voxel. More than four output channels keep the view on the CPU.
template <typename E>
class ChannelSwizzleViewTpl final
	: public ExprBaseTpl<ChannelSwizzleViewTpl<E>>
	, public ChannelSwizzleViewBase
	, public ChannelSwizzleViewGl
{
public:
	static constexpr bool typed = E::typed;
	static constexpr bool cpuReady = E::cpuReady;
	static constexpr bool linearOnly = false;
	static constexpr int sliceDegree = E::sliceDegree;
	template <typename T>
	using Typed = ChannelSwizzleViewTpl<typename E::template Typed<T>>;

	// The descriptor is taken from the stored copy of the operand, and only in forms ready for the
	// CPU; in other forms `m_operandDesc` stays default-constructed, so the CPU methods that read
	// it have no meaning there.
	ChannelSwizzleViewTpl(const E& operand, const std::vector<std::size_t>& indices)
		: ChannelSwizzleViewBase(indices)
		, m_operand(operand)
	{
		// Typed forms keep the operand's layout: the CPU value indexes the operand with it.
		if constexpr (cpuReady)
			m_operandDesc = m_operand.imgDesc();
	}
	ChannelSwizzleViewTpl(const ChannelSwizzleViewTpl&) = default;
	ChannelSwizzleViewTpl& operator=(const ChannelSwizzleViewTpl&) = delete;

	int numImages() const override { return m_operand.numImages(); }
	int deviceStrategy() const override
	{
		return std::min(m_operand.deviceStrategy(), indices().size() <= 4 ? int(GpuIfTargetHasGl) : int(CpuOnly));
	}
	const GlExprInterface* operand() const override { return &m_operand; }
	GlExprInterface* operand() override { return &m_operand; }

	template <typename T>
	Typed<T> toTyped() const
	{
		// Goes through the constructor again, so the typed view takes its descriptor from the
		// typed operand.
		return Typed<T>(m_operand.template toTyped<T>(), indices());
	}

	template <bool Mapped = true, bool Unit = false>
	auto evalAt(Pos p) const
	{
		// `unitStride` accepts only operands with one channel, so the channel read is 0 and the
		// linear index equals the voxel index.
		if constexpr (Unit)
			return m_operand.template evalAt<Mapped, Unit>(Pos{p.x, p.y, p.z, 0, p.v, p.v});
		else
		{
			// The linear index is rebuilt from v because the view and its operand can differ in
			// channel count. Showing channel 2 of a three-channel operand at voxel 10 reads
			// element 10 · 3 + 2 = 32, whatever p.i was.
			const int channel = static_cast<int>(indices()[static_cast<std::size_t>(p.c)]);
			const auto operandChannels = static_cast<std::uint64_t>(m_operandDesc.channels());
			return m_operand.template evalAt<Mapped>(
				Pos{p.x, p.y, p.z, channel, p.v * operandChannels + static_cast<std::uint64_t>(channel), p.v});
		}
	}
	void prefetchVoxel(std::uint64_t v) const { internal::prefetchVoxel(m_operand, v, 0); }
	void slicePolynomial(int z, int c, double* coefficients) const
	{
		// Renaming a channel leaves the dependence on x and y alone, so the operand's coefficients
		// and degree pass through as they are.
		m_operand.slicePolynomial(z, static_cast<int>(indices()[static_cast<std::size_t>(c)]), coefficients);
	}
	bool sameChannels(int a, int b) const
	{
		// Two output channels showing the same operand channel, as with indices {1, 1}, ask the
		// operand to compare that channel with itself.
		return m_operand.sameChannels(static_cast<int>(indices()[static_cast<std::size_t>(a)]), static_cast<int>(indices()[static_cast<std::size_t>(b)]));
	}
	bool unitStride(int) const { return m_operandDesc.channels() == 1 && m_operand.unitStride(0); }
	void checkCpu(CpuCheck& check, const ReadGrid& grid) const
	{
		// A view may be read for fewer channels than it shows, but not for more, since `evalAt`
		// would index past the end of the list.
		const std::vector<std::size_t>& shown = indices();
		if (static_cast<std::size_t>(grid.channels) > shown.size())
			check.fail(fmt::format("a channel view of {} channels is read for {} channels", shown.size(), grid.channels));
		// The view is an identity only if both layouts have the same channel count and each
		// channel read shows itself. Indices {0} over three channels fail here already: element v
		// of the view is element 3 · v of the operand.
		bool identity = grid.channels == m_operandDesc.channels();
		// The count is clamped at 0 before the cast; a negative one would become a huge unsigned
		// bound.
		for (std::size_t k = 0; k < std::min(shown.size(), static_cast<std::size_t>(std::max(grid.channels, 0))); ++k)
		{
			if (shown[k] >= static_cast<std::size_t>(m_operandDesc.channels()))
			{
				check.fail(fmt::format("a channel view shows channel {} of an operand with {} channels", shown[k],
					m_operandDesc.channels()));
				break;
			}
			identity = identity && shown[k] == k;
		}
		// The operand is checked on its own channel count, and even after a failure above, so that
		// an unreadable leaf can still report its reason. With indices {2, 1, 0} written in place,
		// channel 0 would read channel 2, so `sameElement` is passed on only for an identity view.
		m_operand.checkCpu(check, ReadGrid{grid.dims, m_operandDesc.channels(), grid.sameElement && identity});
	}

private:
	E m_operand;
	ImageDescriptor m_operandDesc;
};

/// The channels of E1 followed by those of E2.
template <typename E1, typename E2>
class CombineChannelsTpl final
	: public ExprBaseTpl<CombineChannelsTpl<E1, E2>>
	, public CombineChannelsBase
	, public CombineChannelsGl
{
	using First = std::remove_const_t<E1>;
	using Second = std::remove_const_t<E2>;

public:
	static constexpr bool typed = First::typed && Second::typed;
	static constexpr bool cpuReady = First::cpuReady && Second::cpuReady;
	static constexpr bool linearOnly = false;
	// The higher of the two degrees, since one layout must hold either operand's polynomial; -1 as
	// soon as one operand has none.
	static constexpr int sliceDegree =
		First::sliceDegree >= 0 && Second::sliceDegree >= 0 ? std::max(First::sliceDegree, Second::sliceDegree) : -1;
	template <typename T>
	using Typed = CombineChannelsTpl<const typename First::template Typed<T>, const typename Second::template Typed<T>>;

	// Members are initialised in declaration order: the counts are read from the stored operands,
	// not from the moved-from parameters, and the total from the counts.
	CombineChannelsTpl(First first, Second second)
		: m_first(std::move(first))
		, m_second(std::move(second))
		, m_counts{m_first.imgDesc().channels(), m_second.imgDesc().channels()}
		, m_total(m_counts[0] + m_counts[1])
	{
		// Fills two parallel tables indexed by output channel. Counts of 3 and 1 give operands {0,
		// 0, 0, 1} and channel indices {0, 1, 2, 0}.
		for (int input = 0; input < 2; ++input)
			for (int c = 0; c < m_counts[static_cast<std::size_t>(input)]; ++c)
			{
				m_channelOperands.push_back(input);
				m_channelIndices.push_back(c);
			}
	}
	CombineChannelsTpl(const CombineChannelsTpl&) = default;
	CombineChannelsTpl& operator=(const CombineChannelsTpl&) = delete;

	/// The operands' grid with the stored channel total.
	ImageDescriptor imgDesc() const override
	{
		ImageDescriptor result = combineImageDescriptors({m_first.imgDesc(), m_second.imgDesc()}, true, std::nullopt);
		result.setChannels(m_total);
		return result;
	}
	int numImages() const override { return std::max(m_first.numImages(), m_second.numImages()); }
	int deviceStrategy() const override { return std::min(m_first.deviceStrategy(), m_second.deviceStrategy()); }

	// The pointers refer to members of this node and are valid only as long as it lives.
	std::vector<GlExprInterface*> operands() override { return {&m_first, &m_second}; }
	std::vector<const GlExprInterface*> operands() const override { return {&m_first, &m_second}; }
	const std::vector<int>& channelOperands() const override { return m_channelOperands; }
	const std::vector<int>& channelIndices() const override { return m_channelIndices; }
	int channelTotal() const { return m_total; }
	const std::array<int, 2>& channelCounts() const { return m_counts; }

	template <typename T>
	Typed<T> toTyped() const
	{
		return Typed<T>(m_first.template toTyped<T>(), m_second.template toTyped<T>());
	}

	/// Channel l of the combination: channel j of operand k at the same voxel.
	template <bool Mapped = true, bool Unit = false>
	double evalAt(Pos p) const
	{
		const int input = m_channelOperands[static_cast<std::size_t>(p.c)];
		const int channel = m_channelIndices[static_cast<std::size_t>(p.c)];
		// Places the voxel in the chosen operand's layout. With counts 3 and 1 at voxel 5, output
		// channel 2 reads element 5 · 3 + 2 = 17 of the first operand and output channel 3 reads
		// element 5 · 1 + 0 = 5 of the second. With `Unit` the index is the voxel's own.
		const auto at = [&](int count) {
			return Pos{p.x, p.y, p.z, channel, Unit ? p.v : p.v * static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(channel), p.v};
		};
		if (input == 0)
			return static_cast<double>(m_first.template evalAt<Mapped, Unit>(at(m_counts[0])));
		if (input == 1)
			return static_cast<double>(m_second.template evalAt<Mapped, Unit>(at(m_counts[1])));
		return 0.0;
	}
	void slicePolynomial(int z, int c, double* coefficients) const
	{
		// Checked only when this member is instantiated, so combinations of degree -1 still
		// compile as long as nobody asks for their polynomial.
		static_assert(sliceDegree >= 0, "a polynomial over slices");
		const int input = m_channelOperands[static_cast<std::size_t>(c)];
		const int channel = m_channelIndices[static_cast<std::size_t>(c)];
		if (input == 0)
			widened<First>(m_first, z, channel, coefficients);
		else if (input == 1)
			widened<Second>(m_second, z, channel, coefficients);
		else
			std::fill(coefficients, coefficients + slicePolynomialSize(sliceDegree), 0.0);
	}
	bool sameChannels(int a, int b) const
	{
		// Channels from different operands count as different, even if their values happen to
		// agree.
		const int input = m_channelOperands[static_cast<std::size_t>(a)];
		if (input != m_channelOperands[static_cast<std::size_t>(b)])
			return false;
		const int ca = m_channelIndices[static_cast<std::size_t>(a)];
		const int cb = m_channelIndices[static_cast<std::size_t>(b)];
		return input == 0 ? m_first.sameChannels(ca, cb) : (input == 1 ? m_second.sameChannels(ca, cb) : true);
	}
	bool unitStride(int c) const
	{
		const int input = m_channelOperands[static_cast<std::size_t>(c)];
		const int channel = m_channelIndices[static_cast<std::size_t>(c)];
		// An operand with several channels interleaves them, so its elements for one channel are
		// not adjacent; hence the test for a count of 1.
		if (input == 0)
			return m_counts[0] == 1 && m_first.unitStride(channel);
		if (input == 1)
			return m_counts[1] == 1 && m_second.unitStride(channel);
		return true;
	}
	void checkCpu(CpuCheck& check, const ReadGrid& grid) const
	{
		if (grid.channels != m_total)
			check.fail(fmt::format("a combination of {} channels is read for {} channels", m_total, grid.channels));
		// Each operand is checked on the same voxels but with its own channel count. Linear
		// indices differ between the layouts, so neither operand is taken to be read at the
		// element being written.
		m_first.checkCpu(check, ReadGrid{grid.dims, m_counts[0], false});
		m_second.checkCpu(check, ReadGrid{grid.dims, m_counts[1], false});
	}

private:
	/// An operand's polynomial in the layout of this node's degree.
	template <typename Operand>
	static void widened(const Operand& operand, int z, int c, double* coefficients)
	{
		// The operand writes in its own, possibly smaller layout first. Going from degree 1 to 2,
		// the coefficient of x moves from position 2 to position 3, so writing straight into the
		// output would misplace it.
		double own[slicePolynomialSize(Operand::sliceDegree)];
		operand.slicePolynomial(z, c, own);
		widenSlicePolynomial(own, Operand::sliceDegree, coefficients, sliceDegree);
	}

	// The order of these four members matters: the counts are initialised from the operands and
	// the total from the counts.
	First m_first;
	Second m_second;
	std::array<int, 2> m_counts;
	int m_total;
	std::vector<int> m_channelOperands;
	std::vector<int> m_channelIndices;
};
}
