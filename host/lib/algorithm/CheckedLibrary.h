#pragma once

#include <string>

namespace Kestrion
{
/// A shared library loaded from the very file that passed the shared-object check: the file is
/// opened once, checked through its descriptor and loaded through "/proc/self/fd/<n>", so that a
/// file put at the path in between (a truncated one would kill the process as it is mapped) is
/// never what is loaded.
struct CheckedLibrary
{
	void* handle = nullptr;
	/// The checked file, open while the library is.
	int descriptor = -1;
	/// Whether the descriptor is one kept for the process (see the source).
	bool kept = false;

	/// Opens the library at `path`; no handle, with the reason in `error`, when the file fails the
	/// check or the dynamic loader refuses it.
	static CheckedLibrary open(const std::string& path, int flags, std::string& error);

	/// Closes the library, then its file; false with the reason in `error` when the dynamic loader
	/// cannot close it. Nothing is done for a library that was not opened.
	bool close(std::string& error);
};
}
