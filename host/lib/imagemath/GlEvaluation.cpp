#include "host/core/Log.h"
#include "host/gl/Context.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/ProgramCache.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/gl/Texture.h"
#include "host/lib/image/GlImage.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/imagemath/ArrayBase.h"
#include "host/lib/imagemath/CoordinatesImpl.h"
#include "host/lib/imagemath/OperatorBases.h"
#include "host/lib/imagemath/ReductionWrapperBase.h"
#include "host/lib/imagemath/ResampleBase.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Kestrion::ImageMath::internal
{
namespace
{
const char* const category = "Lib.ImageMath";

/// Texture units a fragment shader has on every GL 4.5 implementation.
constexpr int maxLeaves = 16;

/// Compiled programs keep uniform values and bindings, so one evaluation at a time uses them.
std::mutex& gpuMutex()
{
	static std::mutex mutex;
	return mutex;
}

/// Generated programs by their text (the defines); the body only calls what the text defines.
GL::ProgramCache& programs()
{
	static GL::ProgramCache cache(
		std::make_unique<GL::ImageProgram>("void main()\n{\n\tim_main();\n}\n", std::string(), true,
			GL::ImageProgram::TextureCoordinates::Normalized, GL::Compilation::Deferred),
		64);
	return cache;
}

/// Pixel types an image leaf may have on the GPU: those with textures of exact values
/// (int, unsigned int and double images stay on the CPU by their device strategy).
bool gpuPixelType(PixelType type)
{
	switch (type)
	{
	case PixelType::Byte:
	case PixelType::UnsignedByte:
	case PixelType::Short:
	case PixelType::UnsignedShort:
	case PixelType::Float:
	case PixelType::HalfFloat:
		return true;
	default:
		return false;
	}
}

bool integerPixelType(PixelType type)
{
	return type == PixelType::Byte || type == PixelType::UnsignedByte || type == PixelType::Short ||
		   type == PixelType::UnsignedShort;
}

/// A power of two that float holds together with its reciprocal.
bool floatPowerOfTwo(double x)
{
	int exponent = 0;
	return x > 0.0 && std::frexp(x, &exponent) == 0.5 && std::abs(exponent) <= 64;
}

/// The GPU maps stored values to intensities in float (value · 1/scale − shift), the CPU in
/// double; a comparison or a rounding to integers then tells them apart wherever float rounds.
/// Float maps every element exactly only for 8- and 16-bit integers at a power-of-two scale, or at
/// scale 1 with an integer shift (the usual intercept of CT values).
bool readsExactlyInFloat(const ImageDescriptor& d)
{
	if (d.hasIdentityMapping())
		return true;
	if (!integerPixelType(d.pixelType()))
		return false;
	if (d.shift() == 0.0)
		return floatPowerOfTwo(d.scale());
	return d.scale() == 1.0 && d.shift() == std::trunc(d.shift()) && std::abs(d.shift()) <= 8388608.0;
}

/// The GPU maps computed intensities back to integer elements in float ((w + shift) · scale):
/// only a power-of-two scale without shift adds no rounding of its own before the value is
/// rounded to an integer.
bool storesExactlyInFloat(const ImageDescriptor& d)
{
	return !integerPixelType(d.pixelType()) || d.hasIdentityMapping() || (d.shift() == 0.0 && floatPowerOfTwo(d.scale()));
}

/// Walks a tree as the CPU evaluation would read it and collects the images of its leaves; false
/// when the GPU cannot read it the same way: a leaf or a resampling off the grid it is read on,
/// more than four channels anywhere, a resampling of anything but an image leaf, a leaf without a
/// GPU image or with an intensity mapping that float does not apply exactly.
class GpuReads
{
public:
	bool check(const GlExprInterface& node, const Eigen::Vector3i& dims, int channels)
	{
		const ExprInterface* cpu = node.exprInterface();
		if (!cpu || cpu->imgDesc().channels() > 4 || channels > 4)
			return false;
		if (const auto* leaf = dynamic_cast<const ArrayBase*>(cpu))
			return checkLeaf(*leaf, dims, channels);
		if (const auto* resample = dynamic_cast<const ResampleBase*>(cpu))
		{
			const GlExprInterface* operand = resample->operand();
			if (resample->sourceDescriptors().empty() || resample->targetDescriptors().empty() ||
				resample->targetDescriptors().front().dimensions() != dims || !dynamic_cast<const ArrayGlBase*>(operand) ||
				!clampedSampling(*operand))
				return false;
			const ImageDescriptor& source = resample->sourceDescriptors().front();
			return channels <= source.channels() && check(*operand, source.dimensions(), source.channels());
		}
		if (const auto* view = dynamic_cast<const ChannelSwizzleViewBase*>(cpu))
		{
			const ImageDescriptor operand = view->operand()->exprInterface()->imgDesc();
			if (static_cast<std::size_t>(channels) > view->indices().size())
				return false;
			for (std::size_t index : view->indices())
				if (index >= static_cast<std::size_t>(operand.channels()))
					return false;
			return check(*view->operand(), dims, operand.channels());
		}
		if (const auto* combination = dynamic_cast<const CombineChannelsBase*>(cpu))
		{
			if (channels != static_cast<int>(combination->channelOperands().size()))
				return false;
			for (const GlExprInterface* operand : combination->operands())
				if (!check(*operand, dims, operand->exprInterface()->imgDesc().channels()))
					return false;
			return true;
		}
		if (const auto* selection = dynamic_cast<const SelectBase*>(cpu))
		{
			const ImageDescriptor condition = selection->condition()->exprInterface()->imgDesc();
			return condition.dimensions() == dims && check(*selection->condition(), dims, condition.channels()) &&
				   check(*selection->lhs(), dims, channels) && check(*selection->rhs(), dims, channels);
		}
		if (const auto* coordinates = dynamic_cast<const CoordinatesImpl*>(cpu))
			return !coordinates->descriptors().empty();
		for (const GlExprInterface* child : node.children())
			if (!check(*child, dims, channels))
				return false;
		return true;
	}

	/// Makes the GPU copy of every leaf's image; false when one cannot be had.
	bool upload()
	{
		for (SharedImage* image : m_images)
		{
			const std::shared_ptr<GlImage> gpu = image->gl();
			if (!gpu || !gpu->valid())
				return false;
			m_copies.push_back(gpu);
		}
		return true;
	}

private:
	/// The CPU blends at positions clamped to the grid whatever the wrap mode; the texture
	/// does that only when it clamps to its edge.
	static bool clampedSampling(const GlExprInterface& operand)
	{
		const auto* leaf = dynamic_cast<const ArrayBase*>(operand.exprInterface());
		const SharedImage* image = leaf ? leaf->runtimeImage() : nullptr;
		if (!image || leaf->magFilter() != MagFilter::Linear || leaf->wrap() == Wrap::ClampToEdge)
			return true;
		const PixelType type = image->descriptor().pixelType();
		return type != PixelType::Float && type != PixelType::HalfFloat;
	}

	bool checkLeaf(const ArrayBase& leaf, const Eigen::Vector3i& dims, int channels)
	{
		const SharedImage* image = leaf.runtimeImage();
		if (!image || ++m_leaves > maxLeaves)
			return false;
		const ImageDescriptor& d = image->descriptor();
		if (d.dimensions() != dims || d.channels() != channels || !gpuPixelType(d.pixelType()) ||
			(!leaf.rawValues() && !readsExactlyInFloat(d)))
			return false;
		// Making the GPU copy of an image changes no element.
		m_images.push_back(const_cast<SharedImage*>(image));
		return true;
	}

	int m_leaves = 0;
	std::vector<SharedImage*> m_images;
	std::vector<std::shared_ptr<GlImage>> m_copies;
};

/// The uniform declarations of a named tree and the shader's common part.
std::string declarations(const GlExprInterface& expr)
{
	std::string text = "uniform ivec3 im_size;\nin vec3 texCoord;\n";
	expr.getUniformDefinitionList(text, {}, {});
	return text;
}

/// Magnitude from which float no longer holds every half integer, so that rounding on the GPU may
/// differ from rounding the double the CPU computes: integer elements past it are left to the CPU.
constexpr const char* floatIntegerLimit = "8388608.0";

/// GLSL that flags, in the storage block `ImStore`, a value of one of the target's first
/// `channels` channels that an integer element cannot take as the CPU would store it.
std::string unstorableText(int channels)
{
	static const char* const parts[] = {"x", "xy", "xyz", "xyzw"};
	const std::string part = parts[std::clamp(channels, 1, 4) - 1];
	const std::string limit = channels == 1 ? std::string(floatIntegerLimit) : "vec" + std::to_string(channels) + "(" + floatIntegerLimit + ")";
	const std::string test = channels == 1 ? "abs(im_w.x) >= " + limit : "any(greaterThanEqual(abs(im_w." + part + "), " + limit + "))";
	return "\tif (" + test + ")\n\t\tatomicOr(im_unstorable, 1u);\n";
}

/// GLSL that stores w like the CPU stores it in an element of that pixel type: rounded halves
/// away from zero, keeping the low bits of integers (NaN stores 0). Magnitudes past the float
/// limit are flagged by `unstorableText` instead and left to the CPU.
std::string storeText(PixelType type)
{
	const std::string rounded = "mix(sign(im_w) * floor(abs(im_w) + 0.5), vec4(0.0), isnan(im_w))";
	switch (type)
	{
	case PixelType::Byte:
		return "(ivec4(" + rounded + ") << 24) >> 24";
	case PixelType::Short:
		return "(ivec4(" + rounded + ") << 16) >> 16";
	case PixelType::UnsignedByte:
		return "uvec4(ivec4(" + rounded + ")) & uvec4(0xFFu)";
	case PixelType::UnsignedShort:
		return "uvec4(ivec4(" + rounded + ")) & uvec4(0xFFFFu)";
	default:
		return "im_w";
	}
}

std::string outputType(PixelType type)
{
	switch (type)
	{
	case PixelType::Byte:
	case PixelType::Short:
		return "ivec4";
	case PixelType::UnsignedByte:
	case PixelType::UnsignedShort:
		return "uvec4";
	default:
		return "vec4";
	}
}

/// Device strategy rule: the GPU when the expression asks for it (1), or may have it (2) and
/// the data already lives there.
bool gpuWanted(int strategy, bool dataOnGpu)
{
	return strategy == Gpu || (strategy == GpuIfTargetHasGl && dataOnGpu);
}
}

bool ArrayGlBase::assignGl(const GlExprInterface& expr)
{
	const auto* target = dynamic_cast<const ArrayBase*>(exprInterface());
	const ExprInterface* cpu = expr.exprInterface();
	if (!target || !cpu || !target->runtimeImage() || target->deviceStrategy() == CpuOnly)
		return false;
	// The target leaf is a writable leaf over this image.
	auto* image = const_cast<SharedImage*>(target->runtimeImage());
	if (!gpuWanted(cpu->deviceStrategy(), image->hasGl() != nullptr))
		return false;
	const ImageDescriptor& d = image->descriptor();
	if (!gpuPixelType(d.pixelType()) || d.channels() < 1 || d.channels() > 4 || d.numberOfVoxels() == 0 ||
		(!target->rawValues() && !storesExactlyInFloat(d)))
		return false;
	GpuReads reads;
	if (!reads.check(expr, d.dimensions(), d.channels()) || !GL::Context::makeCurrent())
		return false;

	std::lock_guard<std::mutex> lock(gpuMutex());
	const std::shared_ptr<GlImage> output = image->gl();
	if (!output || !output->valid() || !reads.upload())
		return false;
	tagAndAssignNamesHelper(expr, {});
	const bool integer = integerPixelType(d.pixelType());
	const std::string text = declarations(expr) + "uniform vec2 im_store;\nlayout(location = 0) out " +
							 outputType(d.pixelType()) + " im_out;\n" +
							 (integer ? "layout(std430) buffer ImStore\n{\n\tuint im_unstorable;\n};\n" : "") +
							 "void im_main()\n{\n\tivec3 im_voxel = ivec3(texCoord * vec3(im_size));\n" +
							 "\tvec4 im_w = (vec4(" + expr.evalString(false) + ") + im_store.x) * im_store.y;\n" +
							 (integer ? unstorableText(d.channels()) : "") + "\tim_out = " + storeText(d.pixelType()) + ";\n}\n";
	const std::shared_ptr<GL::Program> program = programs().getProgram({}, text);
	if (!program)
		return false;
	auto& imageProgram = static_cast<GL::ImageProgram&>(*program);
	program->setArgument("im_size", d.dimensions());
	const bool raw = target->rawValues();
	program->setArgument("im_store", Eigen::Vector2f(raw ? 0.0f : static_cast<float>(d.shift()), raw ? 1.0f : static_cast<float>(d.scale())));
	expr.setArguments(*program, {}, {});
	GL::ShaderStorageBuffer unstorable;
	const unsigned int none = 0;
	if (integer && !(unstorable.allocate(sizeof none) && unstorable.upload(&none, sizeof none) && program->bindBuffer("ImStore", unstorable)))
	{
		program->unbindBuffers();
		return false;
	}
	// Operands may be the target itself: write a new texture, then take it over.
	GL::Texture result(d.dimensions(), output->texture().internalFormat());
	const bool computed = result.valid() && imageProgram.compute(result);
	unsigned int flagged = 0;
	const bool checked = !integer || unstorable.download(&flagged, sizeof flagged);
	program->unbindBuffers();
	if (computed && checked && flagged != 0)
	{
		// The CPU stores the exact value; the GPU only had it rounded to float.
		Log::log(Log::Detail, category, "An image expression reaches integers beyond float precision; evaluating it on the CPU");
		return false;
	}
	if (!computed || !checked || !output->texture().copyFrom(result))
	{
		Log::log(Log::Warning, category, "The GPU did not evaluate an image expression; evaluating it on the CPU");
		return false;
	}
	image->setDirtyGl();
	return true;
}

bool ReductionWrapperGl::reduceGl(Eigen::VectorXd& result, const PositionList* positions) const
{
	const auto* node = dynamic_cast<const ReductionWrapperBase*>(this);
	if (positions || !node || !node->operand())
		return false;
	const GlExprInterface& operand = *node->operand();
	const ExprInterface* cpu = operand.exprInterface();
	const ImageDescriptor d = cpu->imgDesc();
	const int channels = d.channels();
	if (channels < 1 || channels > 4 || d.numberOfVoxels() == 0)
		return false;
	// Like an assignment whose target would hold GPU data when every image does already.
	bool onGpu = true;
	for (const GlExprInterface* leaf : getVoidArrays(operand))
	{
		const auto* array = dynamic_cast<const ArrayBase*>(leaf->exprInterface());
		onGpu = onGpu && array->runtimeImage() && array->runtimeImage()->hasGl();
	}
	if (!gpuWanted(cpu->deviceStrategy(), onGpu))
		return false;
	GpuReads reads;
	if (!reads.check(operand, d.dimensions(), channels) || !GL::Context::makeCurrent())
		return false;

	std::lock_guard<std::mutex> lock(gpuMutex());
	if (!reads.upload())
		return false;
	tagAndAssignNamesHelper(operand, {});
	// One fragment per row of voxels sums the row in double into the storage buffer.
	const std::string text = declarations(operand) +
							 "layout(location = 0) out vec4 im_out;\nlayout(std430) buffer ImRows\n{\n\tdvec4 im_rows[];\n};\n"
							 "void im_main()\n{\n\tint y = int(texCoord.x * float(im_size.y));\n\tint z = int(texCoord.y * float(im_size.z));\n"
							 "\tdvec4 im_sum = dvec4(0.0);\n\tfor (int x = 0; x < im_size.x; ++x)\n\t{\n\t\tivec3 im_voxel = ivec3(x, y, z);\n"
							 "\t\tim_sum += dvec4(vec4(" +
							 operand.evalString(false) + "));\n\t}\n\tim_rows[z * im_size.y + y] = im_sum;\n\tim_out = vec4(0.0);\n}\n";
	const std::shared_ptr<GL::Program> program = programs().getProgram({}, text);
	if (!program)
		return false;
	const std::size_t rows = static_cast<std::size_t>(d.height()) * static_cast<std::size_t>(d.slices());
	GL::ShaderStorageBuffer sums;
	GL::Texture rowGrid(Eigen::Vector3i(d.height(), d.slices(), 1), GL::InternalFormat::R32F);
	std::vector<Eigen::Vector4d> rowSums(rows);
	program->setArgument("im_size", d.dimensions());
	operand.setArguments(*program, {}, {});
	const bool done = sums.allocate(rows * sizeof(Eigen::Vector4d)) && program->bindBuffer("ImRows", sums) && rowGrid.valid() &&
					  static_cast<GL::ImageProgram&>(*program).compute(rowGrid) &&
					  sums.download(rowSums.data(), rows * sizeof(Eigen::Vector4d));
	program->unbindBuffers();
	if (!done)
	{
		Log::log(Log::Warning, category, "The GPU did not sum an image expression; summing it on the CPU");
		return false;
	}
	Eigen::Vector4d total = Eigen::Vector4d::Zero();
	for (const Eigen::Vector4d& row : rowSums)
		total += row;
	result = total.head(channels);
	return true;
}
}
