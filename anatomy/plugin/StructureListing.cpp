/*
 * Turns a structure or a whole collection into lines of text. `listCollection` writes a heading
 * for the collection and one for each of its structures and puts the lines of `listStructure`
 * under it, indented by two spaces. `listStructure` goes from attributes and matrix through the
 * stores to a summary of the shape modes. For each store entry `listStore` joins kind, key, size
 * and attributes, with the `sizeText` overload chosen by the store's value type.
 */
#include "anatomy/plugin/StructureListing.h"

#include "anatomy/shapemodels/LinearShapeModel.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/ContentType.h"
#include "anatomy/structures/StoreVisitor.h"
#include "host/core/Properties.h"
#include "host/core/PropertiesIO.h"
#include "host/core/String.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Kestrion::StructureListing
{
namespace
{
using AnatomyPlugin::ContentType;

std::string kindName(ContentType kind)
{
	std::ostringstream text;
	AnatomyPlugin::operator<<(text, kind);
	return text.str();
}

// The text starts with a space, so callers append it without a separator, and is empty when there
// is nothing to show. Attributes that give no JSON still leave a mark.
std::string attributesText(const Properties& attributes)
{
	if (attributes.numParams() == 0 && attributes.numSubProperties() == 0)
		return {};
	const std::optional<std::string> json = PropertiesIO::saveToString(attributes, PropertiesIO::FormatJSON, "compact");
	return " " + json.value_or("(attributes)");
}

/// Numbers with the digits they need; what a fit left of a zero beside larger values is 0.
std::string vectorText(const double* values, int count)
{
	// The largest finite size is the scale for all the numbers: for (3, -40, 0) it is 40. An
	// infinite value is passed over, since every finite one would look like nothing beside it.
	double magnitude = 0.0;
	for (int i = 0; i < count; ++i)
		if (std::isfinite(values[i]))
			magnitude = std::max(magnitude, std::abs(values[i]));
	std::string text = "(";
	for (int i = 0; i < count; ++i)
		text += (i ? ", " : "") + String::number(values[i], magnitude);
	return text + ")";
}

/// The upper three rows of a 4×4 matrix, row by row.
std::string matrixText(const Eigen::Matrix4d& m)
{
	// Eigen stores matrices column by column by default, so this row-major copy is what makes four
	// neighbouring doubles one row: row 2 starts at element 8. Each row is scaled by its own
	// largest value.
	const Eigen::Matrix<double, 3, 4, Eigen::RowMajor> rows = m.topRows<3>();
	std::string text = "(";
	for (int r = 0; r < 3; ++r)
		text += (r ? ", " : "") + vectorText(rows.data() + 4 * r, 4);
	return text + ")";
}

// `listStore` needs an overload here for the value type of each store it is given, so a new kind
// of store needs one too.
std::string sizeText(const Eigen::Vector3d& point)
{
	return vectorText(point.data(), 3);
}
std::string sizeText(const Eigen::Vector4d& plane)
{
	return vectorText(plane.data(), 4);
}
std::string sizeText(const std::unique_ptr<Spline>& spline)
{
	return spline ? fmt::format("{} control points", spline->getPoints().size()) : "no spline";
}
std::string sizeText(const std::unique_ptr<SharedImageSet>& images)
{
	if (!images || images->empty())
		return "no images";
	// The first image stands for the whole set: sizes that differ in later frames are not shown.
	const ImageDescriptor& d = images->get(0)->descriptor();
	return fmt::format("{} frame(s) of {} x {} x {} voxels, {} channel(s), pixel type {}", images->size(), d.width(), d.height(),
		d.slices(), d.channels(), pixelTypeCode(d.pixelType()));
}
std::string sizeText(const std::unique_ptr<Mesh>& mesh)
{
	return mesh ? fmt::format("{} vertices, {} faces", mesh->numberOfVertices(), mesh->numberOfFaces()) : "no mesh";
}
std::string sizeText(const std::unique_ptr<PointCloud>& cloud)
{
	return cloud ? fmt::format("{} points", cloud->size()) : "no point cloud";
}
std::string sizeText(const std::unique_ptr<Graph>& graph)
{
	return graph ? fmt::format("{} nodes, {} edges", graph->numNodes(), graph->numEdges()) : "no graph";
}
std::string sizeText(const AnatomicalStructureDeformation& deformation)
{
	std::string text = "linear part " + matrixText(deformation.linearPart().toMatrix());
	const std::pair<const char*, std::size_t> parts[] = {{"mesh", deformation.meshDeformations().size()},
		{"point cloud", deformation.pointCloudDeformations().size()}, {"graph", deformation.graphDeformations().size()},
		{"spline", deformation.splineDeformations().size()}};
	// Kinds with no part are left out: two mesh parts and nothing else add just `, 2 mesh
	// part(s)`.
	for (const auto& [kind, count] : parts)
		if (count > 0)
			text += fmt::format(", {} {} part(s)", count, kind);
	if (!deformation.keypointDeformations().empty())
		text += fmt::format(", {} keypoint displacement(s)", deformation.keypointDeformations().size());
	return text;
}

/// A mode's singular value: the stored one, else the norm of its displacements, which is the same
/// number for a mode of one mesh.
double singularValue(const KeyValueStore<AnatomicalStructureDeformation>::Entry& entry)
{
	double value = 0.0;
	if (entry.attributes().param(LinearShapeModel::singularValueKey, value))
		return value;
	// The squares of all mesh parts go into one sum before the root: displacements (3, 0, 0) and
	// (0, 4, 0) give the root of 9 + 16, which is 5. Parts without a nonlinear part add nothing.
	double squares = 0.0;
	for (const auto& [key, part] : entry.value().meshDeformations())
		if (part.nonlinearPart())
			for (const Eigen::Vector3d& d : *part.nonlinearPart())
				squares += d.squaredNorm();
	return std::sqrt(squares);
}

/// "Shape model: n modes, singular values …" for a structure with modes pca_0, pca_1, ….
void listModes(const AnatomicalStructure& structure, const std::string& indent, std::vector<std::string>& lines)
{
	const int count = LinearShapeModel::modeCount(structure);
	if (count == 0)
		return;
	std::string values;
	for (int j = 0; j < count; ++j)
		values += fmt::format(j ? ", {:.6g}" : "{:.6g}", singularValue(structure.deformations().at(LinearShapeModel::modeKey(j))));
	lines.push_back(fmt::format("{}Shape model: {} mode(s), singular values {}", indent, count, values));
}

template <typename T>
void listStore(const KeyValueStore<T>& store, ContentType kind, const std::string& indent, std::vector<std::string>& lines)
{
	for (const auto& [key, entry] : store.entries)
		lines.push_back(fmt::format("{}{} {}: {}{}", indent, kindName(kind), key, sizeText(entry.value()), attributesText(entry.attributes())));
}
}

std::vector<std::string> listStructure(const AnatomicalStructure& structure, const std::string& indent)
{
	std::vector<std::string> lines;
	if (const std::string attributes = attributesText(structure.attributes()); !attributes.empty())
		lines.push_back(indent + "Attributes:" + attributes);
	// The tolerance of zero hides only an exact identity; a matrix off by rounding is listed.
	if (!structure.matrixToWorld().isIdentity(0.0))
		lines.push_back(indent + "Matrix to world: " + matrixText(structure.matrixToWorld()));
	AnatomyPlugin::forEachStore(structure, [&](const auto& store, ContentType kind) { listStore(store, kind, indent, lines); });
	listModes(structure, indent, lines);
	return lines;
}

std::vector<std::string> listCollection(const AnatomicalStructureCollection& collection)
{
	std::vector<std::string> lines = {fmt::format("Collection {} ({})", collection.identifier(), collection.serializationID())};
	// A collection is a structure itself, so its own content is listed before its members. The
	// loop variable is not const so that the text can be moved out of the temporary list.
	for (std::string& line : listStructure(collection, "  "))
		lines.push_back(std::move(line));
	for (int i = 0; i < collection.numAnatomicalStructures(); ++i)
	{
		const AnatomicalStructure& structure = collection.anatomicalStructure(i);
		lines.push_back(fmt::format("Structure {} {} ({})", i, structure.identifier(), structure.serializationID()));
		for (std::string& line : listStructure(structure, "  "))
			lines.push_back(std::move(line));
	}
	return lines;
}
}
