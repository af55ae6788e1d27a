/*
 * Passes mesh reading and writing on to StlFile; only writing consults the binary parameter, since
 * reading is given nothing but the path.
 */
#include "host/lib/algorithm/MeshIoAlgorithm.h"

#include "host/lib/io/StlFile.h"

namespace Kestrion
{
MeshIoAlgorithm::MeshIoAlgorithm(const Mesh* mesh)
	: SingleFileIoAlgorithm(mesh)
{
	binary.setLabel("Binary");
}

std::unique_ptr<Mesh> MeshIoAlgorithm::fromFile(const std::string& path)
{
	return StlFile::read(path);
}

bool MeshIoAlgorithm::toFile(const Mesh& mesh, const std::string& path) const
{
	return StlFile::write(mesh, path, binary.value());
}
}
