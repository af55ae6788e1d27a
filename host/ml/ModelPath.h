#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Kestrion::ML
{
/// The folder below which model files may be read. At first it is the environment variable
/// KESTRION_MODEL_ROOT (unset: none, so no model file is read).
std::string modelRoot();
/// Sets the model root; the empty text leaves none.
void setModelRoot(std::string root);

/// The canonical path of a model file named by another module, when it may be read: a path
/// relative to the model root, or an absolute one, without ".." parts, naming an existing
/// regular file whose canonical path (links resolved) lies below the canonical model root.
/// Nothing, with the reason logged (category "ML.MachineLearningModel"), otherwise.
std::optional<std::string> resolveModelPath(const std::string& path);

struct ModelFileText
{
	/// Canonical.
	std::string path;
	std::string text;
};

/// The first `limit` bytes of the model file `resolveModelPath` admits, read from the one file
/// opened after that check, which must still be a regular file below the model root (a path
/// swapped for a pipe or a link meanwhile is refused, never waited on or followed). Nothing, with
/// the reason logged as by `resolveModelPath`, otherwise.
std::optional<ModelFileText> readModelFile(const std::string& path, std::size_t limit);
}
