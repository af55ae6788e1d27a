#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/IoAlgorithm.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;

namespace Filesystem
{
class Path;
}

/// Exports one collection to, or imports one from, a file: a zip archive in the exchange layout
/// (`ASCZipExchange`) or a native data file (".kvx"), which carries everything. The extension
/// of the location, in any letter case, chooses; a folder location is refused. Progress goes to
/// the algorithm's progress, and a cancel leaves the target and the output as they were.
class ASCIoAlgorithm : public IoAlgorithm, public SignalReceiver
{
public:
	/// Export mode. The collection is watched: once it is deleted, an export fails.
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
	/// In import mode a generic collection, the class the module's files hold.
	OwningDataList outputPrototypes() const override;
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

	void writeZip();
	void readZip();

	Parameter<bool> m_includeMeshes{"includeMeshes", true};
	Parameter<bool> m_includeImages{"includeImages", true};
	/// Null in import mode and once the exported collection is gone.
	const AnatomicalStructureCollection* m_collection = nullptr;
	std::unique_ptr<AnatomicalStructureCollection> m_output;
	std::string m_suggestedFileName;
	bool m_error = false;
};
}
