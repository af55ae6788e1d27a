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

/// A typed sum operand over one slice of its grid: a product whose factors are either
/// polynomials in x and y (constants, coordinates: no image is read) or image factors, read per
/// voxel. The sum of channel c over a slice is then Σ_ij q_ij · Σ x^i · y^j · I(x, y), q the
/// product of the polynomials and I the product of the image factors: the image is read once
/// whatever the coordinates make of it, the polynomials are worked out once per slice rather
/// than per row, and channels whose image factors agree (`sameChannels`) share one pass.
template <typename E>
struct SliceSplit
{
	static constexpr bool polynomial = E::sliceDegree >= 0;
	static constexpr int degree = polynomial ? E::sliceDegree : 0;

	static void coefficients(const E& e, int z, int c, double* q)
	{
		if constexpr (polynomial)
			e.slicePolynomial(z, c, q);
		else
			q[0] = 1.0;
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
struct SliceSplit<BinaryOpTpl<ImgOps::mult, L, R>>
{
	using Node = BinaryOpTpl<ImgOps::mult, L, R>;
	using Left = SliceSplit<L>;
	using Right = SliceSplit<R>;
	static constexpr int degree = Left::degree + Right::degree;

	static void coefficients(const Node& e, int z, int c, double* q)
	{
		double l[slicePolynomialSize(Left::degree)];
		double r[slicePolynomialSize(Right::degree)];
		Left::coefficients(e.left(), z, c, l);
		Right::coefficients(e.right(), z, c, r);
		multiplySlicePolynomials(l, Left::degree, r, Right::degree, q);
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

/// Voxels per block of a row, over which the moments in x are taken about the block's start
/// (their offsets come from a table). A multiple of 16, the sums' stride.
inline constexpr int rowBlock = 256;

/// How far ahead of the voxel being summed its image elements are asked for: about two
/// kilobytes of float, what the memory's latency needs to be hidden at one thread.
inline constexpr std::uint64_t prefetchVoxels = 512;

/// Voxels per piece of work handed to a thread: part of a slice, or whole slices.
inline constexpr std::uint64_t pieceVoxels = std::uint64_t(1) << 16;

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
		add(w0, w1, w2, w3, k, k2);
	}
	/// Adds the first `count` of the 16 values from w; the others count as 0 whatever they hold.
	void addFirst(const double* w, int count, const double* k, const double* k2)
	{
		Quad w0, w1, w2, w3;
		std::memcpy(&w0, w, sizeof w0);
		std::memcpy(&w1, w + 4, sizeof w1);
		std::memcpy(&w2, w + 8, sizeof w2);
		std::memcpy(&w3, w + 12, sizeof w3);
		// k holds the block offsets of the 16 values, consecutive whole numbers.
		Quad f0, f1, f2, f3;
		std::memcpy(&f0, k, sizeof f0);
		std::memcpy(&f1, k + 4, sizeof f1);
		std::memcpy(&f2, k + 8, sizeof f2);
		std::memcpy(&f3, k + 12, sizeof f3);
		const double end = k[0] + count;
		const Quad zero = {};
		w0 = f0 < end ? w0 : zero;
		w1 = f1 < end ? w1 : zero;
		w2 = f2 < end ? w2 : zero;
		w3 = f3 < end ? w3 : zero;
		add(w0, w1, w2, w3, k, k2);
	}

private:
	void add(const Quad& w0, const Quad& w1, const Quad& w2, const Quad& w3, const double* k, const double* k2)
	{
		a0 += w0;
		a1 += w1;
		a2 += w2;
		a3 += w3;
		if constexpr (Degree >= 1)
			addWeighted(k, w0, w1, w2, w3, b0, b1, b2, b3);
		if constexpr (Degree >= 2)
			addWeighted(k2, w0, w1, w2, w3, c0, c1, c2, c3);
	}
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

/// Σ x^i · y^j · w, i + j ≤ Degree, over the rows of a piece of a slice, kept in vectors until the
/// piece ends: the moments in x of the current row (`r`), and those of the rows before it
/// weighted by y^j (`s`, named by i and j).
template <int Degree>
struct SliceSums
{
	Quad r0 = {}, r1 = {}, r2 = {};
	Quad s00 = {}, s10 = {}, s20 = {}, s01 = {}, s11 = {}, s02 = {};

	/// Adds a block of the row whose offsets count from x = start.
	void addBlock(double start, const MomentSums<Degree>& block)
	{
		const Quad b0 = (block.a0 + block.a1) + (block.a2 + block.a3);
		r0 += b0;
		if constexpr (Degree >= 1)
		{
			const Quad b1 = (block.b0 + block.b1) + (block.b2 + block.b3);
			r1 += start * b0 + b1;
			if constexpr (Degree >= 2)
				r2 += (start * start) * b0 + (2.0 * start) * b1 + ((block.c0 + block.c1) + (block.c2 + block.c3));
		}
	}
	/// Weighs the current row's moments by its y and starts the next row.
	void endRow(double y)
	{
		s00 += r0;
		if constexpr (Degree >= 1)
		{
			s10 += r1;
			s01 += y * r0;
		}
		if constexpr (Degree >= 2)
		{
			s20 += r2;
			s11 += y * r1;
			s02 += (y * y) * r0;
		}
		r0 = r1 = r2 = Quad{};
	}
	/// Adds the moments to `moments`, in the layout of the slice polynomials of degree Degree.
	void addTo(double* moments) const
	{
		constexpr int n = Degree + 1;
		moments[0] += total(s00);
		if constexpr (Degree >= 1)
		{
			moments[1] += total(s01);
			moments[n] += total(s10);
		}
		if constexpr (Degree >= 2)
		{
			moments[2] += total(s02);
			moments[n + 1] += total(s11);
			moments[2 * n] += total(s20);
		}
	}

private:
	static double total(const Quad& s) { return (s[0] + s[1]) + (s[2] + s[3]); }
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

/// The grid a sum walks: its row length, rows per slice, channels and voxel count.
struct SumGrid
{
	int X;
	int Y;
	int C;
	std::uint64_t voxels;
};

/// Adds the moments of channel c over voxels x = xBegin … xEnd − 1 of row (y, z), whose first
/// voxel is `rowFirst`, to `sums` and ends the row. Sixteen image values at a time go to a small
/// array in one vector loop (the node data stay loop invariants, which a reduction in the same
/// loop would not let them be) and into the sums. A row's last values fill their group with zeros:
/// read in the same vector loop where every element read lies in the image (unit stride), and one
/// at a time otherwise.
template <bool Mapped, bool Unit, typename E>
#if defined(__GNUC__)
// Inlined into the vector-width clone below, which compiles it for its own instruction set.
__attribute__((always_inline))
#endif
inline void addRowSegment(const E& expr, const SumGrid& grid, int xBegin, int xEnd, int y, int z, int c, std::uint64_t rowFirst,
	SliceSums<SliceSplit<E>::degree>& sums)
{
	using Split = SliceSplit<E>;
	const auto channels = static_cast<std::uint64_t>(grid.C);
	const auto at = [&](int x) {
		const std::uint64_t v = rowFirst + static_cast<std::uint64_t>(x);
		return Pos{x, y, z, c, Unit ? v : v * channels + static_cast<std::uint64_t>(c), v};
	};
	for (int x0 = xBegin; x0 < xEnd; x0 += rowBlock)
	{
		const int n = std::min(rowBlock, xEnd - x0);
		MomentSums<Split::degree> block;
		int k = 0;
		for (; k + 16 <= n; k += 16)
		{
			if constexpr (Unit)
				Split::prefetch(expr, rowFirst + static_cast<std::uint64_t>(x0 + k) + prefetchVoxels);
			double w[16];
#pragma omp simd
			for (int j = 0; j < 16; ++j)
				w[j] = Split::template image<Mapped, Unit>(expr, at(x0 + k + j));
			block.add(w, blockOffsets.k + k, blockOffsets.k2 + k);
		}
		if (k < n)
		{
			double w[16];
			if (Unit && rowFirst + static_cast<std::uint64_t>(x0 + k + 16) <= grid.voxels)
			{
#pragma omp simd
				for (int j = 0; j < 16; ++j)
					w[j] = Split::template image<Mapped, Unit>(expr, at(x0 + k + j));
			}
			else
			{
				for (int j = 0; j < 16; ++j)
					w[j] = k + j < n ? Split::template image<Mapped, Unit>(expr, at(x0 + k + j)) : 0.0;
			}
			block.addFirst(w, n - k, blockOffsets.k + k, blockOffsets.k2 + k);
		}
		sums.addBlock(x0, block);
	}
	sums.endRow(y);
}

/// Adds Σ x^i · y^j · I(x, y) of channel c over the voxels [begin, end) of slice z (counted from
/// the slice's first voxel) to `moments`, in the layout of the slice polynomials.
template <bool Mapped, bool Unit, typename E>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void addPieceMoments(
	const E& expr, const SumGrid& grid, int z, std::uint64_t begin, std::uint64_t end, int c, double* __restrict moments)
{
	const auto X = static_cast<std::uint64_t>(grid.X);
	const std::uint64_t sliceFirst = static_cast<std::uint64_t>(z) * X * static_cast<std::uint64_t>(grid.Y);
	SliceSums<SliceSplit<E>::degree> sums;
	auto y = static_cast<int>(begin / X);
	auto x = static_cast<int>(begin % X);
	for (std::uint64_t v = begin; v < end; x = 0, ++y)
	{
		const std::uint64_t rowEnd = std::min(end, v - static_cast<std::uint64_t>(x) + X);
		addRowSegment<Mapped, Unit>(expr, grid, x, x + static_cast<int>(rowEnd - v), y, z, c,
			sliceFirst + static_cast<std::uint64_t>(y) * X, sums);
		v = rowEnd;
	}
	sums.addTo(moments);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 32-byte vectors where the processor has them (see writeRunAvx2).
template <bool Mapped, bool Unit, typename E>
__attribute__((target("avx2,fma"))) void addPieceMomentsAvx2(
	const E& expr, const SumGrid& grid, int z, std::uint64_t begin, std::uint64_t end, int c, double* __restrict moments)
{
	addPieceMoments<Mapped, Unit>(expr, grid, z, begin, end, c, moments);
}
#endif

/// `addPieceMoments` with the widest vectors the processor has and, where the channel allows
/// it, unit-stride reads.
template <bool Mapped, typename E>
void addPieceMomentsDispatched(
	const E& expr, bool unit, bool wide, const SumGrid& grid, int z, std::uint64_t begin, std::uint64_t end, int c, double* moments)
{
#if defined(__x86_64__) && defined(__GNUC__)
	if (wide)
	{
		if (unit)
			addPieceMomentsAvx2<Mapped, true>(expr, grid, z, begin, end, c, moments);
		else
			addPieceMomentsAvx2<Mapped, false>(expr, grid, z, begin, end, c, moments);
		return;
	}
#else
	(void)wide;
#endif
	if (unit)
		addPieceMoments<Mapped, true>(expr, grid, z, begin, end, c, moments);
	else
		addPieceMoments<Mapped, false>(expr, grid, z, begin, end, c, moments);
}

/// The pieces of work of a sum, about `pieceVoxels` each: parts of a slice, or whole slices. They
/// depend on the grid alone, so sums added up in piece order are the same whatever the number of
/// threads and whichever thread took a piece.
struct SumPieces
{
	std::uint64_t sliceVoxels;
	std::uint64_t partsPerSlice;
	std::int64_t slicesPerPiece;
	std::int64_t count;
	int Z;

	SumPieces(const SumGrid& grid, int slices)
		: sliceVoxels(static_cast<std::uint64_t>(grid.X) * static_cast<std::uint64_t>(grid.Y))
		, partsPerSlice(std::max<std::uint64_t>(1, (sliceVoxels + pieceVoxels - 1) / pieceVoxels))
		, slicesPerPiece(partsPerSlice > 1 ? 1 : static_cast<std::int64_t>(std::max<std::uint64_t>(1, pieceVoxels / sliceVoxels)))
		, count(partsPerSlice > 1 ? static_cast<std::int64_t>(partsPerSlice) * slices : (slices + slicesPerPiece - 1) / slicesPerPiece)
		, Z(slices)
	{
	}
	/// Calls f(z, begin, end) for the voxels [begin, end) of each slice z of the piece, in order.
	template <typename F>
	void visit(std::int64_t piece, F&& f) const
	{
		if (partsPerSlice > 1)
		{
			const auto part = static_cast<std::uint64_t>(piece) % partsPerSlice;
			f(static_cast<int>(static_cast<std::uint64_t>(piece) / partsPerSlice), sliceVoxels * part / partsPerSlice,
				sliceVoxels * (part + 1) / partsPerSlice);
		}
		else
			for (std::int64_t z = piece * slicesPerPiece; z < std::min<std::int64_t>(Z, (piece + 1) * slicesPerPiece); ++z)
				f(static_cast<int>(z), std::uint64_t(0), sliceVoxels);
	}
};

template <typename Op, typename E>
template <bool Mapped>
void ReductionWrapperTpl<Op, E>::sumVoxels(const ImageDescriptor& d, Eigen::VectorXd& result) const
{
	using Split = SliceSplit<E>;
	constexpr int terms = slicePolynomialSize(Split::degree);
	const int C = d.channels();
	const SumGrid grid{d.width(), d.height(), C, d.numberOfVoxels()};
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
	// Pieces handed to whichever thread is free (a thread that the system holds back then delays
	// no other), each keeping its own sums.
	const SumPieces pieces(grid, d.slices());
	std::vector<double> pieceSums(static_cast<std::size_t>(pieces.count) * static_cast<std::size_t>(C), 0.0);
#pragma omp parallel
	{
		std::vector<double> moments(static_cast<std::size_t>(C) * terms);
		double q[terms];
#pragma omp for schedule(dynamic, 1)
		for (std::int64_t piece = 0; piece < pieces.count; ++piece)
		{
			double* partial = pieceSums.data() + static_cast<std::size_t>(piece) * static_cast<std::size_t>(C);
			pieces.visit(piece, [&](int z, std::uint64_t begin, std::uint64_t end) {
				std::fill(moments.begin(), moments.end(), 0.0);
				for (int c = 0; c < C; ++c)
					if (source[static_cast<std::size_t>(c)] == c)
						addPieceMomentsDispatched<Mapped>(m_operand, unit[static_cast<std::size_t>(c)] != 0, wide, grid, z, begin, end,
							c, moments.data() + static_cast<std::size_t>(c) * terms);
				for (int c = 0; c < C; ++c)
				{
					Split::coefficients(m_operand, z, c, q);
					const double* m = moments.data() + static_cast<std::size_t>(source[static_cast<std::size_t>(c)]) * terms;
					double s = 0.0;
					for (int k = 0; k < terms; ++k)
						s += q[k] * m[k];
					partial[c] += s;
				}
			});
		}
	}
	for (std::int64_t piece = 0; piece < pieces.count; ++piece)
		for (int c = 0; c < C; ++c)
			result[c] += pieceSums[static_cast<std::size_t>(piece) * static_cast<std::size_t>(C) + static_cast<std::size_t>(c)];
	// The moments multiply infinite image values by coefficients of 0 and set infinities of
	// opposite signs against each other where the voxels' own terms do not: a sum that is not
	// finite is taken again term by term.
	if (!result.allFinite())
	{
		result.setZero();
		sumTerms<Mapped>(d, result);
	}
}

template <typename Op, typename E>
template <bool Mapped>
void ReductionWrapperTpl<Op, E>::sumTerms(const ImageDescriptor& d, Eigen::VectorXd& result) const
{
	const int C = d.channels();
	const int X = d.width();
	const SumPieces pieces(SumGrid{X, d.height(), C, d.numberOfVoxels()}, d.slices());
	std::vector<double> pieceSums(static_cast<std::size_t>(pieces.count) * static_cast<std::size_t>(C), 0.0);
#pragma omp parallel for schedule(dynamic, 1)
	for (std::int64_t piece = 0; piece < pieces.count; ++piece)
	{
		double* partial = pieceSums.data() + static_cast<std::size_t>(piece) * static_cast<std::size_t>(C);
		pieces.visit(piece, [&](int z, std::uint64_t begin, std::uint64_t end) {
			const std::uint64_t first = static_cast<std::uint64_t>(z) * pieces.sliceVoxels;
			for (std::uint64_t k = begin; k < end; ++k)
			{
				const std::uint64_t v = first + k;
				const auto x = static_cast<int>(k % static_cast<std::uint64_t>(X));
				const auto y = static_cast<int>(k / static_cast<std::uint64_t>(X));
				for (int c = 0; c < C; ++c)
					partial[c] += static_cast<double>(m_operand.template evalAt<Mapped>(
						Pos{x, y, z, c, v * static_cast<std::uint64_t>(C) + static_cast<std::uint64_t>(c), v}));
			}
		});
	}
	for (std::int64_t piece = 0; piece < pieces.count; ++piece)
		for (int c = 0; c < C; ++c)
			result[c] += pieceSums[static_cast<std::size_t>(piece) * static_cast<std::size_t>(C) + static_cast<std::size_t>(c)];
}
}
