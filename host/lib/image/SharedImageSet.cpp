/*
 * Holds an ordered list of frames and takes the placement of the whole set from frame 0 instead of
 * storing a matrix, so moving the set means moving its images. Lookups go through `frame`, which
 * lets `resolveIndex` turn −1 into the current frame and gives null for an index outside the list;
 * the setters read −1 as all frames instead. Copying goes through `copyFrames`, and `clone` turns
 * exhausted memory into null. While an assignment announces its changes, the destructor tells it
 * through `m_deletedDuringAssignment` that the set is gone.
 */
#include "host/lib/image/SharedImageSet.h"

#include "host/core/Log.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/image/AffineInverse.h"
#include "host/lib/image/Deformation.h"
#include "host/lib/image/Mask.h"

#include <algorithm>
#include <new>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.SharedImageSet";
}

SharedImageSet::SharedImageSet() = default;

SharedImageSet::SharedImageSet(const SharedImageSet& other)
	: Data(other)
	, Selectable(other)
	, m_frames(copyFrames(other))
	, m_modality(other.m_modality)
{
}

SharedImageSet& SharedImageSet::operator=(const SharedImageSet& other)
{
	if (this == &other)
		return *this;
	// Copy first, so that running out of memory leaves this set as it was.
	std::vector<Frame> frames = copyFrames(other);
	// Everything of the other set is read before the first announcement: a receiver may delete it.
	const Selection selection = other.selection();
	// Taken by value while the old frames are still here; compared at the end to decide whether
	// the placement signal is due.
	const Eigen::Matrix4d before = matrixToWorld();
	// Not the base assignment: it passes its own stored matrix to setMatrix, which would move
	// the frames about to be replaced, and other owners may share them. The placement is
	// announced below.
	setName(other.name());
	m_frames = std::move(frames);
	m_modality = other.m_modality;
	// Each announcement may reach a receiver that deletes this set: what follows it is left then.
	bool deleted = false;
	// Non-null when a receiver of an outer assignment to this same set assigns to it again. Kept
	// in a local, because after a deletion the member can no longer be read.
	bool* const outer = m_deletedDuringAssignment;
	m_deletedDuringAssignment = &deleted;
	components().assign(other.components());
	if (!deleted)
		setSelection(selection);
	// `deleted` is on the stack and outlasts the set. The destructor raised just this innermost
	// flag, so the news is handed on to the outer assignment without touching a member.
	if (deleted)
	{
		if (outer)
			*outer = true;
		return *this;
	}
	// Restored before the last signal: no member is read after that one, and a deletion during it
	// reports straight to an outer assignment.
	m_deletedDuringAssignment = outer;
	if (matrixToWorld() != before)
		signalTransformationChanged.emitSignal(this);
	return *this;
}

SharedImageSet::~SharedImageSet()
{
	if (m_deletedDuringAssignment)
		*m_deletedDuringAssignment = true;
	announceDeletion();
}

// Dereferences the images unchecked, relying on `add` to refuse null. An image listed twice
// becomes two separate images in the copy.
std::vector<SharedImageSet::Frame> SharedImageSet::copyFrames(const SharedImageSet& other)
{
	std::vector<Frame> frames;
	frames.reserve(other.m_frames.size());
	for (const Frame& source : other.m_frames)
		frames.push_back(Frame{std::make_shared<SharedImage>(*source.image), source.deformation, source.mask});
	return frames;
}

std::unique_ptr<SharedImageSet> SharedImageSet::clone(CloneOptions options) const
{
	try
	{
		if (!hasCloneOption(options, CloneOptions::NoImages))
			return std::make_unique<SharedImageSet>(*this);
		// Has no frames, so the `setMatrix` call inside the assignment below finds an empty set
		// and moves nothing.
		auto copy = std::make_unique<SharedImageSet>();
		// Data's assignment takes name and components; the frames and the selection stay behind.
		static_cast<Data&>(*copy) = *this;
		copy->m_modality = m_modality;
		return copy;
	}
	catch (const std::bad_alloc&)
	{
		Log::logf(Log::Error, category, "SharedImageSet::clone: out of memory copying {} frames", m_frames.size());
		return nullptr;
	}
}

Eigen::Matrix4d SharedImageSet::matrixFromWorld() const
{
	return m_frames.empty() ? Eigen::Matrix4d::Identity() : m_frames.front().image->matrixFromWorld();
}

Eigen::Matrix4d SharedImageSet::matrixToWorld() const
{
	return m_frames.empty() ? Eigen::Matrix4d::Identity() : m_frames.front().image->matrixToWorld();
}

// Works in two passes: the new placements are all computed and checked first, then applied, so a
// refusal leaves the frames where they were. The inverse serves just as the test and is thrown
// away.
void SharedImageSet::setMatrix(const Eigen::Matrix4d& m)
{
	Eigen::Matrix4d inverse;
	if (!invertAffineMatrix(m, inverse))
	{
		Log::log(Log::Error, category, "SharedImageSet::setMatrix: the matrix is not an invertible affine matrix");
		return;
	}
	// The comparison is exact; an equal matrix ends here and emits no signal.
	if (m_frames.empty() || m == matrixToWorld())
		return;
	// The world motion that takes frame 0 to m, applied to every frame. Frame 0 gets m exactly.
	const Eigen::Matrix4d motion = m * m_frames.front().image->matrixFromWorld();
	std::vector<Eigen::Matrix4d> placements;
	placements.reserve(m_frames.size());
	placements.push_back(m);
	for (std::size_t i = 1; i < m_frames.size(); ++i)
	{
		// With pure translations, frame 0 at x = 10, frame 1 at x = 15 and m at x = 30, the motion
		// is +20 and frame 1 goes to 35, still 5 away from frame 0.
		placements.push_back(motion * m_frames[i].image->matrixToWorld());
		if (!invertAffineMatrix(placements.back(), inverse))
		{
			Log::logf(Log::Error, category, "SharedImageSet::setMatrix: the motion makes frame {} degenerate", i);
			return;
		}
	}
	// A frame shared twice within the set moves once.
	std::vector<const SharedImage*> moved;
	for (std::size_t i = 0; i < m_frames.size(); ++i)
	{
		const SharedImage* image = m_frames[i].image.get();
		// The placements were computed before any frame moved, so setting a repeat again would
		// only swap frame 0's exact m for a rounded product.
		if (std::find(moved.begin(), moved.end(), image) != moved.end())
			continue;
		m_frames[i].image->setMatrixToWorld(placements[i]);
		moved.push_back(image);
	}
	signalTransformationChanged.emitSignal(this);
}

Geometry::AlignedBox SharedImageSet::bounds() const
{
	Geometry::AlignedBox box;
	for (const Frame& frame : m_frames)
	{
		const ImageDescriptor& descriptor = frame.image->descriptor();
		// Image coordinates have their origin at the centre of the grid, so the corners lie half
		// an extent to either side.
		const Eigen::Vector3d half = 0.5 * descriptor.extent();
		const double zHalf = descriptor.dimension() == 2 ? 0.0 : half.z();
		const Eigen::Matrix4d& toWorld = frame.image->matrixToWorld();
		for (double sx : {-1.0, 1.0})
			for (double sy : {-1.0, 1.0})
				for (double sz : {-1.0, 1.0})
				{
					// A 2D frame of extent 100 × 60 placed at identity gives x from −50 to 50, y
					// from −30 to 30 and z = 0; its eight corners then coincide in pairs.
					const Eigen::Vector4d corner(sx * half.x(), sy * half.y(), sz * zHalf, 1.0);
					box.addPoint((toWorld * corner).head<3>());
				}
	}
	return box;
}

bool SharedImageSet::add(std::shared_ptr<SharedImage> image)
{
	if (!image)
	{
		Log::log(Log::Error, category, "SharedImageSet::add: no image given");
		return false;
	}
	// The image is shared, not copied, and keeps its own matrix; the first one added thereby sets
	// the placement of the set.
	m_frames.push_back(Frame{std::move(image), nullptr, nullptr});
	return true;
}

// Here −1 is out of range and does not mean the current frame. Taking out frame 0 makes the next
// frame's matrix the placement of the set.
std::shared_ptr<SharedImage> SharedImageSet::remove(int index)
{
	if (index < 0 || index >= size())
		return nullptr;
	// Moved out before the erase, which destroys the entry and with it the set's reference.
	std::shared_ptr<SharedImage> image = std::move(m_frames[static_cast<std::size_t>(index)].image);
	m_frames.erase(m_frames.begin() + index);
	return image;
}

void SharedImageSet::clear()
{
	m_frames.clear();
}

int SharedImageSet::resolveIndex(int index) const
{
	if (index != -1)
		return index;
	if (m_frames.empty())
		return -1;
	// The focus may point past the list: focus 7 in a set of 3 frames resolves to 0.
	const int focused = focus();
	return focused >= 0 && focused < size() ? focused : 0;
}

// The pointer leads into `m_frames`, so it is good only until frames are added, removed or
// replaced.
const SharedImageSet::Frame* SharedImageSet::frame(int index) const
{
	index = resolveIndex(index);
	if (index < 0 || index >= size())
		return nullptr;
	return &m_frames[static_cast<std::size_t>(index)];
}

SharedImage* SharedImageSet::get(int index)
{
	const Frame* f = frame(index);
	return f ? f->image.get() : nullptr;
}

const SharedImage* SharedImageSet::get(int index) const
{
	const Frame* f = frame(index);
	return f ? f->image.get() : nullptr;
}

std::shared_ptr<SharedImage> SharedImageSet::getShared(int index) const
{
	const Frame* f = frame(index);
	return f ? f->image : nullptr;
}

MemImage* SharedImageSet::mem(int index)
{
	SharedImage* image = get(index);
	return image ? image->mem() : nullptr;
}

std::shared_ptr<Deformation> SharedImageSet::deformation(int index) const
{
	const Frame* f = frame(index);
	return f ? f->deformation : nullptr;
}

bool SharedImageSet::setDeformation(std::shared_ptr<Deformation> deformation, int index)
{
	// Unlike in `deformation`, −1 is not the current frame. The frames then share one object, and
	// an empty set still returns true.
	if (index == -1)
	{
		for (Frame& f : m_frames)
			f.deformation = deformation;
		return true;
	}
	if (index < 0 || index >= size())
	{
		Log::logf(Log::Error, category, "SharedImageSet::setDeformation: no frame {} in a set of {}", index, size());
		return false;
	}
	m_frames[static_cast<std::size_t>(index)].deformation = std::move(deformation);
	return true;
}

std::shared_ptr<Mask> SharedImageSet::mask(int index) const
{
	const Frame* f = frame(index);
	return f ? f->mask : nullptr;
}

bool SharedImageSet::setMask(std::shared_ptr<Mask> mask, int index)
{
	// As in `setDeformation`, −1 reaches all frames, which then share one mask.
	if (index == -1)
	{
		for (Frame& f : m_frames)
			f.mask = mask;
		return true;
	}
	if (index < 0 || index >= size())
	{
		Log::logf(Log::Error, category, "SharedImageSet::setMask: no frame {} in a set of {}", index, size());
		return false;
	}
	m_frames[static_cast<std::size_t>(index)].mask = std::move(mask);
	return true;
}
}
