#include "host/lib/image/SharedImage.h"

#include "host/core/Log.h"

#include <new>

namespace Kestrion
{
namespace
{
const char* const category = "Image";
}

SharedImage::SharedImage(const ImageDescriptor& descriptor)
	: m_world(descriptor)
{
}

SharedImage::SharedImage(std::shared_ptr<MemImage> memory)
{
	if (!memory)
	{
		Log::log(4, category, "SharedImage: constructed without memory image");
		return;
	}
	m_world.setDescriptor(memory->descriptor());
	m_mem = std::move(memory);
}

SharedImage::SharedImage(const SharedImage& other)
	: m_world(other.m_world)
{
	std::shared_ptr<MemImage> source;
	{
		std::lock_guard<std::mutex> lock(other.m_memMutex);
		source = other.m_mem;
	}
	if (source)
	{
		std::unique_ptr<MemImage> copy = source->clone();
		if (!copy)
			throw std::bad_alloc();
		m_mem = std::move(copy);
	}
}

SharedImage::~SharedImage() = default;

std::unique_ptr<SharedImage> SharedImage::clone(CloneOptions options) const
{
	// Without a GPU side every copy is a memory copy; an image that never had memory stays lazy,
	// which reads the same zeros.
	(void)options;
	try
	{
		return std::make_unique<SharedImage>(*this);
	}
	catch (const std::bad_alloc&)
	{
		Log::logf(4, category, "SharedImage::clone: out of memory copying {} bytes", m_world.byteSize());
		return nullptr;
	}
}

bool SharedImage::setSpacing(const Eigen::Vector3d& spacing, bool metric)
{
	if (!m_world.setSpacing(spacing, metric))
		return false;
	std::lock_guard<std::mutex> lock(m_memMutex);
	if (m_mem)
		m_mem->setSpacing(spacing, metric);
	return true;
}

bool SharedImage::setShiftScale(double shift, double scale)
{
	if (!m_world.setShiftScale(shift, scale))
		return false;
	std::lock_guard<std::mutex> lock(m_memMutex);
	if (m_mem)
		m_mem->setShiftScale(shift, scale);
	return true;
}

std::shared_ptr<MemImage> SharedImage::materialise() const
{
	std::lock_guard<std::mutex> lock(m_memMutex);
	if (!m_mem)
		m_mem = MemImage::create(m_world);
	return m_mem;
}

MemImage* SharedImage::mem()
{
	return materialise().get();
}

const MemImage* SharedImage::mem() const
{
	return materialise().get();
}

std::shared_ptr<MemImage> SharedImage::sharedMem()
{
	return materialise();
}

std::shared_ptr<const MemImage> SharedImage::sharedMem() const
{
	return materialise();
}

bool SharedImage::hasMem() const
{
	std::lock_guard<std::mutex> lock(m_memMutex);
	return m_mem != nullptr;
}

bool SharedImage::syncMem() const
{
	return materialise() != nullptr;
}

void SharedImage::setDirtyMem()
{
	++m_memModifications;
}

bool SharedImage::assign(std::shared_ptr<MemImage> memory)
{
	if (!memory)
	{
		Log::log(4, category, "SharedImage::assign: no memory image given");
		return false;
	}
	m_world.setDescriptor(memory->descriptor());
	{
		std::lock_guard<std::mutex> lock(m_memMutex);
		m_mem = std::move(memory);
	}
	++m_memModifications;
	return true;
}
}
