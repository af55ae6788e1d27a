/*
 * Two expression nodes that each wrap a single operand held by value: one converts its values to a
 * fixed type, the other limits the device strategy the expression reports. Questions about size,
 * channels and CPU readiness go straight to the operand. `toTyped` rebuilds the operand first and
 * wraps the result again, so the wrapper survives typing, and `evalAt` then reads voxels through
 * it.
 */
#pragma once

#include "anatomy/imagemath/CpuEvaluation.h"
#include "host/lib/imagemath/OperatorBases.h"

#include <algorithm>

namespace Kestrion::ImageMath::internal
{
/// The operand's value converted to T (float or double); the descriptor stays the operand's.
template <typename E, typename T>
class CastWrapperTpl final
	: public ExprBaseTpl<CastWrapperTpl<E, T>>
	, public UnaryWrapperBase
	, public CastWrapperGl
{
public:
	static constexpr bool typed = true;
	static constexpr bool cpuReady = E::cpuReady;
	static constexpr bool linearOnly = E::linearOnly;
	// Conversion to T can round, so the result need not be a polynomial even where the operand is
	// one; no `slicePolynomial` is offered here.
	static constexpr int sliceDegree = -1;
	// Only the operand is retyped with U. The target T stays, so a cast to float is still a cast
	// to float in a tree typed for double.
	template <typename U>
	using Typed = CastWrapperTpl<typename E::template Typed<U>, T>;

	explicit CastWrapperTpl(const E& operand)
		: CastWrapperGl(CastWrapperGl::castType<T>())
		, m_operand(operand)
	{
	}
	CastWrapperTpl(const CastWrapperTpl&) = default;
	CastWrapperTpl& operator=(const CastWrapperTpl&) = delete;

	ImageDescriptor imgDesc() const override { return m_operand.imgDesc(); }
	int numImages() const override { return m_operand.numImages(); }
	int deviceStrategy() const override { return m_operand.deviceStrategy(); }
	GlExprInterface* operand() override { return &m_operand; }
	const GlExprInterface* operand() const override { return &m_operand; }

	template <typename U>
	Typed<U> toTyped() const
	{
		return Typed<U>(m_operand.template toTyped<U>());
	}

	template <bool Mapped = true, bool Unit = false>
	T evalAt(Pos p) const
	{
		// The operand computes in its own type and only its result is converted: with T = float, a
		// double 16777217 comes out as 16777216.
		return static_cast<T>(m_operand.template evalAt<Mapped, Unit>(p));
	}
	bool sameChannels(int a, int b) const { return m_operand.sameChannels(a, b); }
	bool unitStride(int c) const { return m_operand.unitStride(c); }
	void checkCpu(CpuCheck& check, const ReadGrid& grid) const { m_operand.checkCpu(check, grid); }

private:
	E m_operand;
};

/// Caps the operand's device strategy (at `Gpu` when built from an expression), so that an
/// expression whose leaves allow the GPU is offered to it whatever the target holds.
template <typename E>
class DeviceStrategyWrapperTpl final
	: public ExprBaseTpl<DeviceStrategyWrapperTpl<E>>
	, public UnaryWrapperBase
	, public DeviceStrategyWrapperGl
{
	// `toTyped` builds a wrapper around a different operand type, and its two-argument constructor
	// is private to that other class.
	template <typename>
	friend class DeviceStrategyWrapperTpl;

public:
	static constexpr bool typed = E::typed;
	static constexpr bool cpuReady = E::cpuReady;
	static constexpr bool linearOnly = E::linearOnly;
	static constexpr int sliceDegree = E::sliceDegree;
	template <typename T>
	using Typed = DeviceStrategyWrapperTpl<typename E::template Typed<T>>;

	explicit DeviceStrategyWrapperTpl(const ExprBaseTpl<E>& operand)
		: DeviceStrategyWrapperTpl(operand.derived(), Gpu)
	{
	}
	DeviceStrategyWrapperTpl(const DeviceStrategyWrapperTpl&) = default;
	DeviceStrategyWrapperTpl& operator=(const DeviceStrategyWrapperTpl&) = delete;

	int cap() const { return m_cap; }
	ImageDescriptor imgDesc() const override { return m_operand.imgDesc(); }
	int numImages() const override { return m_operand.numImages(); }
	// The smaller value wins, so the cap can lower the operand's strategy but never raise it.
	int deviceStrategy() const override { return std::min(m_operand.deviceStrategy(), m_cap); }
	GlExprInterface* operand() override { return &m_operand; }
	const GlExprInterface* operand() const override { return &m_operand; }

	template <typename T>
	Typed<T> toTyped() const
	{
		// Passes the cap on through the private constructor; the public one would set it to `Gpu`
		// again.
		return Typed<T>(m_operand.template toTyped<T>(), m_cap);
	}

	template <bool Mapped = true, bool Unit = false>
	auto evalAt(Pos p) const
	{
		return m_operand.template evalAt<Mapped, Unit>(p);
	}
	// Instantiated only when called, so the wrapper also compiles around operands that have no
	// `slicePolynomial`, such as a selection.
	void slicePolynomial(int z, int c, double* coefficients) const { m_operand.slicePolynomial(z, c, coefficients); }
	bool sameChannels(int a, int b) const { return m_operand.sameChannels(a, b); }
	bool unitStride(int c) const { return m_operand.unitStride(c); }
	void checkCpu(CpuCheck& check, const ReadGrid& grid) const { m_operand.checkCpu(check, grid); }

private:
	DeviceStrategyWrapperTpl(const E& operand, int cap)
		: m_operand(operand)
		, m_cap(cap)
	{
	}

	E m_operand;
	int m_cap;
};
}
