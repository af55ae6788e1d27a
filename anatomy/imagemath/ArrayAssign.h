#pragma once

/// The assignment of expressions to images and image sets, with the CPU voxel loops. Included
/// only where an expression type is instantiated for evaluation.

#include "anatomy/imagemath/ImageMath.h"
#include "anatomy/imagemath/PendingFrames.h"
#include "host/core/Log.h"
#include "host/lib/imagemath/DispatchThread.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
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
		double w = static_cast<double>(expr.template evalAt<Mapped>(Pos{0, 0, z, 0, k, k}));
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
			std::uint64_t v = static_cast<std::uint64_t>(z) * static_cast<std::uint64_t>(X) * static_cast<std::uint64_t>(Y);
			for (int y = 0; y < Y; ++y)
				for (int x = 0; x < X; ++x, ++v)
					for (int c = 0; c < C; ++c, ++i)
					{
						double w = static_cast<double>(expr.template evalAt<Mapped>(Pos{x, y, z, c, i, v}));
						if constexpr (Mapped)
							w = (w + shift) * scale;
						out[i] = toElement<T>(w);
					}
		}
	}
}

/// Stores values computed in double into elements of type T by the write rule.
template <typename T>
void storeElements(const double* in, T* out, std::uint64_t count)
{
#pragma omp parallel for simd schedule(static) if (count > (std::uint64_t(1) << 20))
	for (std::uint64_t i = 0; i < count; ++i)
		out[i] = toElement<T>(in[i]);
}

/// The CPU assignment through a double scratch image: every leaf is read in double, which holds
/// the values of every element type exactly, and the results are stored into the target by the
/// write rule of T afterwards. Serves operands of other element types whose values T cannot hold.
template <typename T, typename E>
bool assignThroughDouble(Array<SharedImage>& target, const E& expr)
{
	const std::shared_ptr<MemImage> memory = target.image()->sharedMem();
	auto* out = dynamic_cast<TypedImage<T>*>(memory.get());
	if (!out)
		return false;
	ImageDescriptor descriptor = out->descriptor();
	descriptor.setPixelType(PixelType::Double);
	const std::unique_ptr<TypedImage<double>> scratch = TypedImage<double>::create(descriptor);
	if (!scratch)
	{
		Log::log(Log::Error, imageMathCategory, "Failed to evaluate an image expression: no memory to evaluate it in double precision");
		return false;
	}
	Array<TypedImage<double>, double, 0> view(scratch.get(), target.rawValues());
	if (!view.evaluateCpu(expr.template toTyped<double>()))
		return false;
	storeElements(scratch->pointer(), out->pointer(), out->size());
	return true;
}

/// The CPU assignment for the element type T of the target's memory: every leaf read as T (an
/// exact copy where its memory is of another type), or, when a leaf holds values T cannot hold,
/// every leaf read as double.
template <typename T, typename E>
bool assignAs(Array<SharedImage>& target, const E& expr)
{
	auto view = target.template toTyped<T>();
	if constexpr (!std::is_same_v<T, double>)
	{
		bool inDouble = false;
		{
			const auto typedExpr = expr.template toTyped<T>();
			if (!view.cpuCheck(typedExpr).retryInDouble())
				return view.evaluateCpu(typedExpr);
			inDouble = true;
		}
		if (inDouble)
			return assignThroughDouble<T>(target, expr);
	}
	return view.evaluateCpu(expr.template toTyped<T>());
}

/// GPU first; otherwise the typed form for the element type of the target's memory, on the CPU.
/// The image is marked changed only when it was written.
template <typename E>
bool assignToImage(Array<SharedImage>& target, const E& expr)
{
	if (target.assignGl(expr))
		return true;
	SharedImage& image = *target.image();
	const std::shared_ptr<MemImage> memory = image.sharedMem();
	if (!memory)
	{
		Log::log(Log::Error, imageMathCategory, "Failed to evaluate an image expression: the target has no memory");
		return false;
	}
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
	if (written)
		image.setDirtyMem();
	return written;
}

/// Every selected frame (all of them while none is selected): frames the GPU may take are
/// evaluated on the calling thread, the others as jobs on a thread pool that lives for the call.
/// Frames that share an image with a pending job (held twice, or read from a set that holds the
/// target's frames) wait for the pool: the frames take effect in frame order, as on one thread.
template <typename E>
bool assignToSet(Array<SharedImageSet>& target, const E& expr)
{
	SharedImageSet& set = *target.image();
	const Selection selection = set.selection();
	std::unique_ptr<Threading::ThreadPool> pool;
	PendingFrames pending;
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
		const std::vector<const SharedImage*> read = PendingFrames::imagesRead(frameExpr);
		if (pending.meets(image, read))
		{
			pool->waitUntilFinished();
			pending.clear();
		}
		const int strategy = frameExpr.deviceStrategy();
		if (frame.deviceStrategy() != CpuOnly && (strategy == Gpu || (strategy == GpuIfTargetHasGl && image->hasGl())))
		{
			if (!frame.assign(frameExpr))
				++*failures;
			continue;
		}
		image->syncMem();
		// The job's leaf derives its device strategy from its image: a target kept off the GPU
		// keeps its frames off it on the pool threads too.
		dispatchThread(
			[job = Array<SharedImage>(*image, target.rawValues(), target.magFilter(), target.wrap(), target.extraValue()),
				cpuOnly = frame.deviceStrategy() == CpuOnly, frameExpr, failures]() mutable {
				if (cpuOnly)
					job.setDeviceStrategy(CpuOnly);
				if (!job.assign(frameExpr))
					++*failures;
			},
			pool);
		pending.add(image, read);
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
internal::CpuCheck Array<Image, Elem, N>::cpuCheck(const ExprBaseTpl<E>& expr) const
{
	static_assert(isTypedLeaf && !Traits::readOnly, "a writable typed view evaluates on the CPU");
	internal::CpuCheck check(m_image ? m_image->data() : nullptr);
	if (!m_image)
		check.fail("the target has no memory");
	else if (m_image->descriptor().numberOfElements() > 0)
	{
		const ImageDescriptor& d = m_image->descriptor();
		expr.derived().checkCpu(check, internal::ReadGrid{d.dimensions(), d.channels(), true});
	}
	return check;
}

template <typename Image, typename Elem, int N>
template <typename E>
bool Array<Image, Elem, N>::evaluateCpu(const ExprBaseTpl<E>& expression)
{
	const E& expr = expression.derived();
	const internal::CpuCheck check = cpuCheck(expression);
	if (!check.ok())
	{
		Log::log(Log::Error, internal::imageMathCategory, "Failed to evaluate an image expression: " + check.error());
		return false;
	}
	TypedImage<Elem>& target = *m_image;
	const ImageDescriptor& d = target.descriptor();
	// An operand of the target read at other elements must see the old values throughout.
	std::vector<Elem> scratch;
	Elem* out = target.pointer();
	if (check.aliased())
	{
		try
		{
			scratch.resize(target.size());
		}
		catch (const std::bad_alloc&)
		{
			Log::log(Log::Error, internal::imageMathCategory,
				"Failed to evaluate an image expression: no memory to keep the values of the target that it reads");
			return false;
		}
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
