#pragma once

#include "host/core/Parameter.h"
#include "host/lib/algorithm/FileIoAlgorithm.h"

#include <string>
#include <vector>

namespace Kestrion
{
class Mesh;

/// Reads and writes a triangle mesh as an STL file (`StlFile`), binary or ASCII.
class MeshIoAlgorithm : public FileIoAlgorithm
{
public:
	/// Writes the one mesh of the list; the mesh must outlive the algorithm.
	explicit MeshIoAlgorithm(std::vector<const Mesh*> meshes);
	/// Reads a file into one mesh.
	MeshIoAlgorithm();

	/// Reading on no data, writing on exactly one mesh.
	static bool createCompatible(const DataList& data, Algorithm** out);

	std::vector<std::string> supportedFileExtensions() const override;

	/// Binary STL (single precision) when true, ASCII otherwise.
	Parameter<bool> binary{"binary", true, this};

protected:
	bool readFile(const std::string& path, OwningDataList& output) override;
	bool writeFile(const std::string& path) override;

private:
	std::vector<const Mesh*> m_meshes;
};
}
