#include "host/lib/algorithm/MeshIoAlgorithm.h"

#include "host/core/Log.h"
#include "host/lib/io/StlFile.h"
#include "host/lib/mesh/Mesh.h"

namespace Kestrion
{
MeshIoAlgorithm::MeshIoAlgorithm(std::vector<const Mesh*> meshes)
	: FileIoAlgorithm(IoMode::Write)
	, m_meshes(std::move(meshes))
{
	binary.setLabel("Binary");
}

MeshIoAlgorithm::MeshIoAlgorithm()
	: FileIoAlgorithm(IoMode::Read)
{
	binary.setLabel("Binary");
}

bool MeshIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	if (data.empty())
	{
		if (out)
			*out = new MeshIoAlgorithm();
		return true;
	}
	const std::vector<Mesh*> meshes = data.getAll<Mesh>(Data::MeshKind);
	if (data.size() != 1 || meshes.size() != 1)
		return false;
	if (out)
		*out = new MeshIoAlgorithm(std::vector<const Mesh*>{meshes.front()});
	return true;
}

std::vector<std::string> MeshIoAlgorithm::supportedFileExtensions() const
{
	return {"stl"};
}

bool MeshIoAlgorithm::readFile(const std::string& path, OwningDataList& output)
{
	std::unique_ptr<Mesh> mesh = StlFile::read(path);
	if (!mesh)
		return false;
	output.add(std::move(mesh));
	return true;
}

bool MeshIoAlgorithm::writeFile(const std::string& path)
{
	if (m_meshes.size() != 1 || !m_meshes.front())
	{
		Log::log(Log::Error, "Lib.MeshIoAlgorithm", "Failed to write " + path + ": an STL file holds exactly one mesh");
		return false;
	}
	return StlFile::write(*m_meshes.front(), path, binary.value());
}
}
