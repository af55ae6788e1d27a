/*
 * Reads a layer table and the quoted includes of a source tree, and turns each include that breaks
 * the layer order into a message. The table maps folder prefixes to layer numbers, and the
 * includes become edges between folders. A first pass over them reports unplaced folders and
 * upward includes and gathers the edges inside one layer; a second pass searches those edges for a
 * way back, so it can start only when the gathering is complete.
 */
#include "IncludeLayering.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace Kestrion::Testing
{
namespace fs = std::filesystem;

namespace
{
// The prefixes tested in readIncludes() repeat these names, so a new root has to be added in both
// places.
const char* const scannedRoots[] = {"host", "anatomy"};

struct Include
{
	std::string file;
	int line;
	std::string target;  // the included path as written
	std::string from, to;  // folders
};

/// Line number (0 = lowest layer) of each listed prefix.
std::map<std::string, int> parseTable(const std::string& table)
{
	std::map<std::string, int> layers;
	std::istringstream lines(table);
	std::string line;
	int layer = 0;
	while (std::getline(lines, line))
	{
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream words(line);
		std::string folder;
		bool any = false;
		while (words >> folder)
		{
			layers[folder] = layer;
			any = true;
		}
		// Lines without a folder do not use up a number: "a b", a blank line and "c" give a and b
		// layer 0 and c layer 1. A folder listed twice keeps its later layer.
		layer += any ? 1 : 0;
	}
	return layers;
}

/// The layer of the longest listed prefix of the folder.
std::optional<int> layerOf(const std::string& folder, const std::map<std::string, int>& layers)
{
	std::optional<int> found;
	std::size_t longest = 0;
	// The added slash keeps host/lib from matching host/library. Two different prefixes of one
	// folder never have the same length, so the map's order does not affect the result.
	for (const auto& [prefix, layer] : layers)
		if ((folder == prefix || folder.rfind(prefix + "/", 0) == 0) && prefix.size() >= longest)
		{
			longest = prefix.size();
			found = layer;
		}
	return found;
}

std::string folderOf(const std::string& path)
{
	return fs::path(path).parent_path().generic_string();
}

/// The quoted target of an include directive (blanks allowed around '#'), or nothing.
std::optional<std::string> quotedInclude(const std::string& line)
{
	std::size_t at = line.find_first_not_of(" \t");
	if (at == std::string::npos || line[at] != '#')
		return std::nullopt;
	at = line.find_first_not_of(" \t", at + 1);
	// Something like include_next passes this comparison but fails below, where a quote has to
	// follow the word.
	if (at == std::string::npos || line.compare(at, 7, "include") != 0)
		return std::nullopt;
	at = line.find_first_not_of(" \t", at + 7);
	if (at == std::string::npos || line[at] != '"')
		return std::nullopt;
	const std::size_t end = line.find('"', at + 1);
	if (end == std::string::npos || end == at + 1)
		return std::nullopt;
	return line.substr(at + 1, end - at - 1);
}

std::vector<Include> readIncludes(const fs::path& root)
{
	std::vector<Include> includes;
	for (const char* top : scannedRoots)
	{
		// A missing root is skipped, which lets a caller check a table alone.
		if (!fs::is_directory(root / top))
			continue;
		for (const auto& entry : fs::recursive_directory_iterator(root / top))
		{
			const std::string extension = entry.path().extension().string();
			if (!entry.is_regular_file() || (extension != ".h" && extension != ".hpp" && extension != ".cpp" && extension != ".inc"))
				continue;
			const std::string file = fs::relative(entry.path(), root).generic_string();
			std::ifstream in(entry.path());
			std::string text;
			for (int number = 1; std::getline(in, text); ++number)
			{
				const std::optional<std::string> quoted = quotedInclude(text);
				if (!quoted)
					continue;
				const std::string& target = *quoted;
				std::string resolved;
				// A rooted target is taken as it is written, whether or not the file exists. Other
				// targets count only if they exist beside the including file; "../image/Image.h"
				// in host/lib/data then resolves to host/lib/image/Image.h. Both paths are made
				// canonical first, so a symbolic link in the root does not distort the relative
				// path.
				if (target.rfind("host/", 0) == 0 || target.rfind("anatomy/", 0) == 0)
					resolved = target;
				else if (const fs::path local = entry.path().parent_path() / target; fs::exists(local))
					resolved = fs::relative(fs::weakly_canonical(local), fs::weakly_canonical(root)).generic_string();
				else
					continue;  // not a file of the project
				includes.push_back({file, number, target, folderOf(file), folderOf(resolved)});
			}
		}
	}
	return includes;
}

/// A path of folders from `from` to `to` along the edges, inside one layer; empty when none.
std::vector<std::string> pathBetween(const std::string& from, const std::string& to,
	const std::map<std::string, std::set<std::string>>& edges)
{
	// Breadth-first search, so the path found is a shortest one. The map also marks visited
	// folders, and the start pointing to itself ends the walk back.
	std::map<std::string, std::string> cameFrom{{from, from}};
	std::vector<std::string> queue{from};
	for (std::size_t i = 0; i < queue.size(); ++i)
	{
		// Copied, because push_back below may move the queue's elements.
		const std::string current = queue[i];
		if (current == to)
		{
			std::vector<std::string> path{to};
			while (path.back() != from)
				path.push_back(cameFrom[path.back()]);
			std::reverse(path.begin(), path.end());
			return path;
		}
		const auto out = edges.find(current);
		if (out == edges.end())
			continue;
		for (const std::string& next : out->second)
			if (cameFrom.emplace(next, current).second)
				queue.push_back(next);
	}
	return {};
}
}

std::vector<std::string> layeringViolations(const fs::path& root, const std::string& layerTable)
{
	const std::map<std::string, int> layers = parseTable(layerTable);
	const std::vector<Include> includes = readIncludes(root);
	std::vector<std::string> violations;
	// With host/lib/math in layer 1 and host/lib in layer 2, the subfolder lies below its parent
	// and is reported.
	for (const auto& [folder, layer] : layers)
		for (const auto& [parent, parentLayer] : layers)
			if (folder.rfind(parent + "/", 0) == 0 && parentLayer > layer)
				violations.push_back("layer table: " + folder + " lies below " + parent + ", which holds it");
	// Names each unplaced folder once, at the first include that meets it.
	std::set<std::string> unplaced;
	// Edges between different folders of one layer: the only ones that can close a cycle once
	// the order holds.
	std::map<std::string, std::set<std::string>> peerEdges;
	for (const Include& include : includes)
	{
		if (include.from == include.to)
			continue;
		const std::optional<int> from = layerOf(include.from, layers);
		const std::optional<int> to = layerOf(include.to, layers);
		for (const auto& [folder, layer] : {std::pair{include.from, from}, std::pair{include.to, to}})
			if (!layer && unplaced.insert(folder).second)
				violations.push_back(include.file + ":" + std::to_string(include.line) + ": folder " + folder +
									 " has no layer in the layer table");
		if (!from || !to)
			continue;
		if (*to > *from)
			violations.push_back(include.file + ":" + std::to_string(include.line) + ": " + include.from + " includes " +
								 include.target + ", but " + include.to + " lies in a higher layer");
		else if (*to == *from)
			peerEdges[include.from].insert(include.to);
	}
	for (const Include& include : includes)
	{
		const auto out = peerEdges.find(include.from);
		if (include.from == include.to || out == peerEdges.end() || !out->second.count(include.to))
			continue;
		// The include is already an edge from A to B, so it closes a cycle exactly when B leads
		// back to A. Each include along the cycle is reported, not just one of them.
		const std::vector<std::string> back = pathBetween(include.to, include.from, peerEdges);
		if (back.empty())
			continue;
		std::string cycle = include.from;
		for (const std::string& folder : back)
			cycle += " -> " + folder;
		violations.push_back(include.file + ":" + std::to_string(include.line) + ": " + include.from + " includes " +
							 include.target + ", closing the folder cycle " + cycle);
	}
	std::sort(violations.begin(), violations.end());
	return violations;
}

std::optional<int> layerInTable(const std::string& folder, const std::string& layerTable)
{
	return layerOf(folder, parseTable(layerTable));
}
}
