#pragma once

namespace Kestrion
{
/// Flags of `SharedImage::clone` and `SharedImageSet::clone`, combined with |. Every clone is
/// deep: the copy never shares element memory with its source.
enum class CloneOptions : int
{
	None = 0,
	/// An image set without frames that keeps the name, modality and data components.
	NoImages = 1,
	/// The copy holds its elements in main memory only (a GPU copy of the source is not taken over).
	MemoryOnly = 4
};

constexpr CloneOptions operator|(CloneOptions a, CloneOptions b)
{
	return static_cast<CloneOptions>(static_cast<int>(a) | static_cast<int>(b));
}

constexpr bool hasCloneOption(CloneOptions flags, CloneOptions option)
{
	return (static_cast<int>(flags) & static_cast<int>(option)) != 0;
}
}
