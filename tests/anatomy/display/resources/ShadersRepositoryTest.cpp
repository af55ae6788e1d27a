/*
 * Tests the repository that hands out the plugin's shaders from enciphered bytes. The deciphered
 * texts are compared with the shader source files of the build, and the stored bytes are checked
 * not to contain the start of those texts. Further tests read with a key that does not fit and
 * compile one shader through the resource system, which needs the repository registered first.
 */
#include "anatomy/display/resources/EncipheredShaders.h"
#include "anatomy/display/resources/Repository_KestrionAnatomyPluginShadersRepository.h"
#include "tests/support/LogCapture.h"
#include "host/core/Resource.h"
#include "host/gl/Program.h"
#include "tests/support/RequireGl.h"
#include "tests/support/BuildPaths.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace Kestrion::AnatomyPlugin
{
namespace
{
// Binary mode leaves line endings alone, so lengths and bytes can be compared exactly. A file that
// does not open yields an empty string, which is why the text comparison first asserts that there
// is text.
std::string sourceText(const std::string& name)
{
	std::ifstream in(std::string(BuildPaths::shaderDir) + "/" + name, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ShadersRepository, HoldsExactlyTheModulesShaderNames)
{
	const Repository_KestrionAnatomyPluginShadersRepository repository;
	EXPECT_EQ(repository.name(), "KestrionAnatomyPluginShadersRepository");
	EXPECT_TRUE(repository.contains("ApplyASCDeformation.frag"));
	EXPECT_TRUE(repository.contains("MeshXRay3D.frag"));
	// Names match exactly: another letter case, a repository prefix or a missing extension is not
	// found.
	for (const char* other : {"applyascdeformation.frag", "MeshXRay3D.FRAG", "KestrionAnatomyPluginShadersRepository/MeshXRay3D.frag", "",
			 "MeshXRay3D"})
		EXPECT_FALSE(repository.contains(other)) << other;
}

TEST(ShadersRepository, ReadsDecipherTheStoredBytesIntoTheShaderTexts)
{
	const Repository_KestrionAnatomyPluginShadersRepository repository;
	// The capture spans the whole test, so the final check also shows that asking for unknown
	// names logs nothing.
	Log::ScopedCapture capture;
	for (const char* name : {"ApplyASCDeformation.frag", "MeshXRay3D.frag"})
	{
		const std::string text = sourceText(name);
		ASSERT_FALSE(text.empty()) << name;
		const std::optional<ByteBuffer> read = repository.read(name);
		ASSERT_TRUE(read) << name;
		EXPECT_EQ(read->toString(), text);
	}
	// What the library stores is not the text.
	ASSERT_EQ(detail::encipheredShaderCount, 2u);
	for (std::size_t i = 0; i < detail::encipheredShaderCount; ++i)
	{
		const detail::EncipheredShader& stored = detail::encipheredShaders[i];
		const std::string text = sourceText(stored.name);
		EXPECT_EQ(stored.size, text.size() + Cryptography::MonoCypher::overhead);
		// The string is built with an explicit size because enciphered bytes may contain zeros,
		// which would otherwise end it early.
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data), stored.size).find(text.substr(0, 40)), std::string::npos);
	}
	EXPECT_FALSE(repository.read("Other.frag"));
	EXPECT_FALSE(repository.read(""));
	EXPECT_TRUE(capture.records().empty());
}

TEST(ShadersRepository, BytesThatDoNotDecipherAreReportedAndTheRepositoryStaysUsable)
{
	Cryptography::MonoCypher::Key wrong{};
	wrong[5] = 1;
	const Repository_KestrionAnatomyPluginShadersRepository repository(wrong);
	Log::ScopedCapture capture;
	EXPECT_FALSE(repository.read("MeshXRay3D.frag"));
	// The second read must fail and report just like the first, hence two records below.
	EXPECT_FALSE(repository.read("MeshXRay3D.frag"));
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].level, Log::Error);
	EXPECT_EQ(records[0].category, "Core.Resource.Repository");
	EXPECT_EQ(records[0].text, "Error during decryption of resource MeshXRay3D.frag from repository KestrionAnatomyPluginShadersRepository");
	EXPECT_TRUE(repository.contains("MeshXRay3D.frag"));
}

TEST(ShadersRepository, MeshXRay3DCompilesAfterAVertexStageOfViewSpaceNormalAndPosition)
{
	KESTRION_REQUIRE_GL();
	Repository_KestrionAnatomyPluginShadersRepository repository;
	ASSERT_TRUE(Resource::addRepository(&repository));
	// The vertex outputs have to carry the names and types of the fragment shader's inputs, or the
	// program does not link.
	const char* vertex = "uniform mat4 modelView;\nuniform mat4 projection;\nin vec3 position;\nin vec3 normal;\n"
						 "out vec3 v_normal;\nout vec3 v_position;\n"
						 "void main() {\n\tvec4 p = modelView * vec4(position, 1.0);\n\tv_position = p.xyz;\n"
						 "\tv_normal = mat3(modelView) * normal;\n\tgl_Position = projection * p;\n}\n";
	// The vertex stage passes its source text itself, the fragment stage a repository path.
	GL::Program program({{GL::Program::Stage::Vertex, vertex, true}, {GL::Program::Stage::Fragment, "KestrionAnatomyPluginShadersRepository/MeshXRay3D.frag"}},
		"");
	EXPECT_TRUE(program.valid()) << program.errorLog();
	EXPECT_TRUE(program.setArgument("u_color", Eigen::Vector4f(1.0f, 0.5f, 0.25f, 0.8f)));
	EXPECT_TRUE(program.setArgument("u_exponent", 2.0f));
}
}
}
