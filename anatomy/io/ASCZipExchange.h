#pragma once

#include "anatomy/io/ZipLayout.h"
#include "host/core/Properties.h"
#include "host/core/SignalReceiver.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;
class Mesh;
class Progress;
class SharedImageSet;

namespace Filesystem
{
class Path;
}
namespace Compression::zip
{
class ZipArchive;
}

/// A collection as a zip archive in the exchange layout: a root "metadata.json" (ASCExchangeMetadata),
/// one folder per structure with its "metadata.json", STL meshes and NIfTI image sets. The layout
/// carries the collection's name, attributes, data components, matrix and type, and each
/// structure's type, matrix, configuration, meshes and image sets; an export says what it leaves
/// behind. Messages use the category "AnatomyPlugin.ASCIoAlgorithm".
///
/// Export refuses identifiers and store keys that are not plain portable names, and structures
/// that share an identifier, before anything is written; the archive replaces the target whole or
/// not at all. Import checks every entry (see `Compression::zip::ZipArchive`) and the sizes of
/// those the layout reads, then reads them where they lie as they inflate, nothing written to the
/// disk; a file must use every byte of its entry, so that an entry expands to no more than such a
/// file holds. Both report through the progress they are given; a cancel stops at the next file
/// and leaves the target (export) or the caller's output (import) as it was, and so does an export
/// whose collection or objects are deleted while it runs.
class ASCZipExchange : public SignalReceiver
{
public:
	ASCZipExchange(bool includeMeshes, bool includeImages, Progress* progress);
	~ASCZipExchange();
	ASCZipExchange(const ASCZipExchange&) = delete;
	ASCZipExchange& operator=(const ASCZipExchange&) = delete;

	/// False (logged, unless cancelled) when nothing was written.
	bool write(const AnatomicalStructureCollection& collection, const std::string& location);
	/// Null (logged, unless cancelled) when the archive cannot be read.
	std::unique_ptr<AnatomicalStructureCollection> read(const std::string& location);
	/// True for an archive whose root metadata has a supported version.
	static bool canLoad(const Filesystem::Path& path);

private:
	/// False, with the reason logged, when a name cannot become a folder or file name.
	bool prepareExport(const AnatomicalStructureCollection& collection);
	/// Follows the deletion of the collection and of the objects to write until the next export.
	void watchExportedData(const AnatomicalStructureCollection& collection);
	/// True, logged, once the collection or an object to write was deleted.
	bool exportedDataDeleted() const;
	std::unique_ptr<AnatomicalStructureCollection> readGlobalMetadata(Compression::zip::ZipArchive& archive, const std::string& location,
		const ZipLayout& layout, std::vector<std::string>& asOrder);
	/// The structure folders in import order: those "asOrder" names, then the others by name.
	std::vector<ZipLayout::Structure> scanAsSubFolders(const ZipLayout& layout, const std::vector<std::string>& asOrder) const;
	/// Adds a structure per folder from its record, and keeps the record with the folder.
	bool readASMetadata(Compression::zip::ZipArchive& archive, const std::string& location, const ZipLayout& layout,
		std::vector<ZipLayout::Structure>& folders, AnatomicalStructureCollection& collection);

	const bool m_includeMeshes;
	const bool m_includeImages;
	Progress* m_progress;
	std::vector<std::pair<std::string, const Mesh*>> m_meshesToWrite;
	std::vector<std::pair<std::string, const SharedImageSet*>> m_imagesToWrite;
	std::vector<std::pair<std::string, Properties>> m_asMetadata;
	std::pair<std::string, Properties> m_globalMetadata;
	bool m_exportedDataDeleted = false;
};
}
