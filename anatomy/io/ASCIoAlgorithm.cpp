/*
 * Moves one anatomical structure collection between memory and a file, in the direction fixed by
 * the constructor used. compute() hands over to write() or read(), which check the location first
 * and then pick the zip or the kvx helper by the extension. The helpers share m_error as their
 * verdict: compute() presets it to true, so an early return counts as a failure, and a helper
 * clears it by storing its own result. An imported collection waits in m_output until takeOutput()
 * gives it away.
 */
#include "anatomy/io/ASCIoAlgorithm.h"

#include "anatomy/io/ASCExchangeMetadata.h"
#include "anatomy/io/ASCZipExchange.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/GenericASC.h"
#include "host/core/FilesystemPath.h"
#include "host/core/Log.h"
#include "host/core/LoggedErrors.h"
#include "host/core/PortableFilename.h"
#include "host/core/Progress.h"
#include "host/core/String.h"
#include "host/lib/algorithm/KestrionFileIoAlgorithm.h"

#include <fmt/format.h>

namespace Kestrion
{
namespace
{
const char* const category = "AnatomyPlugin.ASCIoAlgorithm";
using Filesystem::Path;

void logError(const std::string& text)
{
	Log::log(Log::Error, category, text);
}
}

ASCIoAlgorithm::ASCIoAlgorithm(const AnatomicalStructureCollection& collection)
	: IoAlgorithm(IoMode::Write, FileLocations)
	, m_collection(&collection)
{
	registerParameter(&m_includeMeshes);
	registerParameter(&m_includeImages);
	initParameters();
	// The host may keep the algorithm while the collection is deleted.
	collection.Data::signalDeleted.connect(this, [this](const Data*) { m_collection = nullptr; });
	// Taken while the collection surely exists, so the suggestion outlives it; a later rename of
	// the collection does not change it.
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

// Both constructors call this, so the descriptions are worded for either direction.
void ASCIoAlgorithm::initParameters()
{
	m_includeMeshes.setLabel("Meshes");
	m_includeImages.setLabel("Images");
	m_includeMeshes.setAttribute("useroption", "rw");
	m_includeImages.setAttribute("useroption", "rw");
	m_includeMeshes.setDescription("Write, or read, the structures' mesh files");
	m_includeImages.setDescription("Write, or read, the structures' image files");
}

bool ASCIoAlgorithm::createCompatible(const DataList& data, Algorithm** out)
{
	const std::vector<AnatomicalStructureCollection*> collections = data.getAll<AnatomicalStructureCollection>();
	// Comparing the two sizes turns away mixed selections: one collection plus one mesh gives 1
	// against 2. An empty list gives 0 against 0 and passes, which means import.
	if (collections.size() != data.size() || collections.size() > 1)
		return false;
	// A null `out` asks only whether the data fits. Otherwise the caller receives a bare pointer
	// from `new` and has to take ownership of it; on a false return `out` is not touched.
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
	// The extension is tested first, so ASCZipExchange is asked only about files named as zip
	// archives.
	return String::toLowerCopy(path.extension()) == "zip" && ASCZipExchange::canLoad(path);
}

void ASCIoAlgorithm::compute()
{
	// Failure is assumed up front: the checks in write() and read() return without touching
	// m_error, and an exception that leaves this method finds the status already at Failed.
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
	// Releasing empties m_output, so a second call returns an empty list.
	if (ioMode() == IoMode::Read && m_output)
		list.add(std::unique_ptr<Data>(m_output.release()));
	return list;
}

OwningDataList ASCIoAlgorithm::outputPrototypes() const
{
	OwningDataList prototypes;
	if (ioMode() == IoMode::Read)
		prototypes.add(std::make_unique<GenericASC>(false));
	return prototypes;
}

void ASCIoAlgorithm::write()
{
	const Path path(location());
	// Must come before the helpers, since writeZip() dereferences the pointer without a test of
	// its own.
	if (!m_collection)
		return logError("Failed to write ASC file: the collection to export was deleted");
	if (location().empty())
		return logError("Failed to write ASC file: no location given");
	// A target that does not exist yet is fine; only an existing path that is no regular file is
	// refused.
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
	// Readers that skip what they cannot read go on and report success: that is no import of the
	// file, and the collection is not handed out.
	LoggedErrors errors;
	// The earlier output is set aside because readZip() overwrites m_output even when it fails,
	// with null. On success `before` goes out of scope and the earlier output is destroyed with
	// it.
	std::unique_ptr<AnatomicalStructureCollection> before = std::move(m_output);
	if (extension == "zip")
		readZip();
	else
		readKvx();
	// Being in the initializer, stop() runs even when the reader has already failed, and it runs
	// before the message below is logged. Example: a reader that reports success but logged an
	// error about one mesh has m_error false and `skipped` filled, so the import is turned into a
	// failure.
	if (const std::string skipped = errors.stop(); !m_error && !skipped.empty())
	{
		m_error = true;
		logError("Failed to import: " + location() + " could not be read whole: " + skipped);
	}
	// A failed or cancelled import leaves an earlier output in place.
	if (m_error)
		m_output = std::move(before);
}

void ASCIoAlgorithm::writeKvx()
{
	Progress::Task task(progress(), 1, "");
	task.setDescription("Exporting ASC...");
	// The list is built from a non-const Data pointer, hence the cast; the collection itself is
	// held as const and is meant to stay unchanged by an export.
	KestrionFileIoAlgorithm writer(DataList{const_cast<Data*>(static_cast<const Data*>(m_collection))});
	writer.setLocation(location());
	writer.setProgress(progress());
	writer.compute();
	m_error = writer.status() != Success;
	task.incrementStep(1);
}

// The mesh and image parameters play no part in this format, neither here nor in writeKvx().
// m_output is assigned last, after all checks have passed.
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
	// A file with two objects is refused even if one of them is a collection. From here on m_error
	// is false, so each refusal has to set it again.
	if (output.size() != 1)
	{
		m_error = true;
		return logError(fmt::format("Failed to import: {} holds {} data objects, not one collection", location(), output.size()));
	}
	// Ownership moves out of the list, so the collection survives when `output` is destroyed at
	// the end of the method.
	std::unique_ptr<AnatomicalStructureCollection> collection = output.extractFirst<AnatomicalStructureCollection>();
	if (!collection)
	{
		m_error = true;
		return logError("Failed to import: " + location() + " holds no collection");
	}
	task.incrementStep(1);
	m_output = std::move(collection);
}

void ASCIoAlgorithm::writeZip()
{
	// Relies on write() having checked m_collection; the two flags choose whether mesh and image
	// files go into the archive.
	ASCZipExchange exchange(m_includeMeshes.value(), m_includeImages.value(), progress());
	m_error = !exchange.write(*m_collection, location());
}

void ASCIoAlgorithm::readZip()
{
	ASCZipExchange exchange(m_includeMeshes.value(), m_includeImages.value(), progress());
	std::unique_ptr<AnatomicalStructureCollection> collection = exchange.read(location());
	// A null result is the only sign of failure looked at here. It is stored in m_output all the
	// same, and read() then puts the earlier output back.
	m_error = !collection;
	m_output = std::move(collection);
}
}
