#pragma once

#include "host/core/Parameter.h"
#include "host/lib/algorithm/SingleFileIoAlgorithm.h"
#include "host/lib/mesh/Mesh.h"

namespace Kestrion
{
/// Reads and writes a triangle mesh as an STL file (`StlFile`), binary or ASCII.
class MeshIoAlgorithm : public SingleFileIoAlgorithm<MeshIoAlgorithm, Mesh>
{
public:
	/// Writes the mesh when it is given (every write fails once it is deleted); reads a file into one
	/// mesh when null.
	explicit MeshIoAlgorithm(const Mesh* mesh = nullptr);

	/// Binary STL (single precision) when true, ASCII otherwise.
	Parameter<bool> binary{"binary", true, this};

private:
	friend class SingleFileIoAlgorithm<MeshIoAlgorithm, Mesh>;
	static constexpr const char* extension = "stl";
	static std::unique_ptr<Mesh> fromFile(const std::string& path);
	bool toFile(const Mesh& mesh, const std::string& path) const;
};
}
