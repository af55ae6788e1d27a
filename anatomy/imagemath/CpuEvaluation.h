#pragma once

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

/// What the typed nodes need to be evaluated voxel by voxel on the CPU.
namespace Kestrion::ImageMath::internal
{
/// One element of an evaluation: voxel (x, y, z), channel c, its linear index i in the layout
/// of the grid being evaluated and the voxel's index v in that grid (i = v · channels + c), so
/// that nodes reading other channels of the voxel index them without a division.
///
/// Nodes evaluate through `evalAt<Mapped, Unit>`: with `Unit`, the caller has checked
/// (`unitStride`) that every image element read is the voxel's own, at index v, which loops over
/// voxels then read with unit stride.
struct Pos
{
	int x;
	int y;
	int z;
	int c;
	std::uint64_t i;
	std::uint64_t v = 0;
};

/// Asks for the image elements that `evalAt<Mapped, true>` of voxel v reads to be fetched into
/// the cache, for nodes that read images (`prefetchVoxel`); nothing for the others. Loops that
/// stream a volume issue it some way ahead: the processor's own prefetching of one read stream
/// leaves a single thread well short of the memory's bandwidth.
template <typename E>
inline auto prefetchVoxel(const E& e, std::uint64_t v, int) -> decltype(e.prefetchVoxel(v), void())
{
	e.prefetchVoxel(v);
}
template <typename E>
inline void prefetchVoxel(const E&, std::uint64_t, long)
{
}

/// The grid on which a node is evaluated: its voxels, its channels (i counts in this layout)
/// and whether the element being read is the one being written.
struct ReadGrid
{
	Eigen::Vector3i dims;
	int channels;
	bool sameElement;
};

/// Collects what makes a typed tree unsafe to evaluate before any element is read: operands
/// without memory, on another grid or with other channels, and operands of the target that are
/// read at other elements than the one being written (then the result goes to a scratch buffer).
///
/// A leaf that cannot be read makes the grids above it meaningless, so its reason is the one
/// reported even when a grid test failed first; nodes therefore check every operand even after
/// their own test failed.
class CpuCheck
{
public:
	explicit CpuCheck(const void* target = nullptr)
		: m_target(target)
	{
	}

	/// A node's own test failed; keeps the first reason.
	void fail(std::string reason) { keepFirst(m_error, std::move(reason)); }
	/// A leaf cannot be read. `readableAsDouble`: its memory holds another element type whose
	/// values the evaluated type cannot hold, which an evaluation in double reads exactly.
	void failLeaf(std::string reason, bool readableAsDouble)
	{
		keepFirst(readableAsDouble ? m_foreignError : m_leafError, std::move(reason));
	}
	bool ok() const { return m_error.empty() && m_leafError.empty() && m_foreignError.empty(); }
	/// The first unreadable leaf's reason, else the first failed test.
	const std::string& error() const
	{
		if (!m_leafError.empty())
			return m_leafError;
		return m_foreignError.empty() ? m_error : m_foreignError;
	}
	/// Every unreadable leaf holds values of another element type: evaluating in double reads
	/// them all (failed grid tests above them follow from the unread leaves).
	bool retryInDouble() const { return m_leafError.empty() && !m_foreignError.empty(); }

	/// Records a read of `data` at another element than the one being written.
	void readElsewhere(const void* data)
	{
		if (data && data == m_target)
			m_aliased = true;
	}
	bool aliased() const { return m_aliased; }

	/// Records an operand whose intensity mapping is not the identity.
	void readMapped() { m_readsMapped = true; }
	/// False when every operand's values are used as stored (raw or identity mapping), so the
	/// loops may skip the mapping.
	bool readsMapped() const { return m_readsMapped; }

private:
	static void keepFirst(std::string& kept, std::string reason)
	{
		if (kept.empty())
			kept = std::move(reason);
	}

	const void* m_target;
	std::string m_error;
	std::string m_leafError;
	std::string m_foreignError;
	bool m_aliased = false;
	bool m_readsMapped = false;
};

/// A polynomial in x and y of degree D, the value of a node over one slice of its grid (see
/// `sliceDegree`): coefficient q[i · (D + 1) + j] multiplies x^i · y^j; those with i + j > D are 0.
inline constexpr int slicePolynomialSize(int degree)
{
	return (degree + 1) * (degree + 1);
}

/// The product of two slice polynomials of degrees da and db into `out`, of degree da + db.
inline void multiplySlicePolynomials(const double* a, int da, const double* b, int db, double* out)
{
	const int d = da + db;
	for (int k = 0; k < slicePolynomialSize(d); ++k)
		out[k] = 0.0;
	for (int i = 0; i <= da; ++i)
		for (int j = 0; i + j <= da; ++j)
			for (int k = 0; k <= db; ++k)
				for (int l = 0; k + l <= db; ++l)
					out[(i + k) * (d + 1) + j + l] += a[i * (da + 1) + j] * b[k * (db + 1) + l];
}

/// A slice polynomial of degree `from` written in the layout of degree `to` >= from.
inline void widenSlicePolynomial(const double* in, int from, double* out, int to)
{
	for (int k = 0; k < slicePolynomialSize(to); ++k)
		out[k] = 0.0;
	for (int i = 0; i <= from; ++i)
		for (int j = 0; i + j <= from; ++j)
			out[i * (to + 1) + j] = in[i * (from + 1) + j];
}

/// An element as a double: signed types sign-extended (char counts as signed), unsigned ones
/// zero-extended, every type exactly.
template <typename T>
inline double readElement(T value)
{
	if constexpr (std::is_same_v<T, char>)
		return static_cast<double>(static_cast<signed char>(value));
	else
		return static_cast<double>(value);
}

/// A computed value as an element of type T. Integer types take the value rounded to the
/// nearest integer, halves away from zero, and keep its low bits (no clamping: 300 stores 44 in
/// an unsigned 8-bit image); NaN and values beyond the 64-bit range store 0. Float narrows,
/// double stores the value as computed.
template <typename T>
inline T toElement(double w)
{
	if constexpr (std::is_floating_point_v<T>)
		return static_cast<T>(w);
	else
	{
		double r = std::trunc(w);
		if (std::abs(w - r) >= 0.5)
			r += w < 0.0 ? -1.0 : 1.0;
		const std::int64_t whole = (r > -9.2233720368547758e18 && r < 9.2233720368547758e18) ? static_cast<std::int64_t>(r) : 0;
		return static_cast<T>(static_cast<std::uint64_t>(whole));
	}
}

/// C-style round to a 32-bit integer, halves away from zero; NaN and values outside the 32-bit
/// range give the smallest 32-bit integer.
inline int roundToInt32(double value)
{
	const double r = std::round(value);
	return (r >= -2147483648.0 && r <= 2147483647.0) ? static_cast<int>(r) : std::numeric_limits<int>::min();
}
}
