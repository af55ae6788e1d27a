#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/IoAlgorithm.h"

#include <functional>
#include <string>

namespace Kestrion
{
/// Base of the IO algorithms that read or write one file: checks the location, runs the read or
/// the write of the derived class, sets the status and keeps what was read for `takeOutput`.
class FileIoAlgorithm : public IoAlgorithm, public SignalReceiver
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

	/// Follows the deletion of data the algorithm will write, which the host may delete while it
	/// keeps the algorithm: `forget` drops the derived class's pointer to it, and every later
	/// write fails before `writeFile`.
	void watchDataToWrite(const Data& data, std::function<void(const Data*)> forget);

private:
	OwningDataList m_output;
	bool m_dataToWriteDeleted = false;
};
}
