#include "anatomy/io/ASCIoAlgorithm.h"

#include "anatomy/io/ASCExchangeMetadata.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/core/FilesystemDirectory.h"
#include "host/core/Log.h"
#include "host/core/PortableFilename.h"
#include "host/core/Progress.h"
#include "host/core/PropertiesIO.h"
#include "host/core/String.h"
#include "host/core/TemporaryDirectory.h"
#include "host/core/ZipArchive.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"
#include "host/lib/algorithm/MeshIoAlgorithm.h"
#include "host/lib/algorithm/NiftiIoAlgorithm.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"

#include <fmt/format.h>

#include <functional>
#include <set>
#include <type_traits>

namespace Kestrion
{
namespace
{
const char* const category = "AnatomyPlugin.ASCIoAlgorithm";
using Filesystem::Path;
namespace zip = Compression::zip;

void logError(const std::string& text)
{
	Log::log(Log::Error, category, text);
}

/// How the meshes and the image sets of the structure folders are found, read and stored.
template <typename T>
struct StoreFiles
{
	const char* extension;
	const char* what;
	const char* block;
	std::function<std::unique_ptr<T>(const std::string&)> read;
	KeyValueStore<std::unique_ptr<T>>& (*store)(AnatomicalStructure&);
};

std::unique_ptr<Mesh> readMeshFile(const std::string& file)
{
	MeshIoAlgorithm reader;
	reader.setLocation(file);
	reader.compute();
	if (reader.status() != Algorithm::Success)
		return nullptr;
	OwningDataList output = reader.takeOutput();
	std::vector<std::unique_ptr<Mesh>> meshes = output.extractAllOf<Mesh>(Data::MeshKind);
	return meshes.size() == 1 ? std::move(meshes.front()) : nullptr;
}

std::unique_ptr<SharedImageSet> readImageFile(const std::string& file)
{
	NiftiIoAlgorithm reader(nullptr);
	reader.setLocation(file);
	reader.compute();
	if (reader.status() != Algorithm::Success)
		return nullptr;
	OwningDataList output = reader.takeOutput();
	std::vector<std::unique_ptr<SharedImageSet>> images = output.extractAllImages();
	return images.size() == 1 ? std::move(images.front()) : nullptr;
}

/// Reads the files of one kind in every structure folder into the stores of the structure named
/// like the folder. A failing file fails the folder: it and every later file of the folder are
/// reported, and the folder's objects are dropped.
template <typename T>
bool readStoreFiles(const StoreFiles<T>& kind, const std::vector<Path>& folders, const std::map<std::string, Properties>& metadata,
	AnatomicalStructureCollection& collection, bool& error)
{
	Filesystem::Directory::Filter filter;
	filter.types = Filesystem::Directory::Files;
	filter.accept = [&kind](const Path& file) { return file.extension() == kind.extension; };
	for (const Path& folder : folders)
	{
		std::vector<std::pair<std::string, std::unique_ptr<T>>> objects;
		for (const Path& file : Filesystem::Directory(folder).scan(filter, Filesystem::Directory::Sort::ByName))
		{
			std::unique_ptr<T> object = kind.read(file.string());
			error = error || !object;
			if (error)
				logError(fmt::format("Issue reading {}: {}", kind.what, file.string()));
			else
				objects.emplace_back(file.fullBaseName(), std::move(object));
		}
		if (error)
			return false;
		const std::string name = folder.filename();
		AnatomicalStructure* structure = collection.anatomicalStructureByIdentifier(name);
		if (!structure)
		{
			error = true;
			logError(fmt::format("Issue reading {}. No AS with identifier: {}", kind.what, name));
			return false;
		}
		const auto record = metadata.find(folder.string());
		const Properties* blocks = record != metadata.end() ? record->second.subProperties(kind.block) : nullptr;
		for (auto& [key, object] : objects)
		{
			auto& entry = kind.store(*structure)[key];
			entry.set(std::move(object));
			ASCExchangeMetadata::applyEntryBlock(blocks ? blocks->subProperties(key) : nullptr, entry);
		}
	}
	return true;
}

/// Lists a store's entries for export: each object's block in the record and its file path.
/// False, with the reason logged, for a key that cannot be a file name.
template <typename T>
bool prepareStore(const KeyValueStore<std::unique_ptr<T>>& store, const std::string& identifier, const char* what, Properties& blocks,
	std::vector<std::pair<std::string, const T*>>& toWrite)
{
	// The map is ordered by key bytes, the order the layout lists them in.
	for (const auto& [key, entry] : store.entries)
	{
		if (!entry.value())
		{
			Log::log(Log::Warning, category, fmt::format("Skipping {} without object: \"{}\" of structure \"{}\"", what, key, identifier));
			continue;
		}
		if (!ASCExchangeMetadata::isPortableName(key))
		{
			logError(fmt::format("Failed to export: the {} key \"{}\" of structure \"{}\" cannot be a file name", what, key, identifier));
			return false;
		}
		ASCExchangeMetadata::addEntryBlock(blocks, key, *entry.value(), entry.attributes(), std::is_same_v<T, SharedImageSet>);
		toWrite.emplace_back(identifier + "/" + key, entry.value().get());
	}
	return true;
}

std::unique_ptr<IoAlgorithm> makeWriter(const Mesh* mesh)
{
	return std::make_unique<MeshIoAlgorithm>(std::vector<const Mesh*>{mesh});
}

std::unique_ptr<IoAlgorithm> makeWriter(const SharedImageSet* images)
{
	return std::make_unique<NiftiIoAlgorithm>(images);
}

/// Writes one object per file below the root with the host's writer; false when one fails.
template <typename T, typename Cancelled>
bool writeStoreFiles(const Path& root, const std::vector<std::pair<std::string, const T*>>& objects, const char* extension, Cancelled cancelled)
{
	for (const auto& [path, object] : objects)
	{
		const Path file = root / Path(path + "." + extension);
		if (!Filesystem::createDirectories(file.parent()))
			return false;
		const std::unique_ptr<IoAlgorithm> writer = makeWriter(object);
		writer->setLocation(file.string());
		writer->compute();
		if (writer->status() != Algorithm::Success || cancelled())
			return false;
	}
	return true;
}

KeyValueStore<std::unique_ptr<Mesh>>& meshStore(AnatomicalStructure& structure)
{
	return structure.meshes();
}

KeyValueStore<std::unique_ptr<SharedImageSet>>& imageStore(AnatomicalStructure& structure)
{
	return structure.images();
}
}

ASCIoAlgorithm::ASCIoAlgorithm(const AnatomicalStructureCollection& collection)
	: IoAlgorithm(IoMode::Write, FileLocations)
	, m_collection(&collection)
{
	registerParameter(&m_includeMeshes);
	registerParameter(&m_includeImages);
	initParameters();
	m_suggestedFileName = Filesystem::makePortableFilename(collection.name() + ".kvx", '_');
}

ASCIoAlgorithm::ASCIoAlgorithm()
	: IoAlgorithm(IoMode::Read, FileLocations)
{
	registerParameter(&m_includeMeshes);
	registerParameter(&m_includeImages);
	Configurable::configureDefaults();
	initParameters();
}

ASCIoAlgorithm::~ASCIoAlgorithm() = default;

void ASCIoAlgorithm::initParameters()
{
	m_includeMeshes.setLabel("Meshes");
	m_includeImages.setLabel("Images");
	m_includeMeshes.setAttribute("useroption", "rw");
	m_includeImages.setAttribute("useroption", "rw");
}

bool ASCIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	if (collections.size() != data.size() || collections.size() > 1)
		return false;
	if (out)
		*out = collections.empty() ? new ASCIoAlgorithm() : new ASCIoAlgorithm(*collections.front());
	return true;
}

std::string ASCIoAlgorithm::inputsDescription()
{
	return "one anatomical structure collection to export, or nothing to import";
}

bool ASCIoAlgorithm::isSupportedMetadataVersion(const Properties& record)
{
	return ASCExchangeMetadata::isSupportedVersion(record);
}

std::vector<std::string> ASCIoAlgorithm::supportedFileExtensions() const
{
	return {"zip", "kvx"};
}

std::string ASCIoAlgorithm::suggestedSaveFileName() const
{
	return m_suggestedFileName;
}

bool ASCIoAlgorithm::canLoad(const Path& path) const
{
	if (String::toLowerCopy(path.extension()) != "zip")
		return false;
	zip::ZipArchive archive(path, zip::ExistingArchivePolicy::Open);
	if (!archive.isOpen())
		return false;
	const std::optional<ByteBuffer> bytes = archive.extractSingle(Path(ASCExchangeMetadata::fileName));
	if (!bytes)
		return false;
	const std::unique_ptr<Properties> record = PropertiesIO::loadFromString(bytes->toString(), PropertiesIO::FormatJSON);
	return record && isSupportedMetadataVersion(*record);
}

void ASCIoAlgorithm::compute()
{
	setStatus(Failed);
	m_error = true;
	if (ioMode() == IoMode::Write)
		write();
	else
		read();
	setStatus(m_error ? Failed : Success);
}

OwningDataList ASCIoAlgorithm::takeOutput()
{
	OwningDataList list;
	if (ioMode() == IoMode::Read && m_output)
		list.add(std::unique_ptr<Data>(m_output.release()));
	return list;
}

void ASCIoAlgorithm::write()
{
	const Path path(location());
	if (!m_collection)
		return;
	if (location().empty())
		return logError("Failed to write ASC file: no location given");
	if (path.exists() && !path.isFile())
		return logError("Failed to write ASC file: " + location() + " is a folder or not a regular file");
	// Letter case does not matter, as for `canLoad` and the host's file dialogs.
	const std::string extension = String::toLowerCopy(path.extension());
	if (extension == "zip")
		writeZip();
	else if (extension == "kvx")
		writeKvx();
	else
		logError("Cannot write unsupported file format: \"" + path.extension() + "\"");
}

void ASCIoAlgorithm::read()
{
	const Path path(location());
	if (location().empty())
		return logError("Failed to read ASC file: no location given");
	if (!path.exists())
		return logError("Failed to read ASC file: " + location() + " does not exist");
	if (!path.isFile())
		return logError("Failed to read ASC file: " + location() + " is a folder or not a regular file");
	const std::string extension = String::toLowerCopy(path.extension());
	if (extension != "zip" && extension != "kvx")
		return logError("Cannot read unsupported file format: \"" + path.extension() + "\"");
	m_output.reset();
	if (extension == "zip")
		readZip();
	else
		readKvx();
}

void ASCIoAlgorithm::writeKvx()
{
	Progress::Task task(progress(), 1, "");
	task.setDescription("Exporting ASC...");
	KestrionFileIoAlgorithm writer(DataList{const_cast<Data*>(static_cast<const Data*>(m_collection))});
	writer.setLocation(location());
	writer.setProgress(progress());
	writer.compute();
	m_error = writer.status() != Success;
	task.incrementStep(1);
}

void ASCIoAlgorithm::readKvx()
{
	Progress::Task task(progress(), 1, "");
	task.setDescription("Importing ASC...");
	KestrionFileIoAlgorithm reader;
	reader.setLocation(location());
	reader.setProgress(progress());
	reader.compute();
	m_error = reader.status() != Success;
	if (m_error)
		return;
	OwningDataList output = reader.takeOutput();
	if (output.size() != 1)
	{
		m_error = true;
		return logError(fmt::format("Failed to import: {} holds {} data objects, not one collection", location(), output.size()));
	}
	std::unique_ptr<AnatomicalStructureCollection> collection = output.extractFirst<AnatomicalStructureCollection>();
	if (!collection)
	{
		m_error = true;
		return logError("Failed to import: " + location() + " holds no collection");
	}
	task.incrementStep(1);
	m_output = std::move(collection);
}

bool ASCIoAlgorithm::prepareZipExport(const AnatomicalStructureCollection& collection)
{
	// Each run starts afresh: a second export must not write the first one's objects again.
	m_meshesToWrite.clear();
	m_imagesToWrite.clear();
	m_asMetadata.clear();
	std::vector<std::string> asOrder;
	std::set<std::string> identifiers;
	asOrder.reserve(static_cast<std::size_t>(collection.numAnatomicalStructures()));
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = collection.anatomicalStructure(i);
		const std::string identifier = structure.identifier();
		if (!ASCExchangeMetadata::isPortableName(identifier))
		{
			logError("Failed to export: the structure identifier \"" + identifier + "\" cannot be a folder name");
			return false;
		}
		// One folder per identifier: a second structure would overwrite the first one's files.
		if (!identifiers.insert(identifier).second)
		{
			logError("Failed to export: several structures have the identifier \"" + identifier + "\"");
			return false;
		}
		asOrder.push_back(identifier);
		Properties record;
		if (!prepareStore(structure.meshes(), identifier, "mesh", *record.addSubProperties("Meshes"), m_meshesToWrite) ||
			!prepareStore(structure.images(), identifier, "image", *record.addSubProperties("Images"), m_imagesToWrite))
			return false;
		ASCExchangeMetadata::addStructureFields(record, structure);
		m_asMetadata.emplace_back(identifier + "/" + ASCExchangeMetadata::fileName, std::move(record));
	}
	m_globalMetadata = {ASCExchangeMetadata::fileName, ASCExchangeMetadata::rootRecord(collection, asOrder)};
	return true;
}

void ASCIoAlgorithm::writeZip()
{
	if (!prepareZipExport(*m_collection))
		return;
	Filesystem::TemporaryDirectory folder;
	if (!folder.isValid())
		return;
	const Path root = folder.path();
	Progress::Task task(progress(), 5, "");
	task.setDescription("Exporting ASC...");
	// A cancelled export wrote nothing at the location: it must not report success.
	const auto cancelled = [&] { return task.wasCanceled() && (m_error = true); };

	m_error = !PropertiesIO::saveToJSON(m_globalMetadata.second, (root / Path(m_globalMetadata.first)).string(), PropertiesIO::FormatJSON, "");
	if (m_error || cancelled())
		return;
	task.incrementStep(1);
	if (m_includeMeshes.value() && !writeStoreFiles(root, m_meshesToWrite, "stl", cancelled))
	{
		m_error = true;
		return;
	}
	task.incrementStep(1);
	if (m_includeImages.value() && !writeStoreFiles(root, m_imagesToWrite, "nii", cancelled))
	{
		m_error = true;
		return;
	}
	task.incrementStep(1);
	for (const auto& [path, record] : m_asMetadata)
	{
		const Path file = root / Path(path);
		if (!Filesystem::createDirectories(file.parent()) || !PropertiesIO::saveToJSON(record, file.string(), PropertiesIO::FormatJSON, ""))
		{
			m_error = true;
			return;
		}
		if (cancelled())
			return;
	}
	task.incrementStep(1);

	zip::ZipArchive archive(Path(location()), zip::ExistingArchivePolicy::Overwrite);
	bool written = archive.isOpen();
	for (const Path& entry : Filesystem::Directory(root).scan(Filesystem::Directory::Filter(), Filesystem::Directory::Sort::ByName))
		written = written && archive.add(entry, zip::CompressionAlgorithm::Deflate, zip::CompressionLevel::Fastest);
	// An archive with a missing entry is not an export: nothing replaces the location then.
	if (!written || !archive.close())
	{
		m_error = true;
		return logError("Failed to export: the archive " + location() + " could not be written");
	}
	task.incrementStep(1);
}

void ASCIoAlgorithm::readZip()
{
	Progress::Task task(progress(), 5, "");
	task.setDescription("Importing ASC...");
	const auto cancelled = [&] { return task.wasCanceled() && (m_error = true); };
	Filesystem::TemporaryDirectory folder;
	if (!folder.isValid())
		return;
	{
		zip::ZipArchive archive(Path(location()), zip::ExistingArchivePolicy::Open);
		if (!archive.isOpen() || !archive.extractAll(folder))
			return logError("Failed to import: the archive " + location() + " was refused");
	}
	if (cancelled())
		return;
	task.incrementStep(1);
	const Path root = folder.path();
	std::vector<std::string> asOrder;
	std::unique_ptr<AnatomicalStructureCollection> collection = readGlobalMetadata(root, asOrder);
	if (!collection || cancelled())
		return;
	task.incrementStep(1);
	const std::vector<Path> folders = scanAsSubFolders(root, asOrder);
	std::map<std::string, Properties> metadata;
	if (!readASMetadata(folders, *collection, metadata) || cancelled())
		return;
	task.incrementStep(1);
	if (!readMeshes(folders, metadata, *collection) || cancelled())
		return;
	task.incrementStep(1);
	if (!readImages(folders, metadata, *collection) || cancelled())
		return;
	task.incrementStep(1);
	m_output = std::move(collection);
}

std::unique_ptr<AnatomicalStructureCollection> ASCIoAlgorithm::readGlobalMetadata(const Path& root, std::vector<std::string>& asOrder)
{
	const Path file = root / Path(ASCExchangeMetadata::fileName);
	const auto fail = [&](const std::string& problem) {
		m_error = true;
		if (!problem.empty())
			logError("Failed to import: " + problem);
		logError("Issue reading global metadata: " + file.string());
		return nullptr;
	};
	if (!file.isFile())
		return fail("");
	const std::unique_ptr<Properties> record = PropertiesIO::loadFromJSON(file.string());
	if (!record || !isSupportedMetadataVersion(*record))
		return fail("");
	m_error = false;
	std::string problem;
	std::unique_ptr<AnatomicalStructureCollection> collection = ASCExchangeMetadata::collectionFromRecord(*record, asOrder, problem);
	if (!collection)
		return fail(problem);
	return collection;
}

std::vector<Path> ASCIoAlgorithm::scanAsSubFolders(const Path& root, const std::vector<std::string>& asOrder) const
{
	std::vector<Path> folders;
	std::set<std::string> named;
	for (const std::string& name : asOrder)
	{
		// Reading one folder twice would make two structures of one.
		if (!named.insert(name).second)
		{
			Log::log(Log::Warning, category, "Skipping repeated structure folder: " + name);
			continue;
		}
		const Path folder = root / Path(name);
		if (folder.isDirectory())
			folders.push_back(folder);
	}
	Filesystem::Directory::Filter filter;
	filter.types = Filesystem::Directory::Directories;
	for (const Path& folder : Filesystem::Directory(root).scan(filter, Filesystem::Directory::Sort::ByName))
		if (!named.count(folder.filename()))
			folders.push_back(folder);
	return folders;
}

bool ASCIoAlgorithm::readASMetadata(const std::vector<Path>& folders, AnatomicalStructureCollection& collection, std::map<std::string, Properties>& metadata)
{
	Filesystem::Directory::Filter filter;
	filter.types = Filesystem::Directory::Files;
	filter.accept = [](const Path& file) { return file.filename() == ASCExchangeMetadata::fileName; };
	for (const Path& folder : folders)
	{
		const std::vector<Path> files = Filesystem::Directory(folder).scan(filter, Filesystem::Directory::Sort::ByName);
		if (files.empty())
		{
			m_error = true;
			logError("No metadata in: " + folder.string());
			return false;
		}
		const std::unique_ptr<Properties> record = PropertiesIO::loadFromJSON(files.front().string());
		std::unique_ptr<AnatomicalStructure> structure = record ? ASCExchangeMetadata::structureFromRecord(*record) : nullptr;
		if (!structure)
		{
			m_error = true;
			logError("Issue reading metadata: " + files.front().string());
			return false;
		}
		collection.addAnatomicalStructure(std::move(structure));
		metadata.emplace(folder.string(), *record);
	}
	return true;
}

bool ASCIoAlgorithm::readMeshes(const std::vector<Path>& folders, const std::map<std::string, Properties>& metadata, AnatomicalStructureCollection& collection)
{
	if (!m_includeMeshes.value())
		return true;
	const StoreFiles<Mesh> kind{"stl", "mesh", "Meshes", readMeshFile, meshStore};
	return readStoreFiles(kind, folders, metadata, collection, m_error);
}

bool ASCIoAlgorithm::readImages(const std::vector<Path>& folders, const std::map<std::string, Properties>& metadata, AnatomicalStructureCollection& collection)
{
	if (!m_includeImages.value())
		return true;
	const StoreFiles<SharedImageSet> kind{"nii", "image", "Images", readImageFile, imageStore};
	return readStoreFiles(kind, folders, metadata, collection, m_error);
}
}
