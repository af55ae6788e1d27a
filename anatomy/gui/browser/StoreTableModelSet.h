#pragma once

#include "anatomy/gui/browser/KeyValueStoreTableModel.h"

#include <memory>

namespace Kestrion
{
class AnatomicalStructure;
class Graph;
class Mesh;
class PointCloud;
class SharedImageSet;
class Spline;
}

namespace Kestrion::AnatomyPlugin
{
/// The seven store tables of one group of the browser, one per store kind in tab order; every
/// slot starts empty. Deformations have no table.
struct StoreTableModelSet
{
	~StoreTableModelSet() { clear(); }

	/// Deletes the models in tab order.
	void clear()
	{
		meshes.reset();
		pointclouds.reset();
		keypoints.reset();
		splines.reset();
		images.reset();
		planes.reset();
		graphs.reset();
	}

	/// Calls `f` with each model slot (a `std::unique_ptr` to the model) in tab order.
	template <typename F>
	void forEach(F&& f)
	{
		f(meshes);
		f(pointclouds);
		f(keypoints);
		f(splines);
		f(images);
		f(planes);
		f(graphs);
	}

	/// Binds each existing model to the structure's store of its kind (null: none) and resets it.
	void bindTo(AnatomicalStructure* structure);

	std::unique_ptr<internal::KeyValueStoreTableModel<std::unique_ptr<Mesh>>> meshes;
	std::unique_ptr<internal::KeyValueStoreTableModel<std::unique_ptr<PointCloud>>> pointclouds;
	std::unique_ptr<internal::KeyValueStoreTableModel<Eigen::Vector3d>> keypoints;
	std::unique_ptr<internal::KeyValueStoreTableModel<std::unique_ptr<Spline>>> splines;
	std::unique_ptr<internal::KeyValueStoreTableModel<std::unique_ptr<SharedImageSet>>> images;
	std::unique_ptr<internal::KeyValueStoreTableModel<Eigen::Vector4d>> planes;
	std::unique_ptr<internal::KeyValueStoreTableModel<std::unique_ptr<Graph>>> graphs;
};
}
