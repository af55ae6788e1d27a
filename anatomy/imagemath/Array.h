#pragma once

#include "anatomy/imagemath/CpuEvaluation.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/TypedImage.h"
#include "host/lib/imagemath/ArrayBase.h"
#include "host/lib/imagemath/ConvertElements.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <type_traits>

namespace Kestrion::ImageMath
{
namespace internal
{
enum class LeafKind
{
	Typed,
	Shared,
	Set
};

/// What kind of image a leaf refers to, and its element type (void when chosen at run time).
template <typename Image>
struct LeafTraits;
template <typename T>
struct LeafTraits<TypedImage<T>>
{
	static constexpr LeafKind kind = LeafKind::Typed;
	static constexpr bool readOnly = false;
};
template <typename T>
struct LeafTraits<const TypedImage<T>>
{
	static constexpr LeafKind kind = LeafKind::Typed;
	static constexpr bool readOnly = true;
};
template <>
struct LeafTraits<SharedImage>
{
	static constexpr LeafKind kind = LeafKind::Shared;
	static constexpr bool readOnly = false;
};
template <>
struct LeafTraits<const SharedImage>
{
	static constexpr LeafKind kind = LeafKind::Shared;
	static constexpr bool readOnly = true;
};
template <>
struct LeafTraits<SharedImageSet>
{
	static constexpr LeafKind kind = LeafKind::Set;
	static constexpr bool readOnly = false;
};

/// The leaf-specific operations of the GLSL side: a leaf has no children and owns the texture
/// settings that the GPU evaluator may change.
template <typename Leaf>
class ArrayGl : public ArrayGlBase
{
public:
	std::vector<const GlExprInterface*> children() const override { return {}; }
	std::vector<GlExprInterface*> children() override { return {}; }
	bool setMagFilter(MagFilter filter) override
	{
		Leaf& leaf = static_cast<Leaf&>(*this);
		if (leaf.m_magFilter == filter)
			return false;
		leaf.m_magFilter = filter;
		return true;
	}
	bool setWrap(Wrap wrap) override
	{
		Leaf& leaf = static_cast<Leaf&>(*this);
		if (leaf.m_wrap == wrap)
			return false;
		leaf.m_wrap = wrap;
		return true;
	}
};
}

/// An image leaf. Image is `SharedImage` (element type chosen at run time, or declared by Elem),
/// `TypedImage<T>` (the CPU view of memory of element type T), `SharedImageSet` (one image per
/// frame), each also const for leaves that are only read. The leaf refers to its image without
/// owning it: the image must outlive every expression holding the leaf.
///
/// A copy runs the constructor again: it starts unnamed on the GLSL side and derives its device
/// strategy anew.
template <typename Image, typename Elem = void, int N = 0>
class Array final
	: public ExprBaseTpl<Array<Image, Elem, N>>
	, public internal::ArrayBase
	, public internal::ArrayGl<Array<Image, Elem, N>>
{
	using Traits = internal::LeafTraits<Image>;
	friend class internal::ArrayGl<Array>;
	template <typename, typename, int>
	friend class Array;

public:
	static constexpr bool isTypedLeaf = Traits::kind == internal::LeafKind::Typed;
	static constexpr bool isImageLeaf = Traits::kind == internal::LeafKind::Shared;
	static constexpr bool isSetLeaf = Traits::kind == internal::LeafKind::Set;
	/// The element type is known at compile time.
	static constexpr bool typed = !std::is_void_v<Elem>;
	/// Ready for the CPU loops (every image leaf typed).
	static constexpr bool cpuReady = isTypedLeaf;
	/// The CPU value needs the linear index only.
	static constexpr bool linearOnly = true;
	/// The value over a slice depends on the image (see `sliceDegree` of the nodes that have one).
	static constexpr int sliceDegree = -1;

	/// The typed form for element type T: a view of the same memory as `TypedImage<T>` (or of
	/// the declared element type).
	template <typename T>
	using Typed = Array<std::conditional_t<Traits::readOnly, const TypedImage<std::conditional_t<std::is_void_v<Elem>, T, Elem>>,
							TypedImage<std::conditional_t<std::is_void_v<Elem>, T, Elem>>>,
		std::conditional_t<std::is_void_v<Elem>, T, Elem>, 0>;

	explicit Array(Image& image, bool rawValues = false, MagFilter magFilter = MagFilter::Nearest,
		Wrap wrap = Wrap::ClampToEdge, const ExtraValue& extraValue = ExtraValue{})
		: Array(&image, rawValues, magFilter, wrap, extraValue)
	{
	}
	/// Typed leaves only: a view that may refer to no memory (the evaluation then refuses it).
	explicit Array(Image* image, bool rawValues = false, MagFilter magFilter = MagFilter::Nearest,
		Wrap wrap = Wrap::ClampToEdge, const ExtraValue& extraValue = ExtraValue{})
		: m_image(image)
		, m_rawValues(rawValues)
		, m_magFilter(magFilter)
		, m_wrap(wrap)
		, m_extraValue(extraValue)
	{
		if constexpr (isTypedLeaf)
		{
			if (m_image && !m_rawValues)
			{
				m_scale = m_image->descriptor().scale();
				m_shift = m_image->descriptor().shift();
			}
		}
		else if constexpr (isImageLeaf)
		{
			// A frame copy of a set leaf may find no image for its frame (see `frameCopy`).
			if (m_image)
				m_deviceStrategy = strategyOf(m_image->descriptor());
		}
		else if (!m_image->empty())
			m_deviceStrategy = strategyOf(m_image->getShared(-1)->descriptor());
	}
	Array(const Array& other)
		: Array(other.m_image, other.m_rawValues, other.m_magFilter, other.m_wrap, other.m_extraValue)
	{
		m_keepAlive = other.m_keepAlive;
		m_problem = other.m_problem;
		m_foreign = other.m_foreign;
	}

	/// Writes the other leaf's image into this one's (see `assign`).
	Array& operator=(const Array& other)
	{
		m_failed = !assign(other);
		return *this;
	}
	/// Evaluates the expression into this leaf's image (or every selected frame of its set);
	/// `failed` tells afterwards whether it was refused.
	template <typename E>
	Array& operator=(const ExprBaseTpl<E>& expr)
	{
		m_failed = !assign(expr);
		return *this;
	}
	/// Like `operator=`; false when the image was not written: the expression was refused (the
	/// reason is logged), the image has no memory, or its pixel type has no CPU path. An image
	/// that was not written is not marked changed either.
	template <typename E>
	bool assign(const ExprBaseTpl<E>& expr);
	/// True when the last `operator=` or `operator*=` on this leaf wrote nothing (the reason is
	/// logged).
	bool failed() const { return m_failed; }
	/// Assigns this leaf times the expression; `failed` tells afterwards whether it was refused.
	template <typename E>
	Array& operator*=(const ExprBaseTpl<E>& factor);

	Image* image() const { return m_image; }
	const ExtraValue& extraValue() const { return m_extraValue; }
	void setDeviceStrategy(int strategy) { m_deviceStrategy = strategy; }

	ImageDescriptor imgDesc() const override
	{
		if constexpr (isSetLeaf)
			return m_image->empty() ? ImageDescriptor() : m_image->getShared(-1)->descriptor();
		else
			return m_image ? ImageDescriptor(m_image->descriptor()) : ImageDescriptor();
	}
	int numImages() const override
	{
		if constexpr (isSetLeaf)
			return m_image->size();
		else
			return 1;
	}
	int deviceStrategy() const override { return m_deviceStrategy; }

	const SharedImage* runtimeImage() const override
	{
		if constexpr (isImageLeaf)
			return m_image;
		else
			return nullptr;
	}
	bool isRuntimeTyped() const override { return !typed && !isTypedLeaf; }
	bool rawValues() const override { return m_rawValues; }
	MagFilter magFilter() const override { return m_magFilter; }
	Wrap wrap() const override { return m_wrap; }

	/// The typed form for element type T over the image's memory. Memory of another element
	/// type is read through an exact copy of element type T when every value fits; otherwise, or
	/// without memory, the typed leaf refers to no image and says why. Values of another element
	/// type that T cannot hold are still read exactly by the typed form for double, which the
	/// evaluations then fall back to, so every leaf yields the values of its own type.
	template <typename T>
	Typed<T> toTyped() const;

	/// The leaf over frame i of its set (frame 0 when the set holds one image); other leaves copy.
	/// A set without that frame gives a leaf over no image, which the evaluation refuses.
	auto frameCopy(int frame) const
	{
		if constexpr (isSetLeaf)
		{
			const int count = m_image->size();
			Array<SharedImage, void, 0> leaf(m_image->get(count == 1 ? 0 : frame), m_rawValues, m_magFilter, m_wrap, m_extraValue);
			if (!leaf.m_image)
				leaf.m_problem = fmt::format("an image set operand of {} images has no frame {}", count, frame);
			return leaf;
		}
		else
			return *this;
	}

	/// CPU value: the element at the linear index, mapped to its intensity unless raw.
	/// Without `Mapped` the caller has checked that the mapping is the identity (see `CpuCheck`).
	template <bool Mapped = true, bool Unit = false>
	double evalAt(internal::Pos p) const
	{
		static_assert(isTypedLeaf, "only typed leaves are evaluated on the CPU");
		const double stored = internal::readElement(m_image->pointer()[p.i]);
		if constexpr (Mapped)
			return stored / m_scale - m_shift;
		else
			return stored;
	}
	/// See `internal::prefetchVoxel`: the element of voxel v of a single-channel image.
	void prefetchVoxel(std::uint64_t v) const
	{
		if (m_image)
			__builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(m_image->pointer()) + v * sizeof(*m_image->pointer())));
	}
	/// Channels a and b hold the same value at every voxel.
	bool sameChannels(int a, int b) const { return a == b; }
	/// Channel c reads every image element at the voxel's index (see `internal::Pos`).
	bool unitStride(int) const { return m_image && m_image->descriptor().channels() == 1; }
	void checkCpu(internal::CpuCheck& check, const internal::ReadGrid& grid) const
	{
		static_assert(isTypedLeaf, "only typed leaves are evaluated on the CPU");
		if (!m_image)
		{
			check.failLeaf(m_problem.empty() ? std::string("an image operand has no memory") : m_problem, m_foreign);
			return;
		}
		const ImageDescriptor& d = m_image->descriptor();
		if (d.dimensions() != grid.dims || d.channels() != grid.channels)
		{
			check.fail(fmt::format("an image operand of {}x{}x{} voxels with {} channels does not match the grid of {}x{}x{} "
								   "voxels with {} channels it is read on",
				d.width(), d.height(), d.slices(), d.channels(), grid.dims.x(), grid.dims.y(), grid.dims.z(), grid.channels));
			return;
		}
		if (!grid.sameElement)
			check.readElsewhere(m_image->data());
		if (m_scale != 1.0 || m_shift != 0.0)
			check.readMapped();
	}
	/// Typed view over the evaluated element type: writes a typed expression on the CPU; false,
	/// with the reason logged and nothing written, when `cpuCheck` refuses it or an operand that
	/// is the target has no memory for a copy of its old values.
	template <typename E>
	bool evaluateCpu(const ExprBaseTpl<E>& expr);
	/// What evaluating the typed expression into this view would meet (see `internal::CpuCheck`).
	template <typename E>
	internal::CpuCheck cpuCheck(const ExprBaseTpl<E>& expr) const;

private:
	static int strategyOf(const ImageDescriptor& d)
	{
		const PixelType type = d.pixelType();
		const bool gpuType = type != PixelType::Int && type != PixelType::UnsignedInt && type != PixelType::Double;
		return gpuType && d.channels() <= 4 ? GpuIfTargetHasGl : CpuOnly;
	}

	Image* m_image;
	bool m_rawValues;
	MagFilter m_magFilter;
	Wrap m_wrap;
	ExtraValue m_extraValue;
	int m_deviceStrategy = CpuOnly;
	// Typed leaves: the intensity mapping applied on reading (identity when raw), a converted
	// copy of memory of another element type, and why there is no image when there is none.
	double m_scale = 1.0;
	double m_shift = 0.0;
	std::shared_ptr<const MemImage> m_keepAlive;
	std::string m_problem;
	/// The memory holds another element type with values this one cannot hold (see `toTyped`).
	bool m_foreign = false;
	bool m_failed = false;
};

template <typename Image, typename Elem, int N>
template <typename T>
auto Array<Image, Elem, N>::toTyped() const -> Typed<T>
{
	static_assert(isImageLeaf, "only leaves over a SharedImage are converted");
	using Result = Typed<T>;
	using Element = std::conditional_t<std::is_void_v<Elem>, T, Elem>;
	using View = std::conditional_t<Traits::readOnly, const TypedImage<Element>, TypedImage<Element>>;
	std::conditional_t<Traits::readOnly, std::shared_ptr<const MemImage>, std::shared_ptr<MemImage>> memory =
		m_image ? m_image->sharedMem() : nullptr;
	View* view = dynamic_cast<View*>(memory.get());
	std::shared_ptr<const MemImage> converted;
	std::string problem;
	if (!view && memory)
	{
		std::string reason;
		converted = internal::convertElementsExactly(*memory, Utils::imageTypeId<Element>(), reason);
		// The copy is private to this evaluation and only read.
		view = const_cast<TypedImage<Element>*>(dynamic_cast<const TypedImage<Element>*>(converted.get()));
		if (!view)
			problem = fmt::format("an image operand of pixel type {} cannot be read as pixel type {}: {}",
				pixelTypeCode(memory->pixelType()), pixelTypeCode(Utils::imageTypeId<Element>()), reason);
	}
	else if (!memory)
		problem = m_image || m_problem.empty() ? "an image operand has no memory" : m_problem;
	Result result(view, m_rawValues, m_magFilter, m_wrap, m_extraValue);
	result.m_keepAlive = std::move(converted);
	result.m_problem = std::move(problem);
	// A leaf of a declared element type reads that type whatever the evaluation's type is.
	result.m_foreign = !view && memory && std::is_void_v<Elem> && !std::is_same_v<Element, double>;
	result.setDeviceStrategy(m_deviceStrategy);
	return result;
}
}
