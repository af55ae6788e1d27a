#pragma once

#include "host/lib/algorithm/FileIoAlgorithm.h"

#include <string>
#include <vector>

namespace Kestrion
{
/// Reads and writes the native data file (".kvx") with every object it holds.
class KestrionFileIoAlgorithm : public FileIoAlgorithm
{
public:
	/// Writes the objects of the list, in order; once one of them is deleted every write fails.
	explicit KestrionFileIoAlgorithm(const DataList& data);
	/// Reads a file; `takeOutput` hands over its objects in file order.
	KestrionFileIoAlgorithm();

	/// Reading on no data, writing on any.
	static bool createCompatible(const DataList& data, Algorithm** out);

	std::vector<std::string> supportedFileExtensions() const override;
	/// The first object's name, made portable, with ".kvx".
	std::string suggestedSaveFileName() const override;

protected:
	bool readFile(const std::string& path, OwningDataList& output) override;
	bool writeFile(const std::string& path) override;

private:
	DataList m_data;
};
}
