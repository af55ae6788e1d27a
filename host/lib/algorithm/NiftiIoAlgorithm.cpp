#include "host/lib/algorithm/NiftiIoAlgorithm.h"

#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/NiftiFile.h"

namespace Kestrion
{
NiftiIoAlgorithm::NiftiIoAlgorithm(const SharedImageSet* images)
	: FileIoAlgorithm(images ? IoMode::Write : IoMode::Read)
	, m_images(images)
{
}

bool NiftiIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	if (!data.empty() && (data.size() != 1 || !data.getImage()))
		return false;
	if (out)
		*out = new NiftiIoAlgorithm(data.getImage());
	return true;
}

std::vector<std::string> NiftiIoAlgorithm::supportedFileExtensions() const
{
	return {"nii"};
}

bool NiftiIoAlgorithm::readFile(const std::string& path, OwningDataList& output)
{
	std::unique_ptr<SharedImageSet> images = NiftiFile::read(path);
	if (!images)
		return false;
	output.add(std::move(images));
	return true;
}

bool NiftiIoAlgorithm::writeFile(const std::string& path)
{
	return NiftiFile::write(*m_images, path);
}
}
