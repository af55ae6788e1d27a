/*
 * Builds the in-memory data the browser tests work on: small structure collections, a one-triangle
 * mesh, a placed image, and a receiver that logs what a key-value store announces. The builders
 * hand their result back in a unique_ptr, so the test owns it and decides when it dies.
 * `collectionOf` uses `triangle` for its mesh and makes sure the application object exists before
 * it builds anything.
 */
#pragma once

#include "anatomy/keys/KeyValueStore.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/image/SharedImage.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/mesh/Mesh.h"
#include "host/lib/mesh/Spline.h"
#include "tests/support/QtApplication.h"

#include <QAction>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace Kestrion::BrowserFixtures
{
/// Records a store's announcements as "removed:key", "added:key", "changed:key".
template <typename T>
struct StoreSignals : SignalReceiver
{
	explicit StoreSignals(KeyValueStore<T>& store)
	{
		using Ref = typename KeyValueStore<T>::Ref;
		// The handlers write to `events` through the captured `this`, so the recorder has to stay
		// at its address while it is connected.
		store.signalEntryRemoved.connect(this, [this](const std::string& key, Ref) { events.push_back("removed:" + key); });
		store.signalEntryAdded.connect(this, [this](const std::string& key, auto&) { events.push_back("added:" + key); });
		store.signalEntryChanged.connect(this, [this](const std::string& key, Ref, auto&) { events.push_back("changed:" + key); });
	}
	std::vector<std::string> events;
};

inline std::unique_ptr<Mesh> triangle()
{
	auto mesh = std::make_unique<Mesh>();
	mesh->addFace(mesh->addVertex(Eigen::Vector3d(0, 0, 0)), mesh->addVertex(Eigen::Vector3d(1, 0, 0)),
		mesh->addVertex(Eigen::Vector3d(0, 1, 0)));
	return mesh;
}

/// A 4×2×2 image of 1 mm voxels whose centre lies at `center`.
inline std::unique_ptr<SharedImageSet> imageAt(const Eigen::Vector3d& center)
{
	auto images = std::make_unique<SharedImageSet>();
	images->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 4, 2, 2)));
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	// The top three entries of the last column are the translation; the axes stay aligned with the
	// world.
	toWorld.block<3, 1>(0, 3) = center;
	images->setMatrixToWorld(toWorld);
	return images;
}

/// Structures named "S0", "S1", … each with `i` keypoints, and one mesh in "S1".
inline std::unique_ptr<GenericASC> collectionOf(int count)
{
	TestSupport::ensureApplication();
	auto asc = std::make_unique<GenericASC>();
	for (int i = 0; i < count; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("S" + std::to_string(i));
		// "S0" gets no keypoints; "S2" gets P0 at (0, 0, 0) and P1 at (1, 0, 0), positions by
		// which tests tell entries apart.
		for (int k = 0; k < i; ++k)
			structure->keypoints()["Kestrion.P" + std::to_string(k)].set(Eigen::Vector3d(k, 0, 0));
		if (i == 1)
			structure->meshes()["Kestrion.Mesh"].set(triangle());
		asc->addAnatomicalStructure(std::move(structure));
	}
	return asc;
}
}
