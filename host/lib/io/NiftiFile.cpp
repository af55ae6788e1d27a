#include "host/lib/io/NiftiFile.h"

#include "host/core/Log.h"
#include "host/lib/image/AffineInverse.h"
#include "host/lib/image/LabelDataComponent.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/ImageFileLimits.h"
#include "host/lib/io/KestrionFileBytes.h"

#include <nifti2_io.h>

#include <fmt/format.h>

#include <Eigen/LU>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace Kestrion::NiftiFile
{
namespace
{
const char* const category = "Lib.NiftiFile";
constexpr std::size_t nifti1HeaderBytes = 348;
/// Header plus the four bytes that say "no extensions".
constexpr std::size_t nifti1DataOffset = 352;
using ImageFileLimits::maxChannels;
using ImageFileLimits::maxFrames;

std::nullptr_t failRead(const std::string& path, const std::string& text)
{
	Log::log(Log::Error, category, "Failed to read NIfTI file " + path + ": " + text);
	return nullptr;
}

bool failWrite(const std::string& path, const std::string& text)
{
	Log::log(Log::Error, category, "Failed to write NIfTI file " + path + ": " + text);
	return false;
}

struct TypeCode
{
	PixelType type;
	int code;
};
constexpr TypeCode typeCodes[] = {
	{PixelType::Byte, NIFTI_TYPE_INT8},
	{PixelType::UnsignedByte, NIFTI_TYPE_UINT8},
	{PixelType::Short, NIFTI_TYPE_INT16},
	{PixelType::UnsignedShort, NIFTI_TYPE_UINT16},
	{PixelType::Int, NIFTI_TYPE_INT32},
	{PixelType::UnsignedInt, NIFTI_TYPE_UINT32},
	{PixelType::Float, NIFTI_TYPE_FLOAT32},
	{PixelType::Double, NIFTI_TYPE_FLOAT64},
};

/// nifticlib reports on stderr by default; its failures reach the user through our log instead.
void quietLibrary()
{
	static std::once_flag once;
	std::call_once(once, [] { nifti_set_debug_level(0); });
}

struct ImageDeleter
{
	void operator()(nifti_image* image) const { nifti_image_free(image); }
};
using ImagePtr = std::unique_ptr<nifti_image, ImageDeleter>;

template <typename T>
T loadSwapped(const unsigned char* p, bool swap)
{
	unsigned char bytes[sizeof(T)];
	std::memcpy(bytes, p, sizeof(T));
	if (swap)
		std::reverse(bytes, bytes + sizeof(T));
	T value;
	std::memcpy(&value, bytes, sizeof(T));
	return value;
}

/// The fields of a single-file header that are checked before nifticlib sees it, in the file's
/// byte order already undone.
struct Header
{
	int version = 1;
	bool swap = false;
	std::int64_t dim[8] = {};
	double pixdim[8] = {};
	int datatype = 0;
	double offset = 0;
	/// The header bytes as the file holds them.
	unsigned char bytes[540] = {};
};

/// Where the checked fields lie in a header of one version.
struct FieldOffsets
{
	std::size_t dim, pixdim, datatype, offset;
};

/// The checked fields, in the widths of the header version.
template <typename Dim, typename Spacing, typename Offset>
void loadFields(Header& header, const FieldOffsets& at)
{
	for (std::size_t i = 0; i < 8; ++i)
	{
		header.dim[i] = loadSwapped<Dim>(header.bytes + at.dim + sizeof(Dim) * i, header.swap);
		header.pixdim[i] = loadSwapped<Spacing>(header.bytes + at.pixdim + sizeof(Spacing) * i, header.swap);
	}
	header.datatype = loadSwapped<std::int16_t>(header.bytes + at.datatype, header.swap);
	header.offset = static_cast<double>(loadSwapped<Offset>(header.bytes + at.offset, header.swap));
}

/// Reads and checks what nifticlib would trust without looking: the header kind, the dimension
/// count and sizes (the library copies dim[0] entries into fixed arrays), the data type and the
/// data offset. Extensions are never read: the image does not need them, and their count and
/// sizes are outside input. Empty when the header is sound, else why not.
std::string readHeader(const ByteSource& source, Header& header)
{
	unsigned char* head = header.bytes;
	const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), sizeof header.bytes));
	if (available < nifti1HeaderBytes || !source.read(0, head, available))
		return "too short for a NIfTI header";
	if (head[0] == 0x1f && head[1] == 0x8b)
		return "compressed files are not read";
	const std::int32_t native = loadSwapped<std::int32_t>(head, false);
	const std::int32_t swapped = loadSwapped<std::int32_t>(head, true);
	if (native == 348 || swapped == 348)
	{
		if (std::memcmp(head + 344, "n+1\0", 4) != 0)
			return "not a single-file NIfTI-1 image";
		header.version = 1;
		header.swap = native != 348;
		loadFields<std::int16_t, float, float>(header, {40, 76, 70, 108});
	}
	else if (native == 540 || swapped == 540)
	{
		if (available < 540 || std::memcmp(head + 4, "n+2\0", 4) != 0)
			return "not a single-file NIfTI-2 image";
		header.version = 2;
		header.swap = native != 540;
		loadFields<std::int64_t, double, std::int64_t>(header, {16, 104, 12, 168});
	}
	else
		return "not a NIfTI file";
	if (header.dim[0] < 1 || header.dim[0] > 7)
		return "unsupported dimensions";
	for (std::int64_t i = 1; i <= header.dim[0]; ++i)
		if (header.dim[i] < 1)
			return "unsupported dimensions";
	if (!nifti_is_valid_datatype(header.datatype))
		return fmt::format("unsupported data type {}", header.datatype);
	// Header plus the four bytes that announce extensions.
	const double minimumOffset = header.version == 1 ? double(nifti1DataOffset) : 544.0;
	if (!std::isfinite(header.offset) || header.offset < minimumOffset || header.offset > static_cast<double>(source.size()))
		return "the data offset lies outside the file";
	// The NIfTI-1 offset is a float, but the data starts at a byte: a fraction is damage, and
	// truncating it would read the image from a place the header does not name.
	if (header.offset != std::floor(header.offset))
		return "the data offset is not a whole number of bytes";
	return {};
}

/// The library's image record of a checked header; extensions are not read.
nifti_image* imageRecord(const Header& header, const std::string& path)
{
	if (header.version == 1)
	{
		nifti_1_header raw;
		std::memcpy(&raw, header.bytes, sizeof raw);
		return nifti_convert_n1hdr2nim(raw, path.c_str());
	}
	nifti_2_header raw;
	std::memcpy(&raw, header.bytes, sizeof raw);
	return nifti_convert_n2hdr2nim(raw, path.c_str());
}

/// The spacing along the image's three axes: a zero or non-finite one within the file's
/// dimensions is refused (empty), a negative one taken by its size with a warning, and one of an
/// axis beyond them (a 2D image's z) reads as 1 unless usable.
std::optional<Eigen::Vector3d> spacingOf(const Header& header, const std::string& path)
{
	Eigen::Vector3d spacing;
	for (int i = 0; i < 3; ++i)
	{
		const double value = header.pixdim[i + 1];
		const bool inside = i + 1 <= header.dim[0];
		if (!std::isfinite(value) || value == 0)
		{
			if (inside)
				return std::nullopt;
			spacing[i] = 1.0;
			continue;
		}
		if (value < 0 && inside)
			Log::logf(Log::Warning, category, "Using the size of the negative voxel spacing {} along axis {} of NIfTI file {}", value, i, path);
		spacing[i] = std::abs(value);
	}
	return spacing;
}

Eigen::Matrix4d toEigen(const nifti_dmat44& m)
{
	Eigen::Matrix4d out;
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			out(r, c) = m.m[r][c];
	return out;
}

/// Millimetres per unit of the file's spatial unit code; 0 for an unknown unit.
double millimetresPerUnit(int units)
{
	switch (units & 7)
	{
	case NIFTI_UNITS_METER:
		return 1000.0;
	case NIFTI_UNITS_MM:
		return 1.0;
	case NIFTI_UNITS_MICRON:
		return 0.001;
	default:
		return 0.0;
	}
}

/// NIfTI's world is RAS (+x to the patient's right, +y anterior); ours is LPS. The change is its
/// own inverse, so reading and writing use the same matrix.
Eigen::Matrix4d rasToLps()
{
	return Eigen::Vector4d(-1.0, -1.0, 1.0, 1.0).asDiagonal();
}

/// Channels are the slowest dimension in the file and interleaved in memory, so each channel
/// passes through a piece of this size: moving one takes no second copy of it.
constexpr std::uint64_t channelPieceBytes = std::uint64_t(1) << 20;

/// The piece for a channel of `blockBytes` (a multiple of the element size, as the piece's size
/// is then too); false when there is no memory for it.
bool allocatePiece(std::vector<unsigned char>& piece, std::uint64_t blockBytes)
{
	try
	{
		piece.resize(static_cast<std::size_t>(std::min(blockBytes, channelPieceBytes)));
		return true;
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
}

bool sameGrid(const SharedImage& a, const SharedImage& b)
{
	const ImageDescriptor& da = a.descriptor();
	const ImageDescriptor& db = b.descriptor();
	return da == db && da.spacing() == db.spacing() && da.isMetric() == db.isMetric() && da.shift() == db.shift() &&
		   da.scale() == db.scale() && a.matrixToWorld() == b.matrixToWorld();
}
}

std::unique_ptr<SharedImageSet> read(const std::string& path)
{
	std::string error;
	const std::unique_ptr<FileSource> source = FileSource::open(path, error);
	if (!source)
		return failRead(path, error);
	return read(*source, path);
}

std::unique_ptr<SharedImageSet> read(const ByteSource& source, const std::string& path)
{
	quietLibrary();
	Header header;
	if (const std::string problem = readHeader(source, header); !problem.empty())
		return failRead(path, problem);
	const ImagePtr nim(imageRecord(header, path));
	if (!nim)
		return failRead(path, "the header is damaged");
	if (nim->nifti_type != NIFTI_FTYPE_NIFTI1_1 && nim->nifti_type != NIFTI_FTYPE_NIFTI2_1)
		return failRead(path, "not a single-file image");

	const auto* entry = std::find_if(std::begin(typeCodes), std::end(typeCodes), [&](const TypeCode& t) { return t.code == nim->datatype; });
	if (entry == std::end(typeCodes))
		return failRead(path, fmt::format("unsupported data type {}", nifti_datatype_to_string(nim->datatype)));
	// Sizes beyond the header's dimension count are 1, whatever the file holds there.
	const std::int64_t ndim = nim->ndim;
	const auto size = [ndim](std::int64_t n, int dimension) { return dimension <= ndim ? n : 1; };
	const std::int64_t nx = nim->nx, ny = size(nim->ny, 2), nz = size(nim->nz, 3), nt = size(nim->nt, 4), nu = size(nim->nu, 5);
	if (ndim < 1 || ndim > 5 || nx < 1 || ny < 1 || nz < 1 || nt < 1 || nu < 1 || nx > INT_MAX ||
		ny > INT_MAX || nz > INT_MAX || nt > maxFrames || nu > maxChannels)
		return failRead(path, "unsupported dimensions");
	ImageDescriptor descriptor(entry->type, static_cast<int>(nx), static_cast<int>(ny), static_cast<int>(nz), static_cast<int>(nu));
	if (const std::string why = descriptor.allocationError(); !why.empty())
		return failRead(path, why);
	const std::uint64_t blockBytes = static_cast<std::uint64_t>(nx * ny * nz) * descriptor.typeSize();
	const auto offset = static_cast<std::uint64_t>(header.offset);
	const std::uint64_t blocks = static_cast<std::uint64_t>(nt * nu);
	if (blockBytes > (source.size() - offset) / blocks)
		return failRead(path, "the file is shorter than its image");

	const double unit = millimetresPerUnit(nim->xyz_units);
	const std::optional<Eigen::Vector3d> fileSpacing = spacingOf(header, path);
	if (!fileSpacing)
		return failRead(path, "a voxel spacing is zero or not a number");
	Eigen::Vector3d spacing = *fileSpacing * (unit > 0 ? unit : 1.0);
	// A spacing near the ends of a double's range can overflow or vanish in millimetres; the image
	// would keep its placeholder spacing while the read went on.
	if (!spacing.allFinite() || !(spacing.array() > 0.0).all())
		return failRead(path, "a voxel spacing is out of range in millimetres");
	descriptor.setSpacing(spacing, unit > 0);
	const double slope = nim->scl_slope, inter = nim->scl_inter;
	if (std::isfinite(slope) && slope != 0 && std::isfinite(inter) && !(slope == 1 && inter == 0))
		if (!descriptor.setShiftScale(-inter, 1.0 / slope))
			return failRead(path, "unusable intensity scaling");

	Eigen::Matrix4d voxelToWorld = Eigen::Matrix4d::Identity();
	if (nim->sform_code > 0)
		voxelToWorld = toEigen(nim->sto_xyz);
	else if (nim->qform_code > 0)
		// Not the library's qto_xyz: it steps 1 along an axis whose spacing is negative, where the
		// image takes the spacing's size.
		voxelToWorld = toEigen(nifti_quatern_to_dmat44(nim->quatern_b, nim->quatern_c, nim->quatern_d, nim->qoffset_x, nim->qoffset_y,
			nim->qoffset_z, fileSpacing->x(), fileSpacing->y(), fileSpacing->z(), nim->qfac));
	else
		voxelToWorld.diagonal().head<3>() = *fileSpacing;
	voxelToWorld.topRows<3>() *= unit > 0 ? unit : 1.0;
	voxelToWorld.row(3) << 0, 0, 0, 1;
	const Eigen::Matrix4d matrixToWorld = rasToLps() * voxelToWorld * descriptor.imageToPixelMatrix();
	// The image's own test of its matrix, relative to its size: a flattened placement is refused
	// with the reason here, not later as an image that cannot be held.
	if (Eigen::Matrix4d inverse; !invertAffineMatrix(matrixToWorld, inverse))
		return failRead(path, "the placement matrix is not invertible");

	const bool swap = nim->byteorder != nifti_short_order() && descriptor.typeSize() > 1;
	const auto channels = static_cast<std::size_t>(nu);
	const std::size_t elementBytes = descriptor.typeSize();
	auto set = std::make_unique<SharedImageSet>();
	set->setName(std::filesystem::path(path).stem().string());
	std::vector<std::shared_ptr<SharedImage>> frames;
	for (std::int64_t t = 0; t < nt; ++t)
	{
		auto image = std::make_shared<SharedImage>(descriptor);
		if (!image->mem() || !image->setMatrixToWorld(matrixToWorld))
			return failRead(path, "cannot hold the image");
		frames.push_back(std::move(image));
	}
	std::vector<unsigned char> piece;
	if (channels > 1 && !allocatePiece(piece, blockBytes))
		return failRead(path, "cannot hold the image");
	const auto readElements = [&](std::uint64_t at, unsigned char* target, std::size_t count) {
		if (!source.read(at, target, count))
			return false;
		if (swap)
			nifti_swap_Nbytes(static_cast<std::int64_t>(count / elementBytes), static_cast<int>(elementBytes), target);
		return true;
	};
	// In the order the file holds them, front to back.
	for (std::size_t c = 0; c < channels; ++c)
		for (std::int64_t t = 0; t < nt; ++t)
		{
			auto* out = static_cast<unsigned char*>(frames[static_cast<std::size_t>(t)]->mem()->data());
			const std::uint64_t at = offset + (static_cast<std::uint64_t>(c) * static_cast<std::uint64_t>(nt) + static_cast<std::uint64_t>(t)) * blockBytes;
			if (channels == 1)
			{
				if (!readElements(at, out, static_cast<std::size_t>(blockBytes)))
					return failRead(path, "cannot read the image data");
				continue;
			}
			source.willRead(at, blockBytes);
			for (std::uint64_t done = 0; done < blockBytes; done += piece.size())
			{
				const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), blockBytes - done));
				if (!readElements(at + done, piece.data(), count))
					return failRead(path, "cannot read the image data");
				const std::uint64_t first = done / elementBytes;
				for (std::uint64_t v = 0; v < count / elementBytes; ++v)
					std::memcpy(out + ((first + v) * channels + c) * elementBytes, piece.data() + v * elementBytes, elementBytes);
			}
		}
	for (auto& frame : frames)
		set->add(std::move(frame));
	// An atlas or segmentation: a label map whose values present are its labels.
	if (nim->intent_code == NIFTI_INTENT_LABEL && entry->type == PixelType::UnsignedByte && channels == 1)
	{
		set->setModality(Data::LabelMapModality);
		set->components().add(std::make_unique<LabelDataComponent>(set.get()));
	}
	return set;
}

bool write(const SharedImageSet& images, const std::string& path)
{
	quietLibrary();
	if (images.empty())
		return failWrite(path, "the image set has no frames");
	const SharedImage& first = *images.get(0);
	for (int i = 1; i < images.size(); ++i)
		if (!sameGrid(first, *images.get(i)))
			return failWrite(path, "the frames differ in layout, spacing, mapping or placement, and one file holds one grid");
	const ImageDescriptor& descriptor = first.descriptor();
	const auto* entry = std::find_if(std::begin(typeCodes), std::end(typeCodes), [&](const TypeCode& t) { return t.type == descriptor.pixelType(); });
	if (entry == std::end(typeCodes))
		return failWrite(path, fmt::format("pixel type {} has no NIfTI data type", pixelTypeCode(descriptor.pixelType())));
	const Eigen::Vector3i dims = descriptor.dimensions();
	// Beyond what the reader takes from any file.
	if (descriptor.channels() > maxChannels)
		return failWrite(path, fmt::format("{} channels, more than the {} an image may have", descriptor.channels(), maxChannels));
	if (dims.maxCoeff() > SHRT_MAX || images.size() > SHRT_MAX || descriptor.channels() > SHRT_MAX || dims.minCoeff() < 1 || descriptor.channels() < 1)
		return failWrite(path, "the image is too large or empty for the format");

	const int channels = descriptor.channels();
	const std::int64_t shape[8] = {channels > 1 ? 5 : images.size() > 1 ? 4 : 3, dims.x(), dims.y(), dims.z(), images.size(), channels, 1, 1};
	const ImagePtr nim(nifti_make_new_nim(shape, entry->code, 0));
	if (!nim)
		return failWrite(path, "cannot build the header");
	const Eigen::Vector3d spacing = descriptor.spacing();
	nim->dx = nim->pixdim[1] = spacing.x();
	nim->dy = nim->pixdim[2] = spacing.y();
	nim->dz = nim->pixdim[3] = spacing.z();
	nim->xyz_units = descriptor.isMetric() ? NIFTI_UNITS_MM : NIFTI_UNITS_UNKNOWN;
	if (!descriptor.hasIdentityMapping())
	{
		nim->scl_slope = 1.0 / descriptor.scale();
		nim->scl_inter = -descriptor.shift();
	}
	if (channels > 1)
		nim->intent_code = NIFTI_INTENT_VECTOR;
	else if (images.modality() == Data::LabelMapModality && descriptor.pixelType() == PixelType::UnsignedByte)
		nim->intent_code = NIFTI_INTENT_LABEL;
	const Eigen::Matrix4d voxelToWorld = rasToLps() * first.matrixToWorld() * descriptor.pixelToImageMatrix();
	nim->sform_code = NIFTI_XFORM_SCANNER_ANAT;
	nim->qform_code = 0;
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			nim->sto_xyz.m[r][c] = voxelToWorld(r, c);
	nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;
	nim->iname_offset = nifti1DataOffset;
	nifti_1_header header;
	if (nifti_convert_nim2n1hdr(nim.get(), &header) != 0)
		return failWrite(path, "cannot build the header");
	for (int i = static_cast<int>(shape[0]) + 1; i < 8; ++i)
		header.dim[i] = 1;
	// The header holds single precision: a value that does not fit would be refused on reading,
	// or a mapping read as none.
	const auto fits = [](const float* values, int count, bool nonZero) {
		return std::all_of(values, values + count, [nonZero](float v) { return std::isfinite(v) && (!nonZero || v != 0.0f); });
	};
	const std::string single = " does not fit the header's single precision";
	if (!fits(header.pixdim + 1, 3, true))
		return failWrite(path, "a voxel spacing" + single);
	if (!descriptor.hasIdentityMapping() && (!fits(&header.scl_slope, 1, true) || !fits(&header.scl_inter, 1, false)))
		return failWrite(path, "the intensity mapping" + single);
	if (!fits(header.srow_x, 4, false) || !fits(header.srow_y, 4, false) || !fits(header.srow_z, 4, false))
		return failWrite(path, "the placement" + single);
	header.vox_offset = static_cast<float>(nifti1DataOffset);
	std::memcpy(header.magic, "n+1\0", 4);

	for (int i = 0; i < images.size(); ++i)
		if (images.deformation(i) || images.mask(i))
			Log::logf(Log::Warning, category, "Skipping the deformation or mask of frame {} of image set '{}': NIfTI files keep only the elements", i,
				images.name());

	std::string error;
	const std::unique_ptr<FileSink> sink = FileSink::create(path, error);
	if (!sink)
		return failWrite(path, error);
	const char noExtensions[4] = {};
	bool ok = sink->write(&header, sizeof header) && sink->write(noExtensions, sizeof noExtensions);
	const std::size_t elementBytes = descriptor.typeSize();
	const std::uint64_t blockBytes = descriptor.numberOfVoxels() * elementBytes;
	std::vector<unsigned char> piece;
	if (channels > 1 && !allocatePiece(piece, blockBytes))
		return failWrite(path, "cannot hold the image elements");
	for (int c = 0; ok && c < channels; ++c)
		for (int t = 0; ok && t < images.size(); ++t)
		{
			const MemImage* mem = images.get(t)->mem();
			if (!mem)
				return failWrite(path, "cannot read the image elements");
			const auto* in = static_cast<const unsigned char*>(mem->data());
			if (channels == 1)
			{
				ok = sink->write(in, static_cast<std::size_t>(blockBytes));
				continue;
			}
			for (std::uint64_t done = 0; ok && done < blockBytes; done += piece.size())
			{
				const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), blockBytes - done));
				const std::uint64_t first = done / elementBytes;
				for (std::uint64_t v = 0; v < count / elementBytes; ++v)
					std::memcpy(piece.data() + v * elementBytes,
						in + ((first + v) * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c)) * elementBytes, elementBytes);
				ok = sink->write(piece.data(), count);
			}
		}
	if (!ok || !sink->commit())
		return failWrite(path, sink->error());
	return true;
}
}
