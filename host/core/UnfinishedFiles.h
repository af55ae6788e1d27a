#pragma once

#include <signal.h>

#include <string>

namespace Kestrion::Filesystem
{
/// A file being written aside of its target, noted for as long as the object lives, so that a
/// signal that ends the program removes it (see `removeUnfinishedFilesOnSignals`) instead of
/// leaving it beside the target. Its owner removes or renames it itself otherwise.
class UnfinishedFile
{
public:
	/// Notes nothing yet.
	UnfinishedFile() = default;
	/// Notes `path`; with `andSuffixed`, files named `<path>.<anything>` too (what a library
	/// writes aside of the path in turn). A path too long to note, or a full table, is not noted.
	explicit UnfinishedFile(const std::string& path, bool andSuffixed = false) { note(path, andSuffixed); }
	~UnfinishedFile() { forget(); }
	UnfinishedFile(const UnfinishedFile&) = delete;
	UnfinishedFile& operator=(const UnfinishedFile&) = delete;

	/// Notes `path` in place of what was noted (a file about to be made under that name).
	void note(const std::string& path, bool andSuffixed = false);
	/// Notes the folder `path` and everything in it, in place of what was noted.
	void noteFolder(const std::string& path);
	/// No longer notes the file (it was renamed over its target or removed).
	void forget();

private:
	void claim(const std::string& path, bool andSuffixed, bool folder);

	int m_slot = -1;
};

/// Holds back, for as long as it lives, the signals `removeUnfinishedFilesOnSignals` acts on:
/// on this thread they wait, and one another thread receives is handed on to this one. The steps
/// taken meanwhile (the renames of files that replace others together) are never cut in half; a
/// held signal ends the program once the object goes. One thread holds them at a time.
class EndingSignalsHeld
{
public:
	EndingSignalsHeld();
	~EndingSignalsHeld();
	EndingSignalsHeld(const EndingSignalsHeld&) = delete;
	EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
	sigset_t m_before;
	bool m_holder = false;
};

/// Has an interrupt, a termination, a hang-up, a quit or a broken pipe remove every unfinished
/// file before it ends the program as it would have. A signal the program was started to ignore
/// stays ignored.
void removeUnfinishedFilesOnSignals();
}
