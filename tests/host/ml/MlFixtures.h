#pragma once

#include "host/core/TemporaryDirectory.h"
#include "host/ml/ModelPath.h"

#include <fstream>
#include <string>

namespace Kestrion::Testing
{
/// A temporary folder set as the model root for as long as it lives.
class ModelRoot
{
public:
	ModelRoot()
		: m_previous(ML::modelRoot())
	{
		ML::setModelRoot(m_folder.path().string());
	}
	~ModelRoot() { ML::setModelRoot(m_previous); }
	ModelRoot(const ModelRoot&) = delete;
	ModelRoot& operator=(const ModelRoot&) = delete;

	std::string path() const { return m_folder.path().string(); }
	/// Writes a file below the root (its folder must exist) and returns its full path.
	std::string write(const std::string& name, const std::string& content) const
	{
		const std::string full = path() + "/" + name;
		std::ofstream(full, std::ios::binary) << content;
		return full;
	}

private:
	Filesystem::TemporaryDirectory m_folder;
	std::string m_previous;
};
}
