// The main of a benchmark program that has none of its own: the library's, with an exit status
// that tells when a benchmark failed.
#include "bench/support/BenchFiles.h"

int main(int argc, char** argv)
{
	return Kestrion::BenchFiles::runBenchmarks(std::vector<char*>(argv, argv + argc));
}
