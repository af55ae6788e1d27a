#pragma once

#include "host/core/ByteBufferView.h"
#include "host/core/Cryptography.h"
#include "host/core/ResourceRepository.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Kestrion::AnatomyPlugin
{
/// The module's shaders in the resource system: "KestrionAnatomyPluginShadersRepository/<name>"
/// for "ApplyASCDeformation.frag" and "MeshXRay3D.frag".
///
/// The texts are stored enciphered and deciphered on every read. The key ships inside the
/// module, so the encipherment only keeps the texts from being read straight out of the
/// library: it is obscurity, not protection. The key comes from the build setting
/// KESTRION_SHADER_RESOURCE_KEY, which also enciphers the texts at build time; it is never
/// logged.
///
/// Never changed after construction, so reads may come from any thread.
struct Repository_KestrionAnatomyPluginShadersRepository : public Resource::Repository
{
public:
	/// The module's shaders under the key of the build setting.
	Repository_KestrionAnatomyPluginShadersRepository();
	/// The same shaders under another key; they then decipher only if the build used that key.
	explicit Repository_KestrionAnatomyPluginShadersRepository(const Cryptography::MonoCypher::Key& key);
	~Repository_KestrionAnatomyPluginShadersRepository() override;

	/// "KestrionAnatomyPluginShadersRepository".
	std::string name() const override;
	/// True for exactly the names of the module's shaders (case-sensitive, no prefix).
	bool contains(std::string_view resource) const override;
	/// The plain text of a shader; empty for another name (nothing logged) or, with an error
	/// logged, when the stored bytes do not decipher.
	std::optional<ByteBuffer> read(std::string_view resource) const override;

private:
	std::unordered_map<std::string, std::vector<ByteBufferView>> m_resources;
	Cryptography::MonoCypher::Key m_key;
};
}
