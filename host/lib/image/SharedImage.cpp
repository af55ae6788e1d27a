#include "host/lib/image/SharedImage.h"

#include "host/core/Log.h"
#include "host/lib/image/GlImage.h"

#include <new>

namespace Kestrion
{
namespace
{
const char* const category = "Lib.SharedImage";
}

SharedImage::SharedImage(const ImageDescriptor& descriptor)
	: m_world(descriptor)
{
}

SharedImage::SharedImage(std::shared_ptr<MemImage> memory)
{
	if (!memory)
	{
		Log::log(Log::Error, category, "SharedImage: constructed without memory image");
		return;
	}
	m_world.setDescriptor(memory->descriptor());
	m_mem = std::move(memory);
}

SharedImage::SharedImage(std::shared_ptr<GlImage> gpu)
{
	if (!gpu || !gpu->valid())
	{
		Log::log(Log::Error, category, "SharedImage: constructed without a valid GPU image");
		return;
	}
	m_world.setDescriptor(gpu->descriptor());
	m_gl = std::move(gpu);
	m_glNewer = true;
}

SharedImage::SharedImage(const SharedImage& other)
{
	std::shared_ptr<GlImage> gpu;
	bool gpuCurrent = false;
	{
		std::lock_guard<std::mutex> lock(other.m_memMutex);
		m_world = other.m_world;
		gpu = other.m_gl;
		gpuCurrent = gpu && (other.m_glNewer || !other.m_mem);
	}
	if (gpuCurrent && !hasMemoryImage(m_world.pixelType()))
	{
		// A pixel type that only the GPU holds is copied there; a copy without them is no copy.
		m_gl = gpu->clone();
		if (!m_gl)
		{
			Log::log(Log::Error, category, "SharedImage: failed to copy the GPU elements");
			throw std::bad_alloc();
		}
		m_glNewer = true;
		return;
	}
	if (gpuCurrent && !other.materialise(false))
		throw std::bad_alloc();
	// The descriptor with the elements it describes, both read under the lock: an assignment may
	// replace both meanwhile, and a new spacing or mapping changes both.
	std::lock_guard<std::mutex> lock(other.m_memMutex);
	m_world = other.m_world;
	if (other.m_mem)
	{
		std::unique_ptr<MemImage> copy = other.m_mem->clone();
		if (!copy)
			throw std::bad_alloc();
		m_mem = std::move(copy);
	}
}

SharedImage::~SharedImage() = default;

std::unique_ptr<SharedImage> SharedImage::clone(CloneOptions options) const
{
	// Every copy is a memory copy (GPU elements come down first), so MemoryOnly holds anyway; an
	// image that never had elements stays lazy, which reads the same zeros.
	(void)options;
	try
	{
		return std::make_unique<SharedImage>(*this);
	}
	catch (const std::bad_alloc&)
	{
		Log::logf(Log::Error, category, "SharedImage::clone: out of memory copying {} bytes", m_world.byteSize());
		return nullptr;
	}
}

bool SharedImage::setSpacing(const Eigen::Vector3d& spacing, bool metric)
{
	// Descriptor and memory image change together: a copy reads both under the lock.
	std::lock_guard<std::mutex> lock(m_memMutex);
	if (!m_world.setSpacing(spacing, metric))
		return false;
	if (m_mem)
		m_mem->setSpacing(spacing, metric);
	return true;
}

bool SharedImage::setShiftScale(double shift, double scale)
{
	std::lock_guard<std::mutex> lock(m_memMutex);
	if (!m_world.setShiftScale(shift, scale))
		return false;
	if (m_mem)
		m_mem->setShiftScale(shift, scale);
	return true;
}

std::shared_ptr<MemImage> SharedImage::materialise(bool forWriting) const
{
	std::lock_guard<std::mutex> lock(m_memMutex);
	if (!m_mem)
	{
		m_mem = MemImage::create(m_world);
		if (!m_mem)
			return nullptr;
	}
	if (m_glNewer && m_gl)
	{
		if (!m_gl->download(*m_mem))
		{
			Log::log(Log::Error, category, "SharedImage: failed to bring the elements down from the GPU");
			return nullptr;
		}
		m_glNewer = false;
	}
	if (forWriting)
		m_memNewer = true;
	return m_mem;
}

MemImage* SharedImage::mem()
{
	return materialise(true).get();
}

const MemImage* SharedImage::mem() const
{
	return materialise(false).get();
}

std::shared_ptr<MemImage> SharedImage::sharedMem()
{
	return materialise(true);
}

std::shared_ptr<const MemImage> SharedImage::sharedMem() const
{
	return materialise(false);
}

bool SharedImage::hasMem() const
{
	std::lock_guard<std::mutex> lock(m_memMutex);
	return m_mem != nullptr;
}

bool SharedImage::syncMem() const
{
	return materialise(false) != nullptr;
}

void SharedImage::setDirtyMem()
{
	++m_memModifications;
	std::lock_guard<std::mutex> lock(m_memMutex);
	m_memNewer = true;
}

bool SharedImage::assign(std::shared_ptr<MemImage> memory)
{
	if (!memory)
	{
		Log::log(Log::Error, category, "SharedImage::assign: no memory image given");
		return false;
	}
	{
		// The descriptor goes with the elements: another assignment, or a copy made for the GPU,
		// between the two would pair one's layout with the other's elements.
		std::lock_guard<std::mutex> lock(m_memMutex);
		m_world.setDescriptor(memory->descriptor());
		m_mem = std::move(memory);
		if (m_gl && !m_gl->descriptor().isPixelBufferCompatible(m_world))
			m_gl.reset();
		m_glNewer = false;
		m_memNewer = true;
	}
	++m_memModifications;
	return true;
}

std::shared_ptr<GlImage> SharedImage::hasGl() const
{
	std::lock_guard<std::mutex> lock(m_memMutex);
	return m_gl;
}

std::shared_ptr<GlImage> SharedImage::gl()
{
	std::lock_guard<std::mutex> lock(m_memMutex);
	if (!m_gl)
	{
		auto gpu = std::make_shared<GlImage>(m_world);
		if (!gpu->valid() || (m_mem && !gpu->upload(*m_mem)))
		{
			Log::log(Log::Error, category, "SharedImage: failed to make the GPU copy");
			return nullptr;
		}
		m_gl = std::move(gpu);
		m_memNewer = false;
		m_glNewer = false;
	}
	else if (m_memNewer && m_mem)
	{
		if (!m_gl->upload(*m_mem))
		{
			Log::log(Log::Error, category, "SharedImage: failed to bring the elements up to the GPU");
			return nullptr;
		}
		m_memNewer = false;
	}
	return m_gl;
}

void SharedImage::setDirtyGl()
{
	std::lock_guard<std::mutex> lock(m_memMutex);
	if (!m_gl)
		return;
	m_glNewer = true;
	m_memNewer = false;
	++m_glModifications;
}
}
