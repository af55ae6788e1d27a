#pragma once

#include "host/lib/algorithm/SingleFileIoAlgorithm.h"
#include "host/lib/image/SharedImageSet.h"

namespace Kestrion
{
/// Reads and writes an image set as a single-file NIfTI image (`NiftiFile`).
class NiftiIoAlgorithm : public SingleFileIoAlgorithm<NiftiIoAlgorithm, SharedImageSet>
{
public:
	/// Writes the set when it is given (every write fails once it is deleted); reads when null.
	explicit NiftiIoAlgorithm(const SharedImageSet* images = nullptr);

private:
	friend class SingleFileIoAlgorithm<NiftiIoAlgorithm, SharedImageSet>;
	static constexpr const char* extension = "nii";
	static std::unique_ptr<SharedImageSet> fromFile(const std::string& path);
	bool toFile(const SharedImageSet& images, const std::string& path) const;
};
}
