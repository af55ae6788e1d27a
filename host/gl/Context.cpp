#include "host/gl/Context.h"

#include "host/core/Log.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <mutex>
#include <unistd.h>
#include <vector>

namespace Kestrion::GL
{
namespace
{
const char* const category = "GL.Context";

std::string eglErrorText(const std::string& what)
{
	return fmt::format("{} (EGL error 0x{:04X})", what, static_cast<unsigned>(eglGetError()));
}

/// The display and the root context live until the process ends: tearing EGL down while
/// static destructors of other libraries may still release GL objects is not worth the risk.
struct Process
{
	std::mutex mutex;
	bool tried = false;
	std::string error;
	EGLDisplay display = EGL_NO_DISPLAY;
	EGLContext root = EGL_NO_CONTEXT;
	bool rootInUse = false;
};

Process& process()
{
	static Process* p = new Process;
	return *p;
}

bool hasExtension(const char* list, const std::string& name)
{
	if (!list)
		return false;
	const std::string text = std::string(" ") + list + " ";
	return text.find(" " + name + " ") != std::string::npos;
}

/// The initialised display of a platform; EGL_NO_DISPLAY when it cannot be had.
EGLDisplay initialisedDisplay(EGLenum platform, void* native)
{
	EGLDisplay display = eglGetPlatformDisplayEXT(platform, native, nullptr);
	EGLint major = 0;
	EGLint minor = 0;
	return display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor) ? display : EGL_NO_DISPLAY;
}

EGLDisplay openDisplay(std::string& error)
{
	if (!epoxy_has_egl())
	{
		error = "libEGL could not be loaded";
		return EGL_NO_DISPLAY;
	}
	const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
	if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
	{
		if (EGLDisplay display = initialisedDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY); display != EGL_NO_DISPLAY)
			return display;
		error = eglErrorText("The surfaceless EGL platform could not be initialised");
	}
	if (hasExtension(clientExtensions, "EGL_EXT_platform_device") && hasExtension(clientExtensions, "EGL_EXT_device_enumeration"))
	{
		EGLint count = 0;
		eglQueryDevicesEXT(0, nullptr, &count);
		std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count > 0 ? count : 0));
		if (count > 0 && eglQueryDevicesEXT(count, devices.data(), &count))
		{
			for (EGLDeviceEXT device : devices)
				if (EGLDisplay display = initialisedDisplay(EGL_PLATFORM_DEVICE_EXT, device); display != EGL_NO_DISPLAY)
					return display;
		}
		error = eglErrorText("No EGL device could be initialised");
	}
	if (error.empty())
		error = "EGL offers neither the surfaceless platform nor device platforms";
	return EGL_NO_DISPLAY;
}

EGLContext createContext(EGLDisplay display, EGLContext share)
{
	// The bound API is per thread.
	if (!eglBindAPI(EGL_OPENGL_API))
		return EGL_NO_CONTEXT;
	const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
		EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
	return eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
}

/// Initialises EGL and the root context once per process; later calls only report.
bool initialise(Process& p)
{
	if (p.tried)
		return p.display != EGL_NO_DISPLAY;
	p.tried = true;
	EGLDisplay display = openDisplay(p.error);
	if (display != EGL_NO_DISPLAY)
	{
		const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
		if (!hasExtension(extensions, "EGL_KHR_surfaceless_context") || !hasExtension(extensions, "EGL_KHR_no_config_context"))
			p.error = "The EGL display supports no context without surface and configuration";
		else if (!eglBindAPI(EGL_OPENGL_API))
			p.error = eglErrorText("The EGL display offers no desktop OpenGL");
		else if (EGLContext root = createContext(display, EGL_NO_CONTEXT); root == EGL_NO_CONTEXT)
			p.error = eglErrorText("No OpenGL 4.5 core context could be created");
		else
		{
			p.display = display;
			p.root = root;
			p.error.clear();
			return true;
		}
		eglTerminate(display);
	}
	Log::log(Log::Error, category, "No headless OpenGL context available: " + p.error);
	return false;
}

/// The context current on the calling thread. Trivially destructible, so it stays readable
/// after the thread's own destructors ran: on the main thread the static destructors of every
/// library (program caches, images held by statics) come after those.
thread_local EGLContext t_context = EGL_NO_CONTEXT;
/// `Context::currentId` of `t_context`: 1 for the root, a new number for every other.
thread_local std::uint64_t t_contextId = 0;
constexpr std::uint64_t rootContextId = 1;
std::uint64_t lastContextId = rootContextId;

/// Waits for the thread's GL work when it ends, then gives the root back or destroys the thread's
/// own context. A software renderer's threads hold the textures and buffers of a draw until it
/// completes: a process that ended with a draw under way left them behind. The main thread keeps
/// its context current until the process ends: its thread destructors run from exit(), before
/// the static destructors that still release GL objects.
struct ThreadEnd
{
	bool armed = false;
	~ThreadEnd()
	{
		if (!armed || t_context == EGL_NO_CONTEXT)
			return;
		if (eglGetCurrentContext() == t_context)
			glFinish();
		if (gettid() == getpid())
			return;
		Process& p = process();
		std::lock_guard<std::mutex> lock(p.mutex);
		eglMakeCurrent(p.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
		if (t_context == p.root)
			p.rootInUse = false;
		else
			eglDestroyContext(p.display, t_context);
		t_context = EGL_NO_CONTEXT;
		t_contextId = 0;
	}
};

thread_local ThreadEnd t_end;
}

bool Context::makeCurrent()
{
	if (t_context != EGL_NO_CONTEXT && eglGetCurrentContext() == t_context)
		return true;
	Process& p = process();
	std::lock_guard<std::mutex> lock(p.mutex);
	if (!initialise(p))
		return false;
	if (t_context == EGL_NO_CONTEXT)
	{
		if (!p.rootInUse)
		{
			t_context = p.root;
			t_contextId = rootContextId;
			p.rootInUse = true;
		}
		else if (EGLContext own = createContext(p.display, p.root); own != EGL_NO_CONTEXT)
		{
			t_context = own;
			t_contextId = ++lastContextId;
		}
		else
		{
			Log::log(Log::Error, category, eglErrorText("Failed to create an OpenGL context for this thread"));
			return false;
		}
		t_end.armed = true;
	}
	if (!eglMakeCurrent(p.display, EGL_NO_SURFACE, EGL_NO_SURFACE, t_context))
	{
		Log::log(Log::Error, category, eglErrorText("Failed to make the OpenGL context current"));
		return false;
	}
	return true;
}

std::string Context::unavailableReason()
{
	Process& p = process();
	std::lock_guard<std::mutex> lock(p.mutex);
	return p.error;
}

std::string Context::description()
{
	if (!makeCurrent())
		return {};
	auto text = [](GLenum name) {
		const GLubyte* s = glGetString(name);
		return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
	};
	return text(GL_RENDERER) + " | " + text(GL_VERSION);
}

bool Context::isSoftwareRenderer()
{
	const std::string renderer = description();
	for (const char* software : {"llvmpipe", "softpipe", "swrast"})
		if (renderer.find(software) != std::string::npos)
			return true;
	return false;
}

int Context::maxFragmentUniformComponents()
{
	if (!makeCurrent())
		return 0;
	GLint components = 0;
	glGetIntegerv(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, &components);
	return components;
}

void Context::finish()
{
	if (makeCurrent())
		glFinish();
}

std::uint64_t Context::currentId()
{
	return t_context != EGL_NO_CONTEXT ? t_contextId : 0;
}
}
