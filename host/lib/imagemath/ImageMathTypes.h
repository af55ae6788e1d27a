#pragma once

#include <array>

/// Small value types shared by every image expression node.
namespace Kestrion::ImageMath
{
/// Texture magnification filter of an image leaf on the GPU, as its OpenGL enumerant.
enum class MagFilter : unsigned int
{
	Nearest = 9728,
	Linear = 9729
};

/// Texture wrap mode of an image leaf on the GPU, as its OpenGL enumerant.
enum class Wrap : unsigned int
{
	Repeat = 10497,
	ClampToBorder = 33069,
	ClampToEdge = 33071,
	MirroredRepeat = 33648
};

/// Where an expression may be evaluated. Strategies combine by their minimum, so the most
/// restrictive part of an expression decides for the whole of it.
enum DeviceStrategy : int
{
	CpuOnly = 0,
	Gpu = 1,
	/// On the GPU only when the target image already holds GPU data; otherwise on the CPU.
	GpuIfTargetHasGl = 2
};

/// What a coordinate leaf yields per voxel (channels 0 to 2; channel 3 and up read 1).
enum class CoordinateType : int
{
	/// Voxel centres in world coordinates (millimetres).
	World = 0,
	/// Voxel centres in image coordinates (millimetres, origin at the grid centre).
	Image = 1,
	/// (index + 0.5) · axis scale.
	ScaledVoxelCentre = 2,
	/// The voxel index itself.
	VoxelIndex = 3
};

/// A further 16-byte texture setting of an image leaf, stored and copied with the others.
using ExtraValue = std::array<float, 4>;
}
