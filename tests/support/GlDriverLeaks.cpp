// Mesa's software renderer keeps compiled shaders and its LLVM state until the process ends and
// never frees them; the leak checker of sanitizer builds would otherwise fail GL tests at exit,
// depending on which driver threads happen to be alive. Only allocations made inside the driver
// are ignored. Without a sanitizer nothing calls these.
extern "C" const char* __lsan_default_suppressions()
{
	// With thread-local storage not scanned (below), what the dynamic loader, GLib and the OpenMP
	// runtime hold only from it shows up too: one-time allocations of those libraries.
	return "leak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\n"
		   "leak:add_to_global_resize\nleak:_dl_map_object_deps\nleak:_dlerror_run\nleak:libglib-2.0.so\nleak:libgomp.so\n";
}

// The leak checker's thread tracer crashes on the dynamic thread-local storage of the driver's
// threads (depending on the address layout, so on the environment's size); not scanning
// thread-local storage keeps the check, with the roots it loses covered above.
extern "C" const char* __lsan_default_options()
{
	return "use_tls=0";
}
