#pragma once

#include <cstdint>
#include <string>

namespace Kestrion::GL
{
/// The process's headless OpenGL: an EGL context without any surface (Mesa's surfaceless
/// platform, or else the first EGL device), core profile 4.5, loaded through libepoxy.
///
/// Every GL call of this library first makes a context current on the calling thread. The
/// first thread that asks gets the process's root context; any other thread gets a context of
/// its own that shares textures, buffers and programs with the root (frame buffers and vertex
/// arrays are per context, so this library makes them per call). A thread's own context is
/// destroyed, and the root given back, when the thread ends; the main thread keeps its context
/// until the process ends, so static destructors can still release GL objects.
///
/// When no context can be made (no EGL, no Mesa driver, no GL 4.5), the reason is logged once
/// as an error and every GL object of this library reports failure instead of drawing:
/// constructors leave an invalid object, operations return false or null.
class Context
{
public:
	Context() = delete;

	/// Makes a context current on the calling thread, creating it on first use. Cheap when one
	/// is current already. False when none can be had.
	static bool makeCurrent();

	/// Why no context can be made; empty when one can or none was tried yet.
	static std::string unavailableReason();

	/// The renderer and version texts of the context ("llvmpipe ... | 4.5 (Core Profile) Mesa
	/// ..."); empty when there is no context.
	static std::string description();

	/// True when the context renders on the processor (Mesa's llvmpipe, softpipe or swrast), where
	/// shaders run several times slower than plain CPU code; false without a context.
	static bool isSoftwareRenderer();

	/// How many single-precision values the uniforms of one fragment shader may hold
	/// (GL_MAX_FRAGMENT_UNIFORM_COMPONENTS); 0 without a context.
	static int maxFragmentUniformComponents();

	/// Waits until every GL command issued on this thread has completed.
	static void finish();

	/// Which context the calling thread has current, 0 for none (call `makeCurrent` first). No
	/// two contexts of the process share one, even after one is destroyed: objects that contexts
	/// do not share (vertex arrays) tell by it whether their names mean them here.
	static std::uint64_t currentId();
};
}
