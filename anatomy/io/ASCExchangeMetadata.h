#pragma once

#include "anatomy/keys/KeyValueStore.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class Data;
class Mesh;
class Properties;
class SharedImageSet;

/// The records of the zip exchange layout ("metadata.json" at the root for the collection and
/// in each structure folder), built from and read into collections and structures. Reading
/// treats a record as outside input: every field it uses is checked, and a record that cannot be
/// used gives null.
namespace ASCExchangeMetadata
{
/// The layout version written and the only one read.
inline constexpr const char* version = "1.0";
inline constexpr const char* fileName = "metadata.json";

/// True exactly when the record has the text "version" "1.0".
bool isSupportedVersion(const Properties& record);

/// A name usable as one folder or file name of the layout on the common systems: not empty,
/// unchanged by `Filesystem::makePortableFilename` (so no "/", "\", ".." or control
/// characters), and not the name of the metadata file.
bool isPortableName(const std::string& name);

/// The root record: version, name, attributes, data components, matrix, serialization id and
/// the structure folders in index order.
Properties rootRecord(const AnatomicalStructureCollection& collection, const std::vector<std::string>& asOrder);
/// A structure record without its "Meshes" and "Images" blocks (the caller adds those first).
void addStructureFields(Properties& record, const AnatomicalStructure& structure);
/// The block of one store entry: the object's name, the entry's attributes and the object's data
/// components (and, for image sets, the modality, which NIfTI files do not hold, and the block of
/// per-frame components, which the host's image sets do not carry: it stays empty).
void addEntryBlock(Properties& parent, const std::string& key, const Data& object, const Properties& attributes, bool isImage);

/// A new, empty collection of the recorded type with its attributes, data components, matrix
/// and name; null, with the reason in `problem`, when the record has no usable serialization id,
/// folder list or matrix. `asOrder` gets the recorded folder names, each a plain name of the
/// layout.
std::unique_ptr<AnatomicalStructureCollection> collectionFromRecord(const Properties& record, std::vector<std::string>& asOrder, std::string& problem);
/// A new structure of the recorded type, configured and placed; null when the record lacks the
/// serialization id or the matrix, or names a type nobody registered.
std::unique_ptr<AnatomicalStructure> structureFromRecord(const Properties& record);
/// Gives a store entry that now holds an object the recorded name, attributes and data
/// components of `block` (which may be null: nothing changes then), and an image set its
/// recorded modality (an unknown one is skipped with a warning). The attributes come last: a
/// receiver of their change may take the entry out, and nothing touches it after them.
void applyEntryBlock(const Properties* block, KeyValueStore<std::unique_ptr<Mesh>>::Entry& entry);
void applyEntryBlock(const Properties* block, KeyValueStore<std::unique_ptr<SharedImageSet>>::Entry& entry);
}
}
