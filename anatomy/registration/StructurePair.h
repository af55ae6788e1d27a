#pragma once

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureDeformation;

/// What every per-structure registration is handed: the structure to register onto, the one to
/// register, whether scaling is forbidden, and a first guess (may be null). Built once by the
/// caller, so that the test of a registration and its run see the same four.
struct StructurePair
{
	const AnatomicalStructure& fixed;
	AnatomicalStructure& moving;
	bool rigid = false;
	const AnatomicalStructureDeformation* initial = nullptr;
};
}
