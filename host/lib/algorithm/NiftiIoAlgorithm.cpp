/*
 * Hands reading and writing straight to NiftiFile, with no options of its own, and returns that
 * class's result unchanged.
 */
#include "host/lib/algorithm/NiftiIoAlgorithm.h"

#include "host/lib/io/NiftiFile.h"

namespace Kestrion
{
NiftiIoAlgorithm::NiftiIoAlgorithm(const SharedImageSet* images)
	: SingleFileIoAlgorithm(images)
{
}

std::unique_ptr<SharedImageSet> NiftiIoAlgorithm::fromFile(const std::string& path)
{
	return NiftiFile::read(path);
}

bool NiftiIoAlgorithm::toFile(const SharedImageSet& images, const std::string& path) const
{
	return NiftiFile::write(images, path);
}
}
