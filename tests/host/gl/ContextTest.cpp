/*
 * Checks that GL work runs in a context belonging to the calling thread, with objects shared
 * between those contexts. The exit tests run in a child process and hand their verdict back as its
 * exit status, because they look at a point after main-thread code has ended. The last test makes
 * context creation fail and expects a logged reason and an invalid texture.
 */
#include "tests/support/LogCapture.h"
#include "host/gl/Context.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/Texture.h"
#include "tests/support/RequireGl.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Kestrion::GL
{
namespace
{
TEST(GlContext, OffersDesktopGl45)
{
	KESTRION_REQUIRE_GL();
	EXPECT_TRUE(Context::unavailableReason().empty());
	EXPECT_NE(Context::description().find("4.5"), std::string::npos) << Context::description();
	// epoxy encodes the version as ten times the major number plus the minor, so 4.5 is 45.
	EXPECT_GE(epoxy_gl_version(), 45);
}

TEST(GlContext, OtherThreadsShareObjectsThroughContextsOfTheirOwn)
{
	KESTRION_REQUIRE_GL();
	const std::vector<float> values = {1.5f, -2.0f, 3.25f, 4.0f};
	Texture made(Eigen::Vector3i(2, 2, 1), InternalFormat::R32F);
	ASSERT_TRUE(made.upload(values.data(), GL_FLOAT, 1));
	// Commands of one context are not ordered against those of another, so the upload has to be
	// complete before the worker reads the texture.
	Context::finish();

	std::vector<float> seen(4, 0.0f);
	std::unique_ptr<Texture> fromThread;
	std::thread worker([&] {
		made.download(seen.data(), seen.size() * sizeof(float), GL_FLOAT, 1);
		fromThread = std::make_unique<Texture>(Eigen::Vector3i(2, 2, 1), InternalFormat::R32F);
		fromThread->upload(values.data(), GL_FLOAT, 1);
		Context::finish();
	});
	// After the join, seen and fromThread can be read here without a lock.
	worker.join();
	EXPECT_EQ(seen, values);

	// The thread's context is gone; its texture lives on in the shared namespace.
	std::vector<float> back(4, 0.0f);
	ASSERT_TRUE(fromThread->download(back.data(), back.size() * sizeof(float), GL_FLOAT, 1));
	EXPECT_EQ(back, values);
}

TEST(GlContextDeathTest, StaticDestructorsAtExitStillHaveTheMainThreadsContext)
{
	KESTRION_REQUIRE_GL();
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			// Like a program cache held by a static: destroyed at exit, after the main thread's
			// own thread-local destructors ran, and releasing GL objects in the context it used.
			struct HeldByStatic
			{
				EGLContext made = EGL_NO_CONTEXT;
				// Status 0 needs the very context that was current before exit. Status 2 means no
				// context could be made, and 3 would mean this destructor never ended the process.
				~HeldByStatic() { _exit(made != EGL_NO_CONTEXT && eglGetCurrentContext() == made ? 0 : 1); }
			};
			if (!Context::makeCurrent())
				_exit(2);
			static HeldByStatic held;
			held.made = eglGetCurrentContext();
			std::exit(3);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(GlContextDeathTest, TheMainThreadsGlWorkIsCompleteWhenStaticDestructorsRun)
{
	KESTRION_REQUIRE_GL();
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			struct HeldByStatic
			{
				GLsync drawn = nullptr;
				// With a timeout of 0 the call only polls. GL_ALREADY_SIGNALED therefore means the
				// drawing was complete before the destructor asked, and a null fence counts as
				// failure.
				~HeldByStatic() { _exit(drawn && glClientWaitSync(drawn, 0, 0) == GL_ALREADY_SIGNALED ? 0 : 1); }
			};
			static HeldByStatic held;
			// Enough drawing that the renderer is still at it when exit() begins.
			ImageProgram program("in vec3 texCoord;\nout vec4 result;\nvoid main() { result = vec4(sin(texCoord.x * 1000.0)); }\n", "", true);
			Texture target(Eigen::Vector3i(512, 512, 64), InternalFormat::R32F);
			if (!program.compute(target))
				_exit(2);
			held.drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
			glFlush();
			std::exit(3);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(GlContextDeathTest, WithoutADriverEveryObjectReportsFailure)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			// A fresh process (threadsafe style) that cannot load any Mesa driver.
			setenv("LIBGL_DRIVERS_PATH", "/nonexistent", 1);
			Log::ScopedCapture capture(1);
			const bool current = Context::makeCurrent();
			Texture texture(Eigen::Vector3i(2, 2, 1), InternalFormat::R32F);
			const auto texts = capture.texts(Log::Error);
			const bool reported = !texts.empty() && texts[0].rfind("No headless OpenGL context available: ", 0) == 0;
			std::exit(!current && !texture.valid() && !Context::unavailableReason().empty() && reported ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}
}
}
