#pragma once

#include "host/core/Properties.h"
#include "host/lib/algorithm/Algorithm.h"

#include <string>
#include <vector>

namespace Kestrion
{
namespace Filesystem
{
class Path;
}

/// An algorithm that reads data from, or writes data to, a location (a file or a folder).
class IoAlgorithm : public Algorithm
{
public:
	enum class IoMode : int
	{
		Read = 0,
		Write = 1
	};

	/// Bit flags of `supportedLocations`.
	enum Locations : int
	{
		FileLocations = 1,
		FolderLocations = 2
	};

	/// Read mode on files, for algorithms that take their direction from their input.
	IoAlgorithm();
	IoAlgorithm(IoMode mode, int locations);

	/// Reads "location" when present, then the registered parameters.
	void configure(const Properties* properties) override;
	/// Writes "location" (type code `PropertiesDetail::Path`, with the attribute "type" saying
	/// which kind of location an editor should offer), then the registered parameters.
	void configuration(Properties* properties) const override;

	// The virtuals below keep this slot order.
	virtual IoMode ioMode() const { return m_mode; }
	/// Lower-case extensions without their dot; empty means any location.
	virtual std::vector<std::string> supportedFileExtensions() const;
	/// The file name offered when saving; empty when there is none.
	virtual std::string suggestedSaveFileName() const;

	/// Whether this algorithm can read the file: asked by the host before it offers a reader.
	bool canRead(const Filesystem::Path& path) const { return canLoad(path); }

	virtual int supportedLocations() const { return m_locations; }
	virtual void setLocation(std::string location) { m_location = std::move(location); }
	virtual const std::string& location() const { return m_location; }

	/// True when the path's extension, in any letter case, is among `supportedFileExtensions`
	/// (or that list is empty).
	bool hasSupportedExtension(const Filesystem::Path& path) const;

	/// Lets the parameters read the process-wide input/output settings (those whose key they
	/// carry), so that every file operation honours the user's choices. The host calls it on
	/// each IO algorithm it creates.
	void configureFromGlobalSettings();

	/// The process-wide input/output settings; empty until the application sets them.
	static Properties globalSettings();
	static void setGlobalSettings(const Properties& settings);

private:
	/// By extension unless a class looks closer.
	virtual bool canLoad(const Filesystem::Path& path) const;

	IoMode m_mode;
	int m_locations;
	std::string m_location;
};
}
