#pragma once

/// The sum reductions' CPU loops. Included only where an expression type is instantiated for
/// summing.

#include "anatomy/imagemath/ImageMath.h"
#include "host/core/Log.h"

#include <algorithm>
#include <cstring>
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
	// Leaves of other element types are read through exact copies of the first leaf's type, or,
	// when one holds values that type cannot hold, every leaf is read in double.
	const auto sumAs = [this](auto element) {
		using T = decltype(element);
		bool inDouble = false;
		Eigen::VectorXd sums = ReductionWrapperTpl<Op, typename E::template Typed<T>>(m_operand.template toTyped<T>(), Op(), Selection())
								   .reduceCpu(std::is_same_v<T, double> ? nullptr : &inDouble);
		if (inDouble)
			sums = ReductionWrapperTpl<Op, typename E::template Typed<double>>(m_operand.template toTyped<double>(), Op(), Selection())
					   .reduceCpu();
		return sums;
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
Eigen::VectorXd ReductionWrapperTpl<Op, E>::reduceCpu(bool* retryInDouble) const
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
		if (retryInDouble && check.retryInDouble())
			*retryInDouble = true;
		else
			Log::log(Log::Error, "AnatomyPlugin.ImageMath", "Failed to sum an image expression: " + check.error());
		return Eigen::VectorXd();
	}
	if (check.readsMapped())
		sumVoxels<true>(d, result);
	else
		sumVoxels<false>(d, result);
	return result;
}

/// A typed sum operand along one row of its grid: a product whose factors are either polynomials
/// in x (constants, coordinates: no image is read) or image factors, read per voxel. The sum of
/// channel c over a row is then Σ_k p_k · Σ_x x^k · I(x), p the product of the polynomials and I
/// the product of the image factors: the image is read once per row whatever the coordinates
/// make of it, and channels whose image factors agree (`sameChannels`) share one pass.
template <typename E>
struct RowSplit
{
	static constexpr bool polynomial = E::rowDegree >= 0;
	static constexpr int degree = polynomial ? E::rowDegree : 0;

	static void coefficients(const E& e, int y, int z, int c, double* p)
	{
		if constexpr (polynomial)
			e.rowPolynomial(y, z, c, p);
		else
			p[0] = 1.0;
	}
	template <bool Mapped, bool Unit>
	static double image(const E& e, Pos p)
	{
		if constexpr (polynomial)
			return 1.0;
		else
			return static_cast<double>(e.template evalAt<Mapped, Unit>(p));
	}
	static bool sameImage(const E& e, int a, int b)
	{
		if constexpr (polynomial)
			return true;
		else
			return e.sameChannels(a, b);
	}
	static bool unitStride(const E& e, int c)
	{
		if constexpr (polynomial)
			return true;
		else
			return e.unitStride(c);
	}
	static void prefetch(const E& e, std::uint64_t v)
	{
		if constexpr (!polynomial)
			prefetchVoxel(e, v, 0);
	}
};

template <typename L, typename R>
struct RowSplit<BinaryOpTpl<ImgOps::mult, L, R>>
{
	using Node = BinaryOpTpl<ImgOps::mult, L, R>;
	using Left = RowSplit<L>;
	using Right = RowSplit<R>;
	static constexpr int degree = Left::degree + Right::degree;

	static void coefficients(const Node& e, int y, int z, int c, double* p)
	{
		double l[Left::degree + 1];
		double r[Right::degree + 1];
		Left::coefficients(e.left(), y, z, c, l);
		Right::coefficients(e.right(), y, z, c, r);
		multiplyPolynomials(l, Left::degree, r, Right::degree, p);
	}
	template <bool Mapped, bool Unit>
	static double image(const Node& e, Pos p)
	{
		return Left::template image<Mapped, Unit>(e.left(), p) * Right::template image<Mapped, Unit>(e.right(), p);
	}
	static bool sameImage(const Node& e, int a, int b)
	{
		return Left::sameImage(e.left(), a, b) && Right::sameImage(e.right(), a, b);
	}
	static bool unitStride(const Node& e, int c) { return Left::unitStride(e.left(), c) && Right::unitStride(e.right(), c); }
	static void prefetch(const Node& e, std::uint64_t v)
	{
		Left::prefetch(e.left(), v);
		Right::prefetch(e.right(), v);
	}
};

/// Voxels per block of a row, over which the moments are taken about the block's start (their
/// offsets come from a table). A multiple of 16, the sums' stride.
inline constexpr int rowBlock = 256;

/// How far ahead of the voxel being summed its image elements are asked for: about two
/// kilobytes of float, what the memory's latency needs to be hidden at one thread.
inline constexpr std::uint64_t prefetchVoxels = 512;

/// Four doubles in one vector register where the processor has them (two halves otherwise).
typedef double Quad __attribute__((vector_size(32)));

/// Σ k^i · w, i = 0 … Degree, over runs of 16 values, in four independent vector sums per moment:
/// one chain of additions would wait on every addition. Named sums, not arrays, so that they stay
/// in registers.
template <int Degree>
struct MomentSums
{
	Quad a0 = {}, a1 = {}, a2 = {}, a3 = {};
	Quad b0 = {}, b1 = {}, b2 = {}, b3 = {};
	Quad c0 = {}, c1 = {}, c2 = {}, c3 = {};

	/// Adds the 16 values from w with their offsets k and squares k2.
	void add(const double* w, const double* k, const double* k2)
	{
		Quad w0, w1, w2, w3;
		std::memcpy(&w0, w, sizeof w0);
		std::memcpy(&w1, w + 4, sizeof w1);
		std::memcpy(&w2, w + 8, sizeof w2);
		std::memcpy(&w3, w + 12, sizeof w3);
		a0 += w0;
		a1 += w1;
		a2 += w2;
		a3 += w3;
		if constexpr (Degree >= 1)
			addWeighted(k, w0, w1, w2, w3, b0, b1, b2, b3);
		if constexpr (Degree >= 2)
			addWeighted(k2, w0, w1, w2, w3, c0, c1, c2, c3);
	}
	double total(int moment) const
	{
		const Quad s = moment == 0 ? (a0 + a1) + (a2 + a3) : (moment == 1 ? (b0 + b1) + (b2 + b3) : (c0 + c1) + (c2 + c3));
		return (s[0] + s[1]) + (s[2] + s[3]);
	}

private:
	static void addWeighted(const double* f, const Quad& w0, const Quad& w1, const Quad& w2, const Quad& w3, Quad& s0, Quad& s1,
		Quad& s2, Quad& s3)
	{
		Quad f0, f1, f2, f3;
		std::memcpy(&f0, f, sizeof f0);
		std::memcpy(&f1, f + 4, sizeof f1);
		std::memcpy(&f2, f + 8, sizeof f2);
		std::memcpy(&f3, f + 12, sizeof f3);
		s0 += f0 * w0;
		s1 += f1 * w1;
		s2 += f2 * w2;
		s3 += f3 * w3;
	}
};

/// 0, 1, … rowBlock − 1 and their squares as doubles: the offsets within a block, read rather
/// than converted in the vector loops.
struct BlockOffsets
{
	double k[rowBlock];
	double k2[rowBlock];
	BlockOffsets()
	{
		for (int i = 0; i < rowBlock; ++i)
		{
			k[i] = i;
			k2[i] = static_cast<double>(i) * i;
		}
	}
};
inline const BlockOffsets blockOffsets;

/// Adds Σ_x x^k · I(x), k = 0 … degree, of channel c over the row (y, z) to `moments`. Sixteen
/// image values at a time go to a small array in one vector loop (the node data stay loop
/// invariants, which a reduction in the same loop would not let them be) and into the sums.
template <bool Mapped, bool Unit, typename E>
#if defined(__GNUC__)
// Inlined into the vector-width clone below, which compiles it for its own instruction set.
__attribute__((always_inline))
#endif
inline void addRowMoments(const E& expr, int X, int y, int z, int c, int C, std::uint64_t first, double* __restrict moments)
{
	using Split = RowSplit<E>;
	static_assert(Split::degree <= 2, "rows are summed up to second moments");
	const auto channels = static_cast<std::uint64_t>(C);
	for (int x0 = 0; x0 < X; x0 += rowBlock)
	{
		const int n = std::min(rowBlock, X - x0);
		MomentSums<Split::degree> sums;
		int k = 0;
		for (; k + 16 <= n; k += 16)
		{
			if constexpr (Unit)
				Split::prefetch(expr, first + static_cast<std::uint64_t>(x0 + k) + prefetchVoxels);
			double w[16];
#pragma omp simd
			for (int j = 0; j < 16; ++j)
			{
				const int x = x0 + k + j;
				const std::uint64_t v = first + static_cast<std::uint64_t>(x);
				w[j] = Split::template image<Mapped, Unit>(expr, Pos{x, y, z, c, Unit ? v : v * channels + static_cast<std::uint64_t>(c), v});
			}
			sums.add(w, blockOffsets.k + k, blockOffsets.k2 + k);
		}
		if (k < n)
		{
			double w[16] = {};
			for (int j = 0; k + j < n; ++j)
			{
				const int x = x0 + k + j;
				const std::uint64_t v = first + static_cast<std::uint64_t>(x);
				w[j] = Split::template image<Mapped, Unit>(expr, Pos{x, y, z, c, Unit ? v : v * channels + static_cast<std::uint64_t>(c), v});
			}
			sums.add(w, blockOffsets.k + k, blockOffsets.k2 + k);
		}
		const double s0 = sums.total(0);
		const double s1 = sums.total(1);
		const double s2 = sums.total(2);
		// Σ (x0 + k)^i w from the moments about the block's start.
		const double start = x0;
		moments[0] += s0;
		if constexpr (Split::degree >= 1)
			moments[1] += start * s0 + s1;
		if constexpr (Split::degree >= 2)
			moments[2] += start * start * s0 + 2.0 * start * s1 + s2;
	}
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 32-byte vectors where the processor has them (see writeRunAvx2).
template <bool Mapped, bool Unit, typename E>
__attribute__((target("avx2,fma"))) void addRowMomentsAvx2(
	const E& expr, int X, int y, int z, int c, int C, std::uint64_t first, double* __restrict moments)
{
	addRowMoments<Mapped, Unit>(expr, X, y, z, c, C, first, moments);
}
#endif

/// `addRowMoments` with the widest vectors the processor has and, where the channel allows it,
/// unit-stride reads.
template <bool Mapped, typename E>
void addRowMomentsDispatched(const E& expr, bool unit, bool wide, int X, int y, int z, int c, int C, std::uint64_t first, double* moments)
{
#if defined(__x86_64__) && defined(__GNUC__)
	if (wide)
	{
		if (unit)
			addRowMomentsAvx2<Mapped, true>(expr, X, y, z, c, C, first, moments);
		else
			addRowMomentsAvx2<Mapped, false>(expr, X, y, z, c, C, first, moments);
		return;
	}
#else
	(void)wide;
#endif
	if (unit)
		addRowMoments<Mapped, true>(expr, X, y, z, c, C, first, moments);
	else
		addRowMoments<Mapped, false>(expr, X, y, z, c, C, first, moments);
}

template <typename Op, typename E>
template <bool Mapped>
void ReductionWrapperTpl<Op, E>::sumVoxels(const ImageDescriptor& d, Eigen::VectorXd& result) const
{
	using Split = RowSplit<E>;
	constexpr int terms = Split::degree + 1;
	const int X = d.width();
	const int Y = d.height();
	const int C = d.channels();
	const std::int64_t rows = static_cast<std::int64_t>(Y) * static_cast<std::int64_t>(d.slices());
	// Each channel reads the image factors of the first channel that has the same ones.
	std::vector<int> source(static_cast<std::size_t>(C));
	std::vector<char> unit(static_cast<std::size_t>(C));
	for (int c = 0; c < C; ++c)
	{
		source[static_cast<std::size_t>(c)] = c;
		unit[static_cast<std::size_t>(c)] = Split::unitStride(m_operand, c);
		for (int b = 0; b < c; ++b)
			if (source[static_cast<std::size_t>(b)] == b && Split::sameImage(m_operand, b, c))
			{
				source[static_cast<std::size_t>(c)] = b;
				break;
			}
	}
#if defined(__x86_64__) && defined(__GNUC__)
	const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
	const bool wide = false;
#endif
	// Rows in chunks of about 64k voxels handed to whichever thread is free (a thread that the
	// system holds back then delays no other), partial sums per thread, added to the total once.
	const std::int64_t chunk = std::max<std::int64_t>(1, (std::int64_t(1) << 16) / std::max(X, 1));
#pragma omp parallel
	{
		std::vector<double> moments(static_cast<std::size_t>(C) * terms);
		std::vector<double> partial(static_cast<std::size_t>(C), 0.0);
		double p[terms];
#pragma omp for schedule(dynamic, chunk) nowait
		for (std::int64_t row = 0; row < rows; ++row)
		{
			const int y = static_cast<int>(row % Y);
			const int z = static_cast<int>(row / Y);
			const std::uint64_t first = static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(X);
			std::fill(moments.begin(), moments.end(), 0.0);
			for (int c = 0; c < C; ++c)
			{
				if (source[static_cast<std::size_t>(c)] != c)
					continue;
				addRowMomentsDispatched<Mapped>(m_operand, unit[static_cast<std::size_t>(c)] != 0, wide, X, y, z, c, C, first,
					moments.data() + static_cast<std::size_t>(c) * terms);
			}
			for (int c = 0; c < C; ++c)
			{
				Split::coefficients(m_operand, y, z, c, p);
				const double* m = moments.data() + static_cast<std::size_t>(source[static_cast<std::size_t>(c)]) * terms;
				double s = 0.0;
				for (int k = 0; k < terms; ++k)
					s += p[k] * m[k];
				partial[static_cast<std::size_t>(c)] += s;
			}
		}
		for (int c = 0; c < C; ++c)
		{
			double& total = result[c];
#pragma omp atomic
			total += partial[static_cast<std::size_t>(c)];
		}
	}
}
}
