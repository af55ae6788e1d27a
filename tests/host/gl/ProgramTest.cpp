/*
 * Checks how shader stages become a linked program and how its uniforms are set. Stages come
 * either from an in-memory repository, by path, or as source text in the test. Failures are judged
 * by the return value together with the captured log, so a capture must begin before the call
 * under test. Several tests also count the records, because a failure may be reported only once.
 */
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryRepository.h"
#include "host/core/Resource.h"
#include "host/gl/Program.h"
#include "host/gl/Texture.h"
#include "tests/support/RequireGl.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <vector>

namespace Kestrion::GL
{
namespace
{
const char* const passVertex = "out vec3 colour;\nvoid main() { colour = vec3(1.0); gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
// gain contributes to the output, which keeps it an active uniform. A linker may remove an unused
// one, and setting it would then be refused.
const char* const passFragment = "in vec3 colour;\nuniform float gain;\nout vec4 result;\nvoid main() { result = vec4(colour * gain, 1.0); }\n";

/// Shaders of the tests, found by resource path like the module's own.
class GlProgram : public ::testing::Test
{
protected:
	void SetUp() override
	{
		KESTRION_REQUIRE_GL();
		m_repository.add("pass.vert", ByteBuffer::fromString(passVertex));
		m_repository.add("pass.frag", ByteBuffer::fromString(passFragment));
		// The error sits on the body's third line, whatever the program puts in front of it.
		m_repository.add("broken.frag", ByteBuffer::fromString("out vec4 result;\nvoid main() {\n\tresult = undefinedThing;\n}\n"));
		// Compiles on its own and fails only at linking, since pass.vert has no output called
		// neverWritten.
		m_repository.add("unmatched.frag", ByteBuffer::fromString("in vec2 neverWritten;\nout vec4 result;\nvoid main() { result = vec4(neverWritten, 0.0, 1.0); }\n"));
		// A shader with its own version line that needs a define from the program.
		m_repository.add("versioned.frag",
			ByteBuffer::fromString("// fills with a constant\n#version 430 core\nin vec3 colour;\nout vec4 result;\nvoid main() { result = vec4(colour * SCALE, 1.0); }\n"));
		// Inputs of a geometry shader are arrays over the primitive's vertices; a point has one,
		// hence index 0. The output has a name of its own, so pass.frag, which reads colour, does
		// not fit behind this stage.
		m_repository.add("pass.geom",
			ByteBuffer::fromString("layout(points) in;\nlayout(points, max_vertices = 1) out;\nin vec3 colour[];\nout vec3 colourOut;\n"
								   "void main() { colourOut = colour[0]; gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n"));
		m_repository.add("geomOut.frag", ByteBuffer::fromString("in vec3 colourOut;\nout vec4 result;\nvoid main() { result = vec4(colourOut, 1.0); }\n"));
		ASSERT_TRUE(Resource::addRepository(&m_repository));
	}

	// Paths in the tests begin with this name, as in "ProgramTest/pass.vert".
	Resource::MemoryRepository m_repository{"ProgramTest"};
};

TEST_F(GlProgram, CompilesStagesNamedByResourcePath)
{
	auto program = Program::createVertexFragment("ProgramTest/pass.vert", "ProgramTest/pass.frag");
	ASSERT_NE(program, nullptr);
	EXPECT_TRUE(program->valid());
	EXPECT_TRUE(program->errorLog().empty());
	// A double is accepted for a float uniform, whereas an integer is refused in a later test.
	EXPECT_TRUE(program->setArgument("gain", 2.0));
	EXPECT_TRUE(program->enable());
	program->disable();

	auto threeStages = Program::createVertexGeometryFragment("ProgramTest/pass.vert", "ProgramTest/pass.geom", "ProgramTest/geomOut.frag");
	ASSERT_NE(threeStages, nullptr);
	EXPECT_EQ(threeStages->shaders().size(), 3u);
}

TEST_F(GlProgram, FailuresAreReportedWithTheCompilerLogAndGiveNoProgram)
{
	// expectedStart must open the message, while expectedInLog may stand anywhere in it, because
	// the driver's log has its own wording around it.
	struct Case
	{
		const char* fragment;
		const char* expectedStart;
		const char* expectedInLog;
	};
	const Case cases[] = {
		{"ProgramTest/broken.frag", "Failed to compile the fragment shader ProgramTest/broken.frag:\n", "0:3("},
		{"ProgramTest/unmatched.frag", "Failed to link the program ProgramTest/pass.vert, ProgramTest/unmatched.frag:\n", "neverWritten"},
		{"ProgramTest/missing.frag",
			"Failed to compile the program ProgramTest/pass.vert, ProgramTest/missing.frag: shader resource 'ProgramTest/missing.frag' not found",
			""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.fragment);
		Log::ScopedCapture capture;
		EXPECT_EQ(Program::createVertexFragment("ProgramTest/pass.vert", c.fragment), nullptr);
		const auto records = capture.records();
		// Exactly one record: a failing stage must not bring a second message from the link step.
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0].level, Log::Error);
		EXPECT_EQ(records[0].category, "GL.Program");
		EXPECT_EQ(records[0].text.rfind(c.expectedStart, 0), 0u) << records[0].text;
		EXPECT_NE(records[0].text.find(c.expectedInLog), std::string::npos) << records[0].text;
	}
}

TEST_F(GlProgram, DeferredProgramsCompileOnFirstUseWithTheirDefines)
{
	Log::ScopedCapture capture;
	Program prototype({{Program::Stage::Vertex, "ProgramTest/pass.vert"}, {Program::Stage::Fragment, "ProgramTest/versioned.frag"}}, "",
		Compilation::Deferred);
	EXPECT_FALSE(prototype.valid());
	EXPECT_TRUE(capture.records().empty());

	// GLSL allows only comments and white space before #version, so the define has to go in after
	// the shader's second line. The prototype itself stays without SCALE, which the failing
	// compile below relies on.
	auto variant = prototype.variant({}, "#define SCALE 0.5");
	ASSERT_TRUE(variant->compile());
	EXPECT_EQ(variant->defines(), "#define SCALE 0.5");

	// Without the define the shader cannot compile; a failed attempt is reported once.
	EXPECT_FALSE(prototype.compile());
	EXPECT_FALSE(prototype.compile());
	// enable() on a program that failed before returns false as well, without another compile
	// message.
	EXPECT_FALSE(prototype.enable());
	EXPECT_EQ(capture.texts(Log::Error).size(), 1u);
}

TEST_F(GlProgram, UniformsThatTheProgramDoesNotUseAreRefusedQuietly)
{
	// The third member marks the string as source text instead of a resource path. Messages then
	// name the stage, as in "(vertex shader text)".
	Program program({{Program::Stage::Vertex, passVertex, true}, {Program::Stage::Fragment, passFragment, true}}, "");
	ASSERT_TRUE(program.valid());
	Log::ScopedCapture capture;
	EXPECT_TRUE(program.setArgument("gain", 1.5f));
	EXPECT_FALSE(program.setArgument("noSuchUniform", 1.5f));
	// A null name is refused like an unknown one, without a log entry.
	EXPECT_FALSE(program.setArgument(nullptr, 1));
	EXPECT_TRUE(capture.records().empty());
}

TEST_F(GlProgram, AValueTheUniformCannotTakeIsRefusedWithTheDriversError)
{
	// "gain" is one float: an integer, a matrix or an array of two is no value of it, and GL
	// leaves the uniform as it was.
	Program program({{Program::Stage::Vertex, passVertex, true}, {Program::Stage::Fragment, passFragment, true}}, "");
	ASSERT_TRUE(program.valid());
	Log::ScopedCapture capture;
	EXPECT_FALSE(program.setArgument("gain", 2));
	// eval() turns Eigen's identity expression into a real Matrix4f before it is passed on.
	EXPECT_FALSE(program.setArgument("gain", Eigen::Matrix4f::Identity().eval()));
	// Two elements do not fit a uniform that is no array; a vector of one element is accepted
	// below.
	EXPECT_FALSE(program.setArgument("gain", std::vector<float>{1.0f, 2.0f}));
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 3u);
	for (const Log::Record& record : records)
	{
		EXPECT_EQ(record.level, Log::Error);
		EXPECT_EQ(record.category, "GL.Program");
		// All three mismatches give the same text, which names the uniform and the stages but not
		// the type that was passed.
		EXPECT_EQ(record.text, "Failed to set the uniform 'gain' of the program (vertex shader text), (fragment shader text): GL_INVALID_OPERATION");
	}
	// The uniform takes its own type as before, and no error is left for the next check to find.
	capture.clear();
	EXPECT_TRUE(program.setArgument("gain", 1.5f));
	EXPECT_TRUE(program.setArgument("gain", std::vector<float>{0.5f}));
	EXPECT_TRUE(capture.records().empty());
}

TEST_F(GlProgram, ATextureForAUniformThatIsNoSamplerIsRefusedWithTheDriversError)
{
	Program program({{Program::Stage::Vertex, passVertex, true}, {Program::Stage::Fragment, passFragment, true}}, "");
	ASSERT_TRUE(program.valid());
	const Texture texture(Eigen::Vector3i(2, 2, 1), InternalFormat::R32F);
	// Confirmed before the capture starts, so the single record expected below belongs to
	// bindTexture.
	ASSERT_TRUE(texture.valid());
	Log::ScopedCapture capture;
	// A sampler uniform is set to the integer number of its texture unit, and GL does not accept
	// an integer for the float gain.
	EXPECT_FALSE(program.bindTexture("gain", texture, 0));
	const auto records = capture.records();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].level, Log::Error);
	EXPECT_EQ(records[0].text,
		"Failed to bind a texture to the uniform 'gain' of the program (vertex shader text), (fragment shader text): GL_INVALID_OPERATION");
}
}
}
