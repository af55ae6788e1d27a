// Mesa's software renderer keeps compiled shaders and its LLVM state until the process ends and
// never frees them; the leak checker of sanitizer builds would otherwise fail GL tests at exit,
// depending on which driver threads happen to be alive. Only allocations made inside the driver
// are ignored. Without a sanitizer nothing calls this.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\n";
}
