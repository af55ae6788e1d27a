#pragma once

#include "host/lib/algorithm/IoAlgorithm.h"

#include <string>

namespace Kestrion
{
/// Base of the IO algorithms that read or write one file: checks the location, runs the read or
/// the write of the derived class, sets the status and keeps what was read for `takeOutput`.
class FileIoAlgorithm : public IoAlgorithm
{
public:
	explicit FileIoAlgorithm(IoMode mode);

	void compute() override;
	OwningDataList takeOutput() override;

protected:
	/// Reads the file into `output`; false, with the reason logged, on failure.
	virtual bool readFile(const std::string& path, OwningDataList& output) = 0;
	/// Writes the algorithm's data to the file; false, with the reason logged, on failure.
	virtual bool writeFile(const std::string& path) = 0;

private:
	OwningDataList m_output;
};
}
