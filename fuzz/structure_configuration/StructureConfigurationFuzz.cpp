// Stored structure properties (JSON): creating a structure from them, configuring it and a
// dependent keypoint never crashes, and the keypoint evaluates or says why not.
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/CreateAnatomicalStructureFromProperties.h"
#include "anatomy/structures/DependentKeypoint.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/core/Log.h"
#include "host/core/PropertiesIO.h"
#include "host/lib/mesh/Mesh.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// The input is parsed once, and the same tree feeds two independent readers. A structure may be
// created from it, configured and written back out, then a keypoint is configured from it and
// evaluated on a small collection built here. Input that does not parse ends the run before either
// reader starts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace Kestrion;
	Log::g_globalLevel = Log::Error + 1;
	const auto stored = PropertiesIO::loadFromString(std::string(reinterpret_cast<const char*>(data), size));
	if (!stored)
		return 0;
	std::unique_ptr<AnatomicalStructure> structure = createAnatomicalStructureFromProperties(*stored);
	if (structure)
	{
		structure->configure(stored.get());
		Properties written;
		structure->configuration(&written);
	}

	DependentKeypoint keypoint;
	keypoint.configure(stored.get());
	// A wrong data type would not crash by itself, so an entry outside these three kinds aborts
	// the run.
	for (const auto& [id, entries] : keypoint.map())
		for (const auto& [typeAndKey, points] : entries)
			if (typeAndKey.first != DependentKeypoint::DataType::Mesh && typeAndKey.first != DependentKeypoint::DataType::PointCloud &&
				typeAndKey.first != DependentKeypoint::DataType::Keypoint)
				std::abort();
	// Member A, with a two-vertex mesh m and a keypoint k, gives the evaluation real data to work
	// on.
	GenericASC collection;
	auto member = std::make_unique<GenericAnatomicalStructure>("A");
	auto mesh = std::make_unique<Mesh>("m");
	mesh->addVertex({0, 0, 0});
	mesh->addVertex({1, 0, 0});
	member->meshes().set("m", std::move(mesh));
	member->keypoints()["k"].set(Eigen::Vector3d(1, 2, 3));
	collection.addAnatomicalStructure(std::move(member));
	keypoint.evaluate(collection);
	return 0;
}
