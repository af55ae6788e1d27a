#pragma once

#include "host/lib/algorithm/FileIoAlgorithm.h"

#include <string>
#include <vector>

namespace Kestrion
{
class SharedImageSet;

/// Reads and writes an image set as a single-file NIfTI image (`NiftiFile`).
class NiftiIoAlgorithm : public FileIoAlgorithm
{
public:
	/// Writes the set when it is given (it must outlive the algorithm); reads when null.
	explicit NiftiIoAlgorithm(const SharedImageSet* images);

	/// Reading on no data, writing on exactly one image set.
	static bool createCompatible(const DataList& data, Algorithm** out);

	std::vector<std::string> supportedFileExtensions() const override;

protected:
	bool readFile(const std::string& path, OwningDataList& output) override;
	bool writeFile(const std::string& path) override;

private:
	const SharedImageSet* m_images;
};
}
