#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructureCollection;
class SignalReceiver;

/// Has `receiver` clear each collection of the list that the host deletes while an algorithm holds
/// it, and keeps the name of the first one deleted in `deleted`. The list must keep its size while
/// watched: the watch holds its slots.
void watchCollections(const SignalReceiver& receiver, std::vector<AnatomicalStructureCollection*>& collections,
					  std::optional<std::string>& deleted);
}
