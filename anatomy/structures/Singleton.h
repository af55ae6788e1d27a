#pragma once

namespace Kestrion::AnatomyPlugin
{
/// One process-wide instance of T, built by T's default constructor on first use and destroyed
/// when the module unloads. Instances that must be unique across libraries are specialised in
/// exactly one source file of the module (see AnatomicalStructureRegistry.h).
template <typename T>
class Singleton
{
public:
	static T& instance()
	{
		static T object;
		return object;
	}
};
}
