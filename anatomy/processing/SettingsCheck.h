#pragma once

namespace Kestrion
{
class Configurable;
}

namespace Kestrion::AnatomicalStructureProcessing
{
/// Code may set values that no setting accepts; a run must refuse them before any work. Logs
/// the error "Settings outside their range: " with each such "key = value (range)" and returns
/// true when there is one.
bool refuseSettingsOutOfRange(const Configurable& algorithm);
}
