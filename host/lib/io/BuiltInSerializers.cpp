/*
 * Writes meshes, point clouds and image sets as blocks of the native data file and reads them
 * back, with one serialiser class per kind. Each class pairs a writeObject with a readObject that
 * takes the fields in the very order they were put, so a change on one side needs the same change
 * on the other. The readers check counts, flags and codes from the block as they go, and return
 * null with an error text when something does not fit. BuiltInSerializers::create hands out one
 * instance of each class.
 */
#include "host/lib/io/BuiltInSerializers.h"

#include "host/core/Log.h"
#include "host/lib/image/AffineInverse.h"
#include "host/lib/image/ExplicitIntensityMask.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/ImageFileLimits.h"
#include "host/lib/io/KestrionFileFormat.h"
#include "host/lib/io/TypedKestrionFileSerializer.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/PointCloud.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace Kestrion
{
namespace
{
// Payload layouts: KestrionFileFormat.md. Version 1 of each.

class MeshSerializer : public TypedKestrionFileSerializer<Mesh>
{
	// Each bit says that one optional array follows the faces, in ascending order of the bits. The
	// values are stored in the block, so renumbering them would make existing blocks read wrongly.
	// 17, for instance, means face normals (1) and vertex colours (16).
	enum Attributes : std::uint32_t
	{
		FaceNormals = 1,
		VertexNormals = 2,
		FaceLabels = 4,
		HalfedgeColors = 8,
		VertexColors = 16,
		// A new bit must be added to this sum too, or the reader refuses the meshes that use it.
		AllAttributes = 31
	};

public:
	MeshSerializer()
		: TypedKestrionFileSerializer(KestrionFileFormat::MeshBlock, 1, "Mesh")
	{
	}

protected:
	bool writeObject(const Mesh& mesh, BlockOutput& out) const override
	{
		std::uint32_t attributes = 0;
		if (mesh.hasFaceNormals())
			attributes |= FaceNormals;
		if (mesh.hasVertexNormals())
			attributes |= VertexNormals;
		if (mesh.hasFaceLabels())
			attributes |= FaceLabels;
		if (mesh.hasHalfedgeColors())
			attributes |= HalfedgeColors;
		if (mesh.hasVertexColors())
			attributes |= VertexColors;
		out.put(static_cast<std::uint64_t>(mesh.numberOfVertices()));
		out.put(static_cast<std::uint64_t>(mesh.numberOfFaces()));
		out.put(attributes);
		out.put(std::uint32_t(0));
		out.putMatrix(mesh.matrix());
		out.putArray(mesh.vertices());
		out.putArray(mesh.faces());
		if (attributes & FaceNormals)
			out.putArray(mesh.faceNormals());
		if (attributes & VertexNormals)
			out.putArray(mesh.vertexNormals());
		if (attributes & FaceLabels)
			out.putArray(mesh.faceLabels());
		if (attributes & HalfedgeColors)
			out.putArray(mesh.halfedgeColors());
		if (attributes & VertexColors)
			out.putArray(mesh.vertexColors());
		return out.ok();
	}

	// Builds the mesh in stages: counts and geometry first, then each optional array through its
	// setter. A failure at a later stage drops the half-built mesh.
	std::unique_ptr<Mesh> readObject(BlockInput& in, std::string& error) const override
	{
		std::uint64_t numVertices = 0, numFaces = 0;
		std::uint32_t attributes = 0, reserved = 0;
		Eigen::Matrix4d matrix;
		std::vector<Eigen::Vector3d> vertices;
		std::vector<Mesh::Face> faces;
		// The conditions stand in the order of the fields and stop at the first failure. An
		// unknown bit such as 32 is refused, because it would announce an array whose length is
		// not known here.
		if (!in.get(numVertices) || !in.get(numFaces) || !in.get(attributes) || !in.get(reserved) || reserved != 0 ||
			(attributes & ~std::uint32_t(AllAttributes)) || !in.getMatrix(matrix) || !in.getArray(vertices, numVertices) ||
			!in.getArray(faces, numFaces))
		{
			error = "malformed mesh";
			return nullptr;
		}
		// Checked without a message: the block's checksum may not have been checked yet.
		auto mesh = std::make_unique<Mesh>();
		mesh->setMatrix(matrix);
		// The vectors are moved away here, so the attribute arrays below take their lengths from
		// numVertices and numFaces.
		if (std::string problem; !mesh->setGeometry(std::move(vertices), std::move(faces), problem))
		{
			error = "invalid mesh geometry: " + problem;
			return nullptr;
		}
		// A clear bit makes its term true without reading anything. Halfedge colours come three to
		// a face, 300 for 100 faces; comparing numFaces with the bytes left first keeps 3 *
		// numFaces from wrapping round in 64 bits.
		const bool ok = (!(attributes & FaceNormals) || readArrayInto(in, numFaces, *mesh, &Mesh::setFaceNormals)) &&
			(!(attributes & VertexNormals) || readArrayInto(in, numVertices, *mesh, &Mesh::setVertexNormals)) &&
			(!(attributes & FaceLabels) || readArrayInto(in, numFaces, *mesh, &Mesh::setFaceLabels)) &&
			(!(attributes & HalfedgeColors) ||
				(numFaces <= in.remaining() && readArrayInto(in, 3 * numFaces, *mesh, &Mesh::setHalfedgeColors))) &&
			(!(attributes & VertexColors) || readArrayInto(in, numVertices, *mesh, &Mesh::setVertexColors));
		if (!ok)
		{
			error = "malformed mesh attributes";
			return nullptr;
		}
		return mesh;
	}
};

class PointCloudSerializer : public TypedKestrionFileSerializer<PointCloud>
{
	enum Attributes : std::uint32_t
	{
		Normals = 1,
		Colors = 2,
		AllAttributes = 3
	};

public:
	PointCloudSerializer()
		: TypedKestrionFileSerializer(KestrionFileFormat::PointCloudBlock, 1, "Point cloud")
	{
	}

protected:
	bool writeObject(const PointCloud& cloud, BlockOutput& out) const override
	{
		const std::uint32_t attributes = (cloud.hasNormals() ? std::uint32_t(Normals) : 0u) | (cloud.hasColors() ? std::uint32_t(Colors) : 0u);
		out.put(static_cast<std::uint64_t>(cloud.size()));
		out.put(attributes);
		out.put(std::uint32_t(0));
		out.putMatrix(cloud.matrix());
		out.putArray(cloud.points());
		if (attributes & Normals)
			out.putArray(cloud.normals());
		if (attributes & Colors)
			out.putArray(cloud.colors());
		return out.ok();
	}

	// Normals and colours have no counts of their own: each is read with one entry per point.
	std::unique_ptr<PointCloud> readObject(BlockInput& in, std::string& error) const override
	{
		std::uint64_t numPoints = 0;
		std::uint32_t attributes = 0, reserved = 0;
		Eigen::Matrix4d matrix;
		std::vector<Eigen::Vector3d> points, normals;
		std::vector<Eigen::Vector4f> colors;
		if (!in.get(numPoints) || !in.get(attributes) || !in.get(reserved) || reserved != 0 ||
			(attributes & ~std::uint32_t(AllAttributes)) || !in.getMatrix(matrix) || !in.getArray(points, numPoints) ||
			((attributes & Normals) && !in.getArray(normals, numPoints)) || ((attributes & Colors) && !in.getArray(colors, numPoints)))
		{
			error = "malformed point cloud";
			return nullptr;
		}
		// Absent arrays are passed as null and not as empty vectors, which a cloud without points
		// would have as well.
		auto cloud = std::make_unique<PointCloud>(std::move(points), (attributes & Normals) ? &normals : nullptr,
			(attributes & Colors) ? &colors : nullptr, std::string());
		// The constructor returns no verdict, so the cloud's size is compared with the count from
		// the block.
		if (static_cast<std::uint64_t>(cloud->size()) != numPoints)
		{
			error = "invalid point cloud points";
			return nullptr;
		}
		cloud->setMatrix(matrix);
		return cloud;
	}
};

class ImageSetSerializer : public TypedKestrionFileSerializer<SharedImageSet>
{
	enum MaskKind : std::uint32_t
	{
		NoMask = 0,
		IntensityMask = 1
	};

public:
	/// Version 2 adds each frame's explicit intensity mask.
	ImageSetSerializer()
		: TypedKestrionFileSerializer(KestrionFileFormat::ImageSetBlock, 2, "Image set")
	{
	}

private:

	/// Only grids that have a memory image carry their elements; others keep the descriptor.
	static bool carriesElements(const ImageDescriptor& descriptor)
	{
		// Writer and reader both ask this, and it decides whether the byte count must be zero or
		// the full size, so the two must get the same answer for a descriptor.
		return hasMemoryImage(descriptor.pixelType()) && descriptor.isAllocatable();
	}

	// Serves frames and mask images alike, so a change to the layout affects both.
	static bool writeImage(const SharedImage& image, BlockOutput& out)
	{
		const ImageDescriptor& descriptor = image.descriptor();
		// What the reader refuses is not written: a file is no save if it cannot be read back.
		if (const std::string problem = ImageFileLimits::descriptorProblem(descriptor); !problem.empty())
		{
			Log::logf(Log::Error, "Lib.KestrionFile", "Failed to write an image frame: {}", problem);
			return false;
		}
		out.put(pixelTypeCode(descriptor.pixelType()));
		out.put(descriptor.dimensions().x());
		out.put(descriptor.dimensions().y());
		out.put(descriptor.dimensions().z());
		out.put(static_cast<std::int32_t>(descriptor.channels()));
		out.put(static_cast<std::uint32_t>(descriptor.isMetric() ? 1 : 0));
		out.write(descriptor.spacing().data(), sizeof(double) * 3);
		out.put(descriptor.shift());
		out.put(descriptor.scale());
		out.putMatrix(image.matrixToWorld());
		if (!carriesElements(descriptor))
			return out.put(std::uint64_t(0));
		const MemImage* memory = image.mem();
		// The descriptor promises elements here, so a frame without them in memory fails the whole
		// block.
		if (!memory)
			return false;
		out.put(static_cast<std::uint64_t>(memory->byteSize()));
		return out.write(memory->data(), static_cast<std::size_t>(memory->byteSize()));
	}

	/// One image as `writeImage` writes it; null with `error` set.
	static std::unique_ptr<SharedImage> readImage(BlockInput& in, std::string& error)
	{
		std::uint32_t type = 0, metric = 0;
		std::int32_t x = 0, y = 0, z = 0, channels = 0;
		Eigen::Vector3d spacing;
		double shift = 0, scale = 1;
		Eigen::Matrix4d toWorld;
		std::uint64_t byteCount = 0;
		// Negative dimensions are refused but zero passes, as it does in descriptorProblem. A type
		// code without an element size is no usable pixel type.
		if (!in.get(type) || !in.get(x) || !in.get(y) || !in.get(z) || !in.get(channels) || !in.get(metric) ||
			!in.read(spacing.data(), sizeof(double) * 3) || !in.get(shift) || !in.get(scale) || !in.getMatrix(toWorld) ||
			!in.get(byteCount) || x < 0 || y < 0 || z < 0 || channels < 0 || metric > 1 || pixelTypeSize(static_cast<PixelType>(type)) == 0)
			return nullptr;
		// Checked without a message: the block's checksum may not have been checked yet.
		Eigen::Matrix4d inverse;
		// Only whether an inverse exists matters here; the matrix itself is not used.
		if (!invertAffineMatrix(toWorld, inverse))
			return nullptr;
		// Refused before the descriptor's setters, which would say so in messages of their own.
		const bool usableSpacing = (spacing.array() > 0.0).all() && spacing.allFinite();
		if (!usableSpacing || !std::isfinite(shift) || !std::isfinite(scale) || scale == 0.0)
			return nullptr;
		ImageDescriptor descriptor(static_cast<PixelType>(type), x, y, z, channels);
		descriptor.setSpacing(spacing, metric == 1);
		descriptor.setShiftScale(shift, scale);
		if (const std::string problem = ImageFileLimits::descriptorProblem(descriptor); !problem.empty())
		{
			error = "an image frame: " + problem;
			return nullptr;
		}
		std::unique_ptr<SharedImage> image;
		if (carriesElements(descriptor))
		{
			// Checked against the descriptor, which sizes the memory image, and against the bytes
			// left, so that a short block with a huge count fails before anything is allocated.
			if (byteCount != descriptor.byteSize() || byteCount > in.remaining())
				return nullptr;
			std::unique_ptr<MemImage> memory = MemImage::create(descriptor);
			if (!memory)
			{
				error = "cannot allocate an image";
				return nullptr;
			}
			in.read(memory->data(), static_cast<std::size_t>(byteCount));
			image = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(memory)));
		}
		else
		{
			if (byteCount != 0)
				return nullptr;
			image = std::make_unique<SharedImage>(descriptor);
		}
		if (!image->setMatrixToWorld(toWorld))
			return nullptr;
		return image;
	}

protected:
	// The set's own fields come first, then the frames one after another without markers between
	// them, so one field too many or too few shifts everything behind it.
	bool writeObject(const SharedImageSet& set, BlockOutput& out) const override
	{
		const Selection selection = set.selection();
		out.put(static_cast<std::uint32_t>(set.size()));
		out.put(static_cast<std::uint32_t>(set.modality()));
		out.put(static_cast<std::int32_t>(selection.focus()));
		out.put(static_cast<std::uint32_t>(selection.selectedIndices().size()));
		out.putArray(selection.selectedIndices());
		for (int i = 0; i < set.size(); ++i)
		{
			// Null both for a frame without a mask and for a mask of another kind.
			const auto mask = std::dynamic_pointer_cast<const ExplicitIntensityMask>(set.mask(i));
			const bool keptMask = mask && mask->maskImage();
			if (set.deformation(i) || (set.mask(i) && !keptMask))
				Log::logf(Log::Warning, "Lib.KestrionFile", "Skipping the deformation or mask of frame {} of image set '{}': data files keep only explicit intensity masks",
					i, set.name());
			if (!writeImage(*set.get(i), out))
				return false;
			// Put for frames without a mask too, since the reader of version 2 expects it after
			// every image.
			out.put(static_cast<std::uint32_t>(keptMask ? IntensityMask : NoMask));
			if (!keptMask)
				continue;
			out.put(mask->intensityRange().first);
			out.put(mask->intensityRange().second);
			if (!writeImage(*mask->maskImage(), out))
				return false;
		}
		return out.ok();
	}

	std::unique_ptr<SharedImageSet> readObject(BlockInput& in, std::string& error) const override
	{
		// Set in advance, because many refusals below and in readImage return null without a text
		// of their own. readImage replaces it where it knows a more precise reason.
		error = "malformed image set";
		std::uint32_t numFrames = 0, modality = 0, numSelected = 0;
		std::int32_t focus = -1;
		std::vector<int> selected;
		if (!in.get(numFrames) || !in.get(modality) || !in.get(focus) || !in.get(numSelected) || !in.getArray(selected, numSelected))
			return nullptr;
		if (modality > 4 && modality != Data::LabelMapModality)
			return nullptr;
		auto set = std::make_unique<SharedImageSet>();
		set->setModality(static_cast<Data::Modality>(modality));
		for (std::uint32_t i = 0; i < numFrames; ++i)
		{
			std::shared_ptr<SharedImage> image = readImage(in, error);
			if (!image)
				return nullptr;
			set->add(image);
			std::uint32_t maskKind = NoMask;
			// In a version 1 block nothing is read here, so maskKind stays NoMask and the next
			// frame begins right behind the image.
			if (in.version() >= 2 && (!in.get(maskKind) || maskKind > IntensityMask))
				return nullptr;
			if (maskKind == NoMask)
				continue;
			float low = 0, high = 0;
			// An unusable range is refused here, without the mask's message: the block's
			// checksum may not have been checked yet.
			if (!in.get(low) || !in.get(high) || !(low <= high))
				return nullptr;
			std::unique_ptr<SharedImage> maskImage = readImage(in, error);
			if (!maskImage)
				return nullptr;
			auto mask = std::make_shared<ExplicitIntensityMask>(*image, std::move(maskImage));
			if (!mask->setIntensityRange(low, high))
				return nullptr;
			// Each round adds one image, so i is the index of the frame just added.
			set->setMask(mask, static_cast<int>(i));
		}
		// Applied last, once the frames that the indices and the focus refer to are in the set.
		set->setSelection(Selection(selected, focus));
		error.clear();
		return set;
	}
};
}

std::vector<std::unique_ptr<KestrionFileSerializer>> BuiltInSerializers::create()
{
	std::vector<std::unique_ptr<KestrionFileSerializer>> out;
	out.push_back(std::make_unique<MeshSerializer>());
	out.push_back(std::make_unique<PointCloudSerializer>());
	out.push_back(std::make_unique<ImageSetSerializer>());
	return out;
}
}
