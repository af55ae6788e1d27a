#pragma once

#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/lib/algorithm/IoAlgorithm.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;
class Mesh;
class SharedImageSet;

namespace Filesystem
{
class Path;
}

/// Exports one collection to, or imports one from, a file: a zip archive in the exchange layout
/// (a root "metadata.json", one folder per structure with its "metadata.json", STL meshes and
/// NIfTI image sets) or a native data file (".kvx"). The extension of the location, in any letter
/// case, chooses; a folder location is refused. The zip layout carries the collection's name,
/// attributes, data components, matrix and type, and each structure's type, matrix,
/// configuration, meshes and image sets; the native file carries everything.
///
/// Export refuses identifiers and store keys that are not plain portable names, and structures
/// that share an identifier, before anything is written; the archive replaces the target whole
/// or not at all. Import extracts the archive into a temporary folder after checking every
/// entry (see `Compression::zip::ZipArchive`) and reads nothing outside it.
class ASCIoAlgorithm : public IoAlgorithm
{
public:
	/// Export mode; the collection must outlive the algorithm.
	explicit ASCIoAlgorithm(const AnatomicalStructureCollection& collection);
	/// Import mode.
	ASCIoAlgorithm();
	~ASCIoAlgorithm() override;

	/// Export on exactly one collection, import on nothing; false for anything else.
	static bool createCompatible(const DataList& data, Algorithm** out);
	/// What `createCompatible` accepts, for people.
	static std::string inputsDescription();
	/// True exactly when the record has the text "version" "1.0".
	static bool isSupportedMetadataVersion(const Properties& record);

	void compute() override;
	/// The imported collection, once; empty in export mode.
	OwningDataList takeOutput() override;
	/// "zip", "kvx".
	std::vector<std::string> supportedFileExtensions() const override;
	std::string suggestedSaveFileName() const override;

private:
	/// True for an archive whose root metadata has a supported version.
	bool canLoad(const Filesystem::Path& path) const override;

	void initParameters();
	void read();
	void write();
	void readKvx();
	void writeKvx();

	/// False, with the reason logged, when a name cannot become a folder or file name.
	bool prepareZipExport(const AnatomicalStructureCollection& collection);
	void writeZip();
	void readZip();
	std::unique_ptr<AnatomicalStructureCollection> readGlobalMetadata(const Filesystem::Path& root, std::vector<std::string>& asOrder);
	std::vector<Filesystem::Path> scanAsSubFolders(const Filesystem::Path& root, const std::vector<std::string>& asOrder) const;
	bool readASMetadata(const std::vector<Filesystem::Path>& folders, AnatomicalStructureCollection& collection,
		std::map<std::string, Properties>& metadata);
	bool readMeshes(const std::vector<Filesystem::Path>& folders, const std::map<std::string, Properties>& metadata,
		AnatomicalStructureCollection& collection);
	bool readImages(const std::vector<Filesystem::Path>& folders, const std::map<std::string, Properties>& metadata,
		AnatomicalStructureCollection& collection);

	Parameter<bool> m_includeMeshes{"includeMeshes", true};
	Parameter<bool> m_includeImages{"includeImages", true};
	const AnatomicalStructureCollection* m_collection = nullptr;
	std::vector<std::pair<std::string, const Mesh*>> m_meshesToWrite;
	std::vector<std::pair<std::string, const SharedImageSet*>> m_imagesToWrite;
	std::vector<std::pair<std::string, Properties>> m_asMetadata;
	std::pair<std::string, Properties> m_globalMetadata;
	std::unique_ptr<AnatomicalStructureCollection> m_output;
	std::string m_suggestedFileName;
	bool m_error = false;
};
}
