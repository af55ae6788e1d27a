/*
 * Serves shader texts by name, deciphering them on demand. The constructor files the enciphered
 * table under the shader names as views, and `read` joins the pieces of a name and decrypts them
 * with `m_key`. No plain text is kept, so each read pays for the decryption again.
 */
#include "anatomy/display/resources/Repository_KestrionAnatomyPluginShadersRepository.h"

#include "anatomy/display/resources/EncipheredShaders.h"
#include "anatomy/display/resources/ShaderResourceKey.h"
#include "host/core/Log.h"

namespace Kestrion::AnatomyPlugin
{
namespace
{
const char* const repositoryName = "KestrionAnatomyPluginShadersRepository";
}

Repository_KestrionAnatomyPluginShadersRepository::Repository_KestrionAnatomyPluginShadersRepository()
	: Repository_KestrionAnatomyPluginShadersRepository(detail::shaderResourceKey)
{
}

Repository_KestrionAnatomyPluginShadersRepository::Repository_KestrionAnatomyPluginShadersRepository(const Cryptography::MonoCypher::Key& key)
	: m_key(key)
{
	for (std::size_t i = 0; i < detail::encipheredShaderCount; ++i)
	{
		const detail::EncipheredShader& shader = detail::encipheredShaders[i];
		// A name that occurs twice in the table gets two pieces, kept in table order.
		m_resources[shader.name].emplace_back(shader.data, shader.size);
	}
}

Repository_KestrionAnatomyPluginShadersRepository::~Repository_KestrionAnatomyPluginShadersRepository() = default;

std::string Repository_KestrionAnatomyPluginShadersRepository::name() const
{
	return repositoryName;
}

// Looks at names only, so true does not promise that `read` can decipher the text.
bool Repository_KestrionAnatomyPluginShadersRepository::contains(std::string_view resource) const
{
	return m_resources.count(std::string(resource)) != 0;
}

std::optional<ByteBuffer> Repository_KestrionAnatomyPluginShadersRepository::read(std::string_view resource) const
{
	auto it = m_resources.find(std::string(resource));
	if (it == m_resources.end())
		return std::nullopt;
	ByteBuffer stored;
	// Several pieces are joined before decryption, because together they form one enciphered
	// message; their order matters.
	if (it->second.size() == 1)
		stored = it->second.front().copy();
	else
		for (const ByteBufferView& piece : it->second)
			stored.append(piece);
	std::optional<ByteBuffer> plain = Cryptography::MonoCypher::decrypt(stored, m_key);
	if (!plain)
		Log::log(Log::Error, "Core.Resource.Repository",
			"Error during decryption of resource " + std::string(resource) + " from repository " + repositoryName);
	return plain;
}
}
