#pragma once

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <string>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class ASCDisplayOptions;
class DataList;
class DependentKeypoint;
class OwningDataList;
class Properties;
class ScaledIso3;
class Spline;
template <typename T>
class KeyValueStore;

/// How structures and their stores are written into, and read back from, the property tree and
/// data list of a native data file's collection block (a structure block). Exported for other
/// modules, which may keep structures or stores of their own this way.
///
/// Readers merge into what the structure holds and report failure by their result.
namespace ASCKestrionFileUtils
{
/// Called on the attribute copy about to be written for each entry of a data store, with the key.
using EntryAttributesHook = std::function<void(Properties& attributes, const std::string& key)>;

/// The structure block's own refusals log without a category, as readers of older files and
/// their log filters expect; messages added for checks of ours name the file utilities.
inline constexpr const char* structureBlockLogCategory = "";
inline constexpr const char* fileUtilsLogCategory = "AnatomyPlugin.ASCKestrionFile";

// ---- structure blocks --------------------------------------------------------------------

/// Writes the seven store sub-blocks, "serializationID", "attributes", "parameters", "Matrix"
/// and one "deformation_" + key block per deformation into `block`, and appends the structure's
/// image sets, meshes, point clouds and graphs to `list` (not owned). `collection` gives the
/// display options whose mesh colours the colour layer records.
void saveAnatomicalStructure(DataList& list, const AnatomicalStructure& structure, Properties* block,
	const AnatomicalStructureCollection& collection);
/// What of the structure its block would hold but `loadSingleAnatomicalStructure` refuses or
/// drops: a matrix that cannot be inverted, a keypoint or plane with an infinite coordinate, a
/// spline, data object or deformation that is not finite. Empty when all of it reads back; a
/// save asks first, as a file that cannot be read back is no save.
std::string unreadableContent(const AnatomicalStructure& structure);
/// Fills `structure` from `block`, taking the objects its data stores name out of `list`. False
/// for a null block, or one without "keypoints" when `requireKeypoints`; `name` is for messages.
bool loadSingleAnatomicalStructure(OwningDataList& list, AnatomicalStructure* structure, const Properties* block,
	const std::string& name, bool requireKeypoints);

/// A store of dependent keypoints: "nDepKeypoints" and "depKeypoint" + i blocks. Loading stops
/// with false (logged) at a missing block or one whose points cannot be read; earlier entries stay.
void saveDependentKeypoints(const KeyValueStore<DependentKeypoint>& store, Properties& block);
bool loadDependentKeypoints(KeyValueStore<DependentKeypoint>& store, const Properties& block);

/// The spline store: "_" + key control points, "Attributes_" + i, "Names". A point that is not
/// finite stops the loading with false (logged).
void saveSplineStore(const KeyValueStore<std::unique_ptr<Spline>>& store, Properties& block);
bool loadSplineStore(KeyValueStore<std::unique_ptr<Spline>>& store, const Properties& block, const std::string& owner = {});

// ---- store sub-blocks --------------------------------------------------------------------

/// Keypoints and planes: "Attributes_" + position blocks, "Names", "Values".
template <typename T>
void saveValueStore(const KeyValueStore<T>& store, Properties& block);
/// False (store untouched, logged) when "Names" or "Values" is missing or their lengths differ. A value
/// the store would refuse (a keypoint with a NaN coordinate) leaves its entry empty, and so does
/// an infinite coordinate, with a warning naming the entry and `owner` (the structure).
template <typename T>
bool loadValueStore(KeyValueStore<T>& store, const Properties& block, const std::string& owner = {});

/// Image sets, meshes, point clouds and graphs: the objects go to `list`; "Attributes_" + list
/// position blocks, "Names", "Indexes".
template <typename T>
bool saveDataStore(const KeyValueStore<std::unique_ptr<T>>& store, DataList& list, Properties& block,
	const EntryAttributesHook& hook = {});
/// Takes the named objects out of `list`. False, logged, when a list is missing, the lengths
/// differ, or an index names no object of the store's type; what was loaded before stays. An object whose geometry is unusable (`UsableGeometry`) stops the loading
/// too, logged with its key and `owner` (the structure), and stays in the list.
template <typename T>
bool loadDataStore(KeyValueStore<std::unique_ptr<T>>& store, OwningDataList& list, const Properties& block, const std::string& owner = {});

/// "scale", "translation", "orthogonal" and, when set, "center".
void saveScaledIso3(const ScaledIso3& transform, Properties& block);
/// Each of the four present replaces its field; absent ones leave theirs.
void loadScaledIso3(ScaledIso3& transform, const Properties& block);

// ---- compatibility with older files --------------------------------------------------------

/// Replaces one of the 49 legacy store names ("kestrion.liver") with its key text.
void translateLegacyIdentifier(std::string& name);
/// Records the colour for files of older readers: "color" and "color_is_from_deprecation_layer"
/// = true, unless the attributes have a "color" of their own.
void addColorDeprecationLayer(Properties& attributes, const Eigen::Vector4d& color);
/// Removes "color" and the mark when both are present.
void removeColorDeprecationLayer(Properties& attributes);
/// The mesh-store hook of the writer: the combined style colour of each mesh, when the
/// collection has display options.
EntryAttributesHook colorDeprecationHook(const ASCDisplayOptions* options, const AnatomicalStructure& structure);
}
}
