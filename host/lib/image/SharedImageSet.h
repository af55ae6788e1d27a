#pragma once

#include "host/lib/data/Data.h"
#include "host/lib/data/Selectable.h"
#include "host/lib/image/CloneOptions.h"
#include "host/lib/image/SharedImage.h"

#include <memory>
#include <vector>

namespace Kestrion
{
class Deformation;
class Mask;

/// A data object holding an ordered list of images (frames), each with an optional deformation
/// and mask. Frames are held by shared pointer; a frame may be shared with other owners.
///
/// Index −1 in the frame accessors means the current frame: the focused one when the focus is
/// a valid index, otherwise frame 0. Indices out of range give null (setters: an error and false).
///
/// Placement: `matrix()` is to-world, like every collection. The set has no matrix of its own:
/// `matrixToWorld` is frame 0's (identity while the set is empty) and `matrixFromWorld` frame 0's
/// world-to-image matrix, so the two views cannot diverge. Setting the set's matrix (`setMatrix`,
/// `setMatrixToWorld`, `setMatrixFromWorld`) moves every frame by the same world motion, so frames
/// keep their relative placement, and emits `signalTransformationChanged` once. On an empty set it
/// changes nothing.
///
/// Copies are deep: frames are copied with their elements; deformations and masks are shared
/// (they are held by shared pointer for that purpose). The copy constructor throws
/// std::bad_alloc when memory runs out; `clone` reports that with an error and null.
class SharedImageSet : public Data, public Selectable
{
public:
	SharedImageSet();
	SharedImageSet(const SharedImageSet& other);
	/// Name, modality, components, selection and deep copies of the frames; emits the
	/// transformation signal once when the placement changes. A receiver of the announcements
	/// may delete the set: the assignment then ends there.
	SharedImageSet& operator=(const SharedImageSet& other);
	~SharedImageSet() override;

	/// A deep copy; `CloneOptions::NoImages` leaves out the frames (and the selection).
	std::unique_ptr<SharedImageSet> clone(CloneOptions options = CloneOptions::None) const;

	Kind kind() const override { return ImageSetKind; }
	Modality modality() const override { return m_modality; }
	void setModality(Modality modality) { m_modality = modality; }

	Eigen::Matrix4d matrixFromWorld() const override;
	Eigen::Matrix4d matrixToWorld() const override;
	Eigen::Matrix4d matrix() const override { return matrixToWorld(); }
	/// Moves every frame so that frame 0 gets this matrix to world. A matrix that is not an
	/// invertible affine matrix is refused with an error.
	void setMatrix(const Eigen::Matrix4d& m) override;
	/// The world box of the corners of every frame (z = 0 for 2D frames); empty for no frames.
	Geometry::AlignedBox bounds() const override;

	/// Number of frames.
	int size() const override { return static_cast<int>(m_frames.size()); }
	bool empty() const { return m_frames.empty(); }

	/// Appends a frame; null is refused with an error.
	bool add(std::shared_ptr<SharedImage> image);
	/// Takes a frame out (with its deformation and mask); null when the index is out of range.
	std::shared_ptr<SharedImage> remove(int index);
	/// Removes every frame.
	void clear();

	/// The index −1 resolves to (−1 when the set is empty); other indices are returned as given.
	int resolveIndex(int index) const;
	SharedImage* get(int index = -1);
	const SharedImage* get(int index = -1) const;
	std::shared_ptr<SharedImage> getShared(int index = -1) const;
	/// The memory image of a frame, created when missing; null when there is none.
	MemImage* mem(int index = -1);

	/// The deformation of a frame; null when none is attached or the index is out of range.
	std::shared_ptr<Deformation> deformation(int index = -1) const;
	/// Attaches a deformation (null detaches) to one frame, or with index −1 to every frame.
	bool setDeformation(std::shared_ptr<Deformation> deformation, int index = -1);

	/// The mask of a frame; null when none is attached or the index is out of range.
	std::shared_ptr<Mask> mask(int index = -1) const;
	/// Attaches a mask (null detaches) to one frame, or with index −1 to every frame.
	bool setMask(std::shared_ptr<Mask> mask, int index = -1);

private:
	struct Frame
	{
		std::shared_ptr<SharedImage> image;
		std::shared_ptr<Deformation> deformation;
		std::shared_ptr<Mask> mask;
	};

	/// Deep copies of the other set's frames; throws std::bad_alloc when memory runs out.
	static std::vector<Frame> copyFrames(const SharedImageSet& other);
	const Frame* frame(int index) const;

	std::vector<Frame> m_frames;
	Modality m_modality = NoModality;
	/// Raised by the destructor while an assignment announces its changes.
	bool* m_deletedDuringAssignment = nullptr;
};
}
