#pragma once

#include "host/lib/image/CloneOptions.h"
#include "host/lib/image/ImageDescriptorWorld.h"
#include "host/lib/image/MemImage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Kestrion
{
class GlImage;

/// One image: its descriptor, its placement in the world and its elements.
///
/// `matrix()` is the world-to-image matrix (`matrixFromWorld`); `matrixToWorld` is its inverse.
/// Both are kept in one `ImageDescriptorWorld`, so the two views cannot diverge; a matrix that is
/// not an invertible affine matrix is refused with an error.
///
/// The elements live in a memory image, a GPU copy (`GlImage`), or both, each created when first
/// asked for: the memory image zero-filled or brought down from the GPU (`mem`, `sharedMem`,
/// `syncMem`), the GPU copy zero-filled or brought up from memory (`gl`). The side written last
/// is the current one and the other is refreshed from it on its next request: writing through
/// the non-const `mem` or `sharedMem` makes memory current, `setDirtyGl` after GPU work makes
/// the GPU copy current. The GPU side needs a headless GL context (`GL::Context`); without one
/// `gl` gives null.
///
/// Element access (`mem`, `sharedMem`, `syncMem`, `gl`, `assign`, `setDirty*`) is safe from
/// several threads at once, and so are spacing, mapping and copies; changing the matrix while
/// others read is not.
class SharedImage
{
public:
	/// An image of that layout; its memory is allocated on first use.
	explicit SharedImage(const ImageDescriptor& descriptor);
	/// An image over existing memory (a unique_ptr converts). Null memory gives an empty image
	/// with an error logged.
	explicit SharedImage(std::shared_ptr<MemImage> memory);
	/// An image whose elements are on the GPU (a unique_ptr converts); its descriptor is the
	/// GPU image's. Null or invalid gives an empty image with an error logged.
	explicit SharedImage(std::shared_ptr<GlImage> gpu);
	/// Deep: descriptor, placement and a copy of the elements. Throws std::bad_alloc when memory
	/// runs out, like the standard containers; `clone` reports that instead.
	SharedImage(const SharedImage& other);
	SharedImage& operator=(const SharedImage&) = delete;
	~SharedImage();

	/// A deep copy; null, with an error logged, when memory runs out.
	std::unique_ptr<SharedImage> clone(CloneOptions options = CloneOptions::None) const;

	const ImageDescriptor& descriptor() const { return m_world; }
	const ImageDescriptorWorld& descriptorWorld() const { return m_world; }

	/// World to image.
	const Eigen::Matrix4d& matrix() const { return m_world.matrixFromWorld(); }
	bool setMatrix(const Eigen::Matrix4d& worldToImage) { return m_world.setMatrixFromWorld(worldToImage); }
	const Eigen::Matrix4d& matrixFromWorld() const { return m_world.matrixFromWorld(); }
	bool setMatrixFromWorld(const Eigen::Matrix4d& worldToImage) { return m_world.setMatrixFromWorld(worldToImage); }
	/// Image to world.
	const Eigen::Matrix4d& matrixToWorld() const { return m_world.matrixToWorld(); }
	bool setMatrixToWorld(const Eigen::Matrix4d& imageToWorld) { return m_world.setMatrixToWorld(imageToWorld); }

	/// Texture coordinates of the whole grid to world (`ImageDescriptorWorld::textureToWorldMatrix`).
	Eigen::Matrix4d textureToWorldMatrix() const { return m_world.textureToWorldMatrix(); }

	/// Sets the spacing of the descriptor and of the memory image; refused values change nothing.
	bool setSpacing(const Eigen::Vector3d& spacing, bool metric);
	/// Sets the intensity mapping of the descriptor and of the memory image.
	bool setShiftScale(double shift, double scale);

	/// The memory image, created when missing and brought up to date with the GPU copy; null
	/// (error logged) when it cannot be allocated or read back. The non-const forms make memory
	/// the current side (the caller may write). The pointer stays valid until `assign` replaces
	/// the memory or the image dies.
	MemImage* mem();
	const MemImage* mem() const;
	/// The memory image under shared ownership, as `mem`.
	std::shared_ptr<MemImage> sharedMem();
	std::shared_ptr<const MemImage> sharedMem() const;
	/// True when a memory image exists (asks nothing to be created).
	bool hasMem() const;
	/// Brings the memory image up to date, creating it when missing; false when it cannot be.
	bool syncMem() const;
	/// Records that the elements in memory were changed (`memModificationCount` grows); the GPU
	/// copy is refreshed on its next request.
	void setDirtyMem();
	/// How often `setDirtyMem` or `assign` changed the elements.
	std::uint64_t memModificationCount() const { return m_memModifications.load(); }

	/// Replaces the elements with the given memory image; the descriptor takes over its layout,
	/// spacing and mapping, the placement stays. Null is refused with an error.
	bool assign(std::shared_ptr<MemImage> memory);

	/// The GPU copy as it stands (no transfer); null when the image has none.
	std::shared_ptr<GlImage> hasGl() const;
	/// The GPU copy, created when missing and brought up to date with memory; null (error
	/// logged) when there is no GL context or no texture for the layout.
	std::shared_ptr<GlImage> gl();
	/// Records that the GPU copy was written and is the current one; memory is refreshed from
	/// it on its next request. Nothing happens without a GPU copy.
	void setDirtyGl();
	/// How often `setDirtyGl` recorded a write of the GPU copy; with `memModificationCount` it
	/// tells a reader of the elements whether what it copied is still current.
	std::uint64_t glModificationCount() const { return m_glModifications.load(); }

private:
	/// The up-to-date memory image; `forWriting` makes memory the current side.
	std::shared_ptr<MemImage> materialise(bool forWriting) const;

	ImageDescriptorWorld m_world;
	/// Guards both copies and the flags below.
	mutable std::mutex m_memMutex;
	mutable std::shared_ptr<MemImage> m_mem;
	std::shared_ptr<GlImage> m_gl;
	/// The GPU copy holds changes that memory lacks.
	mutable bool m_glNewer = false;
	/// Memory may hold changes that the GPU copy lacks.
	mutable bool m_memNewer = false;
	std::atomic<std::uint64_t> m_memModifications{0};
	std::atomic<std::uint64_t> m_glModifications{0};
};
}
