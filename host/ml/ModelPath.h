#pragma once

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
}
