#pragma once

/// The assignment of expressions to images and image sets, with the CPU voxel loops. Included
/// only where an expression type is instantiated for evaluation.

#include "anatomy/imagemath/ImageMath.h"
#include "host/core/Log.h"
#include "host/lib/imagemath/DispatchThread.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace Kestrion::ImageMath
{
namespace internal
{
inline const char* const imageMathCategory = "AnatomyPlugin.ImageMath";

/// Writes the elements [begin, end) of slice z of an expression that reads only at the element
/// being written, so the elements are independent.
template <typename T, bool Mapped, typename E>
inline void writeRun(T* out, std::uint64_t begin, std::uint64_t end, int z, double shift, double scale, const E& expr)
{
#pragma omp simd
	for (std::uint64_t k = begin; k < end; ++k)
	{
		double w = static_cast<double>(expr.template evalAt<Mapped>(Pos{0, 0, z, 0, k}));
		if constexpr (Mapped)
			w = (w + shift) * scale;
		out[k] = toElement<T>(w);
	}
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same run with 32-byte vectors where the processor has them: the double arithmetic of
// float images otherwise leaves one core short of the memory bandwidth. The operations are the
// same IEEE operations (no contraction), so results are identical.
template <typename T, bool Mapped, typename E>
__attribute__((target("avx2"))) void writeRunAvx2(
	T* out, std::uint64_t begin, std::uint64_t end, int z, double shift, double scale, const E& expr)
{
	writeRun<T, Mapped>(out, begin, end, z, shift, scale, expr);
}
#endif

/// Writes every element of the grid `d` (slices in parallel above 8 slices, channel innermost).
/// With `Mapped`, operands map their stored values to intensities and results are mapped back
/// with (w + shift) · scale; without, every mapping involved is the identity.
template <typename T, bool Mapped, typename E>
void writeElements(T* out, const ImageDescriptor& d, double shift, double scale, const E& expr)
{
	const int X = d.width();
	const int Y = d.height();
	const int Z = d.slices();
	const int C = d.channels();
	const std::uint64_t sliceLength = static_cast<std::uint64_t>(X) * static_cast<std::uint64_t>(Y) * static_cast<std::uint64_t>(C);
#if defined(__x86_64__) && defined(__GNUC__)
	const bool wide = __builtin_cpu_supports("avx2");
#endif
#pragma omp parallel for schedule(static) if (Z > 8)
	for (int z = 0; z < Z; ++z)
	{
		std::uint64_t i = static_cast<std::uint64_t>(z) * sliceLength;
		if constexpr (E::linearOnly)
		{
#if defined(__x86_64__) && defined(__GNUC__)
			if (wide)
			{
				writeRunAvx2<T, Mapped>(out, i, i + sliceLength, z, shift, scale, expr);
				continue;
			}
#endif
			writeRun<T, Mapped>(out, i, i + sliceLength, z, shift, scale, expr);
		}
		else
		{
			for (int y = 0; y < Y; ++y)
				for (int x = 0; x < X; ++x)
					for (int c = 0; c < C; ++c, ++i)
					{
						double w = static_cast<double>(expr.template evalAt<Mapped>(Pos{x, y, z, c, i}));
						if constexpr (Mapped)
							w = (w + shift) * scale;
						out[i] = toElement<T>(w);
					}
		}
	}
}

template <typename T, typename E>
bool assignAs(Array<SharedImage>& target, const E& expr)
{
	const auto typedExpr = expr.template toTyped<T>();
	auto view = target.template toTyped<T>();
	return view.evaluateCpu(typedExpr);
}

/// GPU first; otherwise the typed form for the element type of the target's memory, on the CPU.
template <typename E>
bool assignToImage(Array<SharedImage>& target, const E& expr)
{
	if (target.assignGl(expr))
		return true;
	SharedImage& image = *target.image();
	const std::shared_ptr<MemImage> memory = image.sharedMem();
	if (!memory)
		return false;
	bool written = false;
	switch (memory->pixelType())
	{
	case PixelType::Byte:
		written = assignAs<char>(target, expr);
		break;
	case PixelType::UnsignedByte:
		written = assignAs<unsigned char>(target, expr);
		break;
	case PixelType::Short:
		written = assignAs<short>(target, expr);
		break;
	case PixelType::UnsignedShort:
		written = assignAs<unsigned short>(target, expr);
		break;
	case PixelType::Int:
		written = assignAs<int>(target, expr);
		break;
	case PixelType::UnsignedInt:
		written = assignAs<unsigned int>(target, expr);
		break;
	case PixelType::Float:
	case PixelType::HalfFloat:
		written = assignAs<float>(target, expr);
		break;
	case PixelType::Double:
		written = assignAs<double>(target, expr);
		break;
	default:
		Log::logf(Log::Error, imageMathCategory, "Failed to evaluate an image expression: pixel type {} has no CPU path",
			pixelTypeCode(memory->pixelType()));
		break;
	}
	image.setDirtyMem();
	return written;
}

/// Every selected frame (all of them while none is selected): frames the GPU may take are
/// evaluated on the calling thread, the others as jobs on a thread pool that lives for the call.
template <typename E>
bool assignToSet(Array<SharedImageSet>& target, const E& expr)
{
	SharedImageSet& set = *target.image();
	const Selection selection = set.selection();
	std::unique_ptr<Threading::ThreadPool> pool;
	const auto failures = std::make_shared<std::atomic<int>>(0);
	for (int i = 0, n = set.size(); i < n; ++i)
	{
		if (!selection.isSelected(i, Selection::NoneSelectsAll))
			continue;
		SharedImage* image = set.get(set.size() == 1 ? 0 : i);
		if (!image)
			continue;
		Array<SharedImage> frame(*image, target.rawValues(), target.magFilter(), target.wrap(), target.extraValue());
		frame.setDeviceStrategy(target.deviceStrategy());
		const auto frameExpr = expr.frameCopy(i);
		const int strategy = frameExpr.deviceStrategy();
		if (frame.deviceStrategy() != CpuOnly && (strategy == Gpu || (strategy == GpuIfTargetHasGl && image->hasGl())))
		{
			if (!frame.assign(frameExpr))
				++*failures;
			continue;
		}
		image->syncMem();
		dispatchThread(
			[job = Array<SharedImage>(*image, target.rawValues(), target.magFilter(), target.wrap(), target.extraValue()),
				frameExpr, failures]() mutable {
				if (!job.assign(frameExpr))
					++*failures;
			},
			pool);
	}
	if (pool)
	{
		pool->waitUntilFinished();
		pool.reset();
	}
	return *failures == 0;
}
}

template <typename Image, typename Elem, int N>
template <typename E>
bool Array<Image, Elem, N>::assign(const ExprBaseTpl<E>& expr)
{
	static_assert(!Traits::readOnly && !isTypedLeaf, "expressions are assigned to writable image or image-set leaves");
	if constexpr (isSetLeaf)
		return internal::assignToSet(*this, expr.derived());
	else
		return internal::assignToImage(*this, expr.derived());
}

template <typename Image, typename Elem, int N>
template <typename E>
bool Array<Image, Elem, N>::evaluateCpu(const ExprBaseTpl<E>& expression)
{
	static_assert(isTypedLeaf && !Traits::readOnly, "a writable typed view evaluates on the CPU");
	const E& expr = expression.derived();
	if (!m_image)
	{
		Log::log(Log::Error, internal::imageMathCategory, "Failed to evaluate an image expression: the target has no memory");
		return false;
	}
	TypedImage<Elem>& target = *m_image;
	const ImageDescriptor& d = target.descriptor();
	internal::CpuCheck check(target.data());
	if (d.numberOfElements() > 0)
		expr.checkCpu(check, internal::ReadGrid{d.dimensions(), d.channels(), true});
	if (!check.ok())
	{
		Log::log(Log::Error, internal::imageMathCategory, "Failed to evaluate an image expression: " + check.error());
		return false;
	}
	// An operand of the target read at other elements must see the old values throughout.
	std::vector<Elem> scratch;
	Elem* out = target.pointer();
	if (check.aliased())
	{
		scratch.resize(target.size());
		out = scratch.data();
	}
	if (check.readsMapped() || (!m_rawValues && !d.hasIdentityMapping()))
		internal::writeElements<Elem, true>(out, d, m_rawValues ? 0.0 : d.shift(), m_rawValues ? 1.0 : d.scale(), expr);
	else
		internal::writeElements<Elem, false>(out, d, 0.0, 1.0, expr);
	if (check.aliased())
		std::copy(scratch.begin(), scratch.end(), target.pointer());
	return true;
}
}
