#pragma once

#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;

/// Text listings of what structures hold, for people (the host's `show` command and data views).
namespace StructureListing
{
/// One line per store entry: "<Kind> <key>: <size>", followed by the entry's attributes as
/// compact JSON when it has any; structure attributes first, then the matrix to world unless it
/// is the identity. Deformations show their linear part as a matrix and count their parts.
/// Numbers carry at most six significant digits, and what a fit left of a zero beside larger
/// values shows as 0. Each line starts with `indent`.
std::vector<std::string> listStructure(const AnatomicalStructure& structure, const std::string& indent);
/// The collection's own content, then each structure under a "Structure <i> <identifier>" line.
std::vector<std::string> listCollection(const AnatomicalStructureCollection& collection);
}
}
