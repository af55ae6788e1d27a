#pragma once

namespace Kestrion
{
class PluginBase;
}

namespace Kestrion::Testing
{
/// The test plug-in's entry object; the variants' descriptors hand it out (or refuse to).
PluginBase* createTestPlugin();
}
