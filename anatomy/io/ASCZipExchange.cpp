#include "anatomy/io/ASCZipExchange.h"

#include "anatomy/io/ASCExchangeMetadata.h"
#include "anatomy/io/UsableGeometry.h"
#include "anatomy/io/ZipLayout.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/StoreVisitor.h"
#include "host/core/FilesystemDirectory.h"
#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/PropertiesIO.h"
#include "host/core/TemporaryDirectory.h"
#include "host/core/ZipArchive.h"
#include "host/lib/algorithm/MeshIoAlgorithm.h"
#include "host/lib/algorithm/NiftiIoAlgorithm.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/io/ForwardSource.h"
#include "host/lib/io/NiftiFile.h"
#include "host/lib/io/StlFile.h"
#include "host/lib/mesh/Mesh.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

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
	const char* what;
	const char* block;
	std::unique_ptr<T> (*read)(const ByteSource& source, const std::string& name);
	KeyValueStore<std::unique_ptr<T>>& (*store)(AnatomicalStructure&);
	/// The entries of this kind in a structure folder.
	const std::vector<std::string>& (*entries)(const ZipLayout::Folder&);
};

KeyValueStore<std::unique_ptr<Mesh>>& meshStore(AnatomicalStructure& structure)
{
	return structure.meshes();
}

KeyValueStore<std::unique_ptr<SharedImageSet>>& imageStore(AnatomicalStructure& structure)
{
	return structure.images();
}

const std::vector<std::string>& meshEntries(const ZipLayout::Folder& folder)
{
	return folder.meshes;
}

const std::vector<std::string>& imageEntries(const ZipLayout::Folder& folder)
{
	return folder.images;
}

/// How an entry is named in messages: the archive, then the entry in it.
std::string entryPath(const std::string& location, const std::string& entry)
{
	return location + ":" + entry;
}

/// One file entry read where it lies, as it inflates: the reader gets the bytes front to back and
/// may use no fewer than the entry holds (what it leaves would be bytes no such file holds).
template <typename T>
std::unique_ptr<T> readEntry(const StoreFiles<T>& kind, zip::ZipArchive& archive, const std::string& location, const std::string& entry)
{
	const std::unique_ptr<zip::ZipArchive::EntryReader> reader = archive.openEntry(Path(entry), std::numeric_limits<std::uint64_t>::max());
	if (!reader)
		return nullptr;
	const ForwardSource source([&reader](void* buffer, std::size_t size) { return reader->read(buffer, size); }, reader->declaredSize());
	std::unique_ptr<T> object = kind.read(source, entryPath(location, entry));
	if (!object)
		return nullptr;
	if (const std::string problem = source.finish(); !problem.empty())
	{
		logError(fmt::format("Failed to import {}: {}", entryPath(location, entry), problem));
		return nullptr;
	}
	return object;
}

/// Reads the files of one kind in every structure folder into the stores of the structure named
/// like the folder. A failing file fails the folder: it and every later file of the folder are
/// reported, and the folder's objects are dropped. False also when cancelled.
template <typename T>
bool readStoreFiles(const StoreFiles<T>& kind, zip::ZipArchive& archive, const std::string& location, const ZipLayout& layout,
	const std::vector<ZipLayout::Structure>& folders, AnatomicalStructureCollection& collection, Progress* progress)
{
	Progress::Task task(progress, static_cast<int>(folders.size()), std::string("Reading ") + kind.block);
	// The structure of a folder is the first one with the folder's name: found once for all.
	std::unordered_map<std::string, AnatomicalStructure*> byIdentifier;
	byIdentifier.reserve(static_cast<std::size_t>(collection.numAnatomicalStructures()));
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		byIdentifier.emplace(collection.anatomicalStructure(i).identifier(), &collection.anatomicalStructure(i));
	for (const ZipLayout::Structure& folder : folders)
	{
		bool error = false;
		std::vector<std::pair<std::string, std::unique_ptr<T>>> objects;
		for (const std::string& entry : kind.entries(layout.folders.at(folder.name)))
		{
			if (task.wasCanceled())
				return false;
			std::unique_ptr<T> object = error ? nullptr : readEntry(kind, archive, location, entry);
			error = error || !object;
			if (error)
				logError(fmt::format("Issue reading {}: {}", kind.what, entryPath(location, entry)));
			else
				objects.emplace_back(Path(entry).fullBaseName(), std::move(object));
		}
		if (error)
			return false;
		const auto structure = byIdentifier.find(folder.name);
		if (structure == byIdentifier.end())
		{
			logError(fmt::format("Issue reading {}. No AS with identifier: {}", kind.what, folder.name));
			return false;
		}
		const Properties* blocks = folder.record.subProperties(kind.block);
		auto& store = kind.store(*structure->second);
		for (auto& [key, object] : objects)
		{
			store[key].set(std::move(object));
			// A receiver of the announcement may have taken the entry out: it is left alone then.
			if (const auto kept = store.entries.find(key); kept != store.entries.end())
				ASCExchangeMetadata::applyEntryBlock(blocks ? blocks->subProperties(key) : nullptr, kept->second);
		}
		task.incrementStep();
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

/// A JSON record of the layout, inflated as it is parsed under the cap of any JSON record: what the
/// archive declares or holds costs no more than what the record itself takes, and no more than
/// its compressed bytes allow a tree. Null (logged) when it cannot be read.
std::unique_ptr<Properties> readRecord(zip::ZipArchive& archive, const std::string& location, const std::string& entry)
{
	const std::unique_ptr<zip::ZipArchive::EntryReader> reader = archive.openEntry(Path(entry), PropertiesIO::maxFileBytes);
	if (!reader)
		return nullptr;
	return PropertiesIO::loadFromPieces([&reader](char* buffer, std::size_t size) { return reader->read(buffer, size); },
		entryPath(location, entry), reader->compressedSize());
}

/// What is wrong with the layout version of a record that `isSupportedVersion` refuses.
std::string unsupportedVersion(const Properties& record)
{
	const std::optional<std::string> found = record.paramText("version");
	return fmt::format("{}; only version {} is read",
		found ? "the layout version \"" + Log::escapeControlCharacters(*found) + "\"" : std::string("no layout version"), ASCExchangeMetadata::version);
}

std::unique_ptr<IoAlgorithm> makeWriter(const Mesh* mesh)
{
	return std::make_unique<MeshIoAlgorithm>(mesh);
}

std::unique_ptr<IoAlgorithm> makeWriter(const SharedImageSet* images)
{
	return std::make_unique<NiftiIoAlgorithm>(images);
}

/// Writes one object per file below the root with the host's writer; false when one fails, the
/// user cancelled, or `deleted` tells that the objects are going (a host may delete them while it
/// handles progress).
template <typename T>
bool writeStoreFiles(const Path& root, const std::vector<std::pair<std::string, const T*>>& objects, const char* extension, Progress* progress,
	const std::function<bool()>& deleted)
{
	Progress::Task task(progress, static_cast<int>(objects.size()), std::string("Writing .") + extension + " files");
	for (const auto& [path, object] : objects)
	{
		if (deleted())
			return false;
		const Path file = root / Path(path + "." + extension);
		if (!Filesystem::createDirectories(file.parent()))
			return false;
		const std::unique_ptr<IoAlgorithm> writer = makeWriter(object);
		writer->setLocation(file.string());
		writer->compute();
		if (writer->status() != Algorithm::Success)
		{
			const std::size_t slash = path.find('/');
			logError(fmt::format("Failed to export: the {} \"{}\" of structure \"{}\" cannot be written as a .{} file",
				std::is_same_v<T, Mesh> ? "mesh" : "image", path.substr(slash + 1), path.substr(0, slash), extension));
			return false;
		}
		if (task.wasCanceled())
			return false;
		task.incrementStep();
	}
	return true;
}

/// "3 keypoints, 1 plane and 2 splines"
std::string countList(const std::vector<std::pair<std::size_t, const char*>>& counts)
{
	std::vector<std::string> parts;
	for (const auto& [count, what] : counts)
		if (count > 0)
			parts.push_back(fmt::format("{} {}{}", count, what, count == 1 ? "" : std::string_view(what) == "mesh" ? "es" : "s"));
	std::string text;
	for (std::size_t i = 0; i < parts.size(); ++i)
		text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
	return text;
}

/// Says once what of the collection the layout leaves behind.
void warnAboutContentLeftOut(const AnatomicalStructureCollection& collection)
{
	using AnatomyPlugin::ContentType;
	std::size_t counts[static_cast<int>(ContentType::Final)] = {};
	const auto count = [&counts](const AnatomicalStructure& s) {
		AnatomyPlugin::forEachStore(s, [&counts](const auto& store, ContentType kind) { counts[static_cast<int>(kind)] += store.size(); });
	};
	count(collection);
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
		count(collection.anatomicalStructure(i));
	const auto of = [&counts](ContentType kind) { return counts[static_cast<int>(kind)]; };
	const std::string left = countList({{of(ContentType::Keypoints), "keypoint"}, {of(ContentType::Planes), "plane"},
		{of(ContentType::Splines), "spline"}, {of(ContentType::PointClouds), "point cloud"}, {of(ContentType::Graphs), "graph"},
		{of(ContentType::Deformations), "deformation"}});
	if (!left.empty())
		Log::log(Log::Warning, category, "Skipping " + left + ": the zip layout carries only meshes and image sets");
	// The collection's own meshes and image sets have no folder in the layout.
	const std::string own = countList({{collection.meshes().size(), "mesh"}, {collection.images().size(), "image set"}});
	if (!own.empty())
		Log::log(Log::Warning, category, "Skipping " + own + " of the collection itself: the zip layout carries those of its structures only");
	// A collection among the structures gets a folder of its own; the structures it holds get none.
	const std::function<std::size_t(const AnatomicalStructureCollection&)> held = [&held](const AnatomicalStructureCollection& c) {
		std::size_t n = 0;
		for (int i = 0; i < c.numAnatomicalStructures(); ++i)
			if (const auto* nested = dynamic_cast<const AnatomicalStructureCollection*>(&c.anatomicalStructure(i)))
				n += static_cast<std::size_t>(nested->numAnatomicalStructures()) + held(*nested);
		return n;
	};
	if (const std::size_t nested = held(collection); nested > 0)
		Log::log(Log::Warning, category,
			fmt::format("Skipping {} structure{} held by collections among the structures: the zip layout carries those of the collection itself only",
				nested, nested == 1 ? "" : "s"));
}
}

ASCZipExchange::ASCZipExchange(bool includeMeshes, bool includeImages, Progress* progress)
	: m_includeMeshes(includeMeshes)
	, m_includeImages(includeImages)
	, m_progress(progress)
{
}

ASCZipExchange::~ASCZipExchange() = default;

bool ASCZipExchange::canLoad(const Path& path)
{
	zip::ZipArchive archive(path, zip::ExistingArchivePolicy::Open);
	if (!archive.isOpen())
		return false;
	const std::unique_ptr<Properties> record = readRecord(archive, path.string(), ASCExchangeMetadata::fileName);
	if (!record)
		return false;
	if (!ASCExchangeMetadata::isSupportedVersion(*record))
	{
		logError(fmt::format("Failed to import: the archive {} has {}", path.string(), unsupportedVersion(*record)));
		return false;
	}
	return true;
}

void ASCZipExchange::watchExportedData(const AnatomicalStructureCollection& collection)
{
	disconnectFromAllSignals();
	m_exportedDataDeleted = false;
	const auto watch = [this](const Data& data) { data.signalDeleted.connect(this, [this](const Data*) { m_exportedDataDeleted = true; }); };
	watch(collection);
	for (const auto& [path, mesh] : m_meshesToWrite)
		watch(*mesh);
	for (const auto& [path, images] : m_imagesToWrite)
		watch(*images);
}

bool ASCZipExchange::exportedDataDeleted() const
{
	if (m_exportedDataDeleted)
		logError("Failed to export: data to export was deleted while it was written");
	return m_exportedDataDeleted;
}

bool ASCZipExchange::prepareExport(const AnatomicalStructureCollection& collection)
{
	// Each run starts afresh: a second export must not write the first one's objects again.
	m_meshesToWrite.clear();
	m_imagesToWrite.clear();
	m_asMetadata.clear();
	// The import refuses a record whose placement cannot be inverted.
	if (const std::string problem = UsableGeometry::matrixProblem(collection.matrixToWorld()); !problem.empty())
	{
		logError("Failed to export: the collection cannot be placed: " + problem);
		return false;
	}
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
		if (const std::string problem = UsableGeometry::matrixProblem(structure.matrixToWorld()); !problem.empty())
		{
			logError("Failed to export: the structure \"" + identifier + "\" cannot be placed: " + problem);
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

bool ASCZipExchange::write(const AnatomicalStructureCollection& collection, const std::string& location)
{
	if (!prepareExport(collection))
		return false;
	watchExportedData(collection);
	warnAboutContentLeftOut(collection);
	Filesystem::TemporaryDirectory folder;
	if (!folder.isValid())
		return false;
	const Path root = folder.path();
	Progress::Task task(m_progress, 5, "");
	task.setDescription("Exporting ASC...");

	// What the objects were is written from here on: one deleted meanwhile ends the export.
	const std::function<bool()> deleted = [this] { return m_exportedDataDeleted; };
	if (!PropertiesIO::saveToJSON(m_globalMetadata.second, (root / Path(m_globalMetadata.first)).string(), PropertiesIO::FormatJSON, "") ||
		task.wasCanceled())
		return false;
	task.incrementStep(1);
	const bool meshesWritten = !m_includeMeshes || writeStoreFiles(root, m_meshesToWrite, "stl", m_progress, deleted);
	if (exportedDataDeleted() || !meshesWritten)
		return false;
	task.incrementStep(1);
	const bool imagesWritten = !m_includeImages || writeStoreFiles(root, m_imagesToWrite, "nii", m_progress, deleted);
	if (exportedDataDeleted() || !imagesWritten)
		return false;
	task.incrementStep(1);
	for (const auto& [path, record] : m_asMetadata)
	{
		const Path file = root / Path(path);
		if (!Filesystem::createDirectories(file.parent()) || !PropertiesIO::saveToJSON(record, file.string(), PropertiesIO::FormatJSON, "") ||
			task.wasCanceled())
			return false;
	}
	task.incrementStep(1);

	zip::ZipArchive archive(Path(location), zip::ExistingArchivePolicy::Overwrite);
	bool written = archive.isOpen();
	for (const Path& entry : Filesystem::Directory(root).scan(Filesystem::Directory::Filter(), Filesystem::Directory::Sort::ByName))
		written = written && archive.add(entry, zip::CompressionAlgorithm::Deflate, zip::CompressionLevel::Fastest);
	// The last chance to stop before the location is replaced.
	if (exportedDataDeleted() || task.wasCanceled())
		return false;
	// An archive with a missing entry is not an export: nothing replaces the location then.
	if (!written || !archive.close())
	{
		logError("Failed to export: the archive " + location + " could not be written");
		return false;
	}
	task.incrementStep(1);
	return true;
}

std::unique_ptr<AnatomicalStructureCollection> ASCZipExchange::read(const std::string& location)
{
	Progress::Task task(m_progress, 5, "");
	task.setDescription("Importing ASC...");
	// Entries are read where they lie, as they inflate: nothing is written to the disk, so an
	// import that is stopped, however, leaves nothing behind.
	zip::ZipArchive archive(Path(location), zip::ExistingArchivePolicy::Open);
	ZipLayout layout;
	// Records are refused beyond the size any JSON record may have, every entry read is held to
	// the archive's total, all on their declared sizes before anything is read.
	const auto maxBytes = [](const std::string& name) {
		return Path(name).filename() == ASCExchangeMetadata::fileName ? PropertiesIO::maxFileBytes : std::numeric_limits<std::uint64_t>::max();
	};
	bool sound = archive.isOpen() && archive.passesChecks();
	if (sound)
	{
		layout = ZipLayout::of(archive.entryNames(), m_includeMeshes, m_includeImages);
		sound = archive.fitLimits(layout.entriesRead(), maxBytes);
	}
	if (!sound)
	{
		logError("Failed to import: the archive " + location + " was refused");
		return nullptr;
	}
	if (task.wasCanceled())
		return nullptr;
	task.incrementStep(1);
	std::vector<std::string> asOrder;
	std::unique_ptr<AnatomicalStructureCollection> collection = readGlobalMetadata(archive, location, layout, asOrder);
	if (!collection || task.wasCanceled())
		return nullptr;
	task.incrementStep(1);
	std::vector<ZipLayout::Structure> folders = scanAsSubFolders(layout, asOrder);
	if (!readASMetadata(archive, location, layout, folders, *collection) || task.wasCanceled())
		return nullptr;
	task.incrementStep(1);
	if (m_includeMeshes &&
		!readStoreFiles(StoreFiles<Mesh>{"mesh", "Meshes", StlFile::read, meshStore, meshEntries}, archive, location, layout, folders, *collection, m_progress))
		return nullptr;
	if (task.wasCanceled())
		return nullptr;
	task.incrementStep(1);
	if (m_includeImages &&
		!readStoreFiles(StoreFiles<SharedImageSet>{"image", "Images", NiftiFile::read, imageStore, imageEntries}, archive, location, layout, folders,
			*collection, m_progress))
		return nullptr;
	if (task.wasCanceled())
		return nullptr;
	task.incrementStep(1);
	return collection;
}

std::unique_ptr<AnatomicalStructureCollection> ASCZipExchange::readGlobalMetadata(zip::ZipArchive& archive, const std::string& location,
	const ZipLayout& layout, std::vector<std::string>& asOrder)
{
	const std::string file = entryPath(location, ASCExchangeMetadata::fileName);
	const auto fail = [&](const std::string& problem) {
		if (!problem.empty())
			logError("Failed to import: " + problem);
		logError("Issue reading global metadata: " + file);
		return nullptr;
	};
	if (!layout.hasRoot)
		return fail("the archive has no " + std::string(ASCExchangeMetadata::fileName));
	// The reader logs why it could not read the record.
	const std::unique_ptr<Properties> record = readRecord(archive, location, ASCExchangeMetadata::fileName);
	if (!record)
		return fail("");
	if (!ASCExchangeMetadata::isSupportedVersion(*record))
		return fail("the record has " + unsupportedVersion(*record));
	std::string problem;
	std::unique_ptr<AnatomicalStructureCollection> collection = ASCExchangeMetadata::collectionFromRecord(*record, asOrder, problem);
	if (!collection)
		return fail(problem);
	return collection;
}

std::vector<ZipLayout::Structure> ASCZipExchange::scanAsSubFolders(const ZipLayout& layout, const std::vector<std::string>& asOrder) const
{
	std::vector<ZipLayout::Structure> folders;
	std::unordered_set<std::string> named;
	std::size_t repeated = 0;
	for (const std::string& name : asOrder)
	{
		// Reading one folder twice would make two structures of one.
		if (!named.insert(name).second)
		{
			++repeated;
			continue;
		}
		if (layout.folders.count(name))
			folders.push_back({name, Properties()});
	}
	if (repeated > 0)
		Log::log(Log::Warning, category, fmt::format("Skipping {} repeated structure folder name{} in asOrder", repeated, repeated == 1 ? "" : "s"));
	for (const auto& [name, folder] : layout.folders)
		if (!named.count(name))
			folders.push_back({name, Properties()});
	return folders;
}

bool ASCZipExchange::readASMetadata(zip::ZipArchive& archive, const std::string& location, const ZipLayout& layout,
	std::vector<ZipLayout::Structure>& folders, AnatomicalStructureCollection& collection)
{
	for (ZipLayout::Structure& folder : folders)
	{
		if (!layout.folders.at(folder.name).hasRecord)
		{
			logError("No metadata in: " + entryPath(location, folder.name));
			return false;
		}
		const std::string entry = folder.name + "/" + ASCExchangeMetadata::fileName;
		std::unique_ptr<Properties> record = readRecord(archive, location, entry);
		std::unique_ptr<AnatomicalStructure> structure = record ? ASCExchangeMetadata::structureFromRecord(*record) : nullptr;
		if (!structure)
		{
			logError("Issue reading metadata: " + entryPath(location, entry));
			return false;
		}
		collection.addAnatomicalStructure(std::move(structure));
		folder.record = std::move(*record);
	}
	return true;
}
}
