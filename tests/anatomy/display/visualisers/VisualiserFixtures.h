#pragma once

#include "anatomy/display/ASCDisplayOptions.h"
#include "anatomy/display/visualisers/ASCVisualiser.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/GlSliceView.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Kestrion::Testing
{
/// A closed cube of `size` millimetres centred on `centre`, outward faces.
inline std::unique_ptr<Mesh> cubeMesh(double size, const Eigen::Vector3d& centre = Eigen::Vector3d::Zero())
{
	auto mesh = std::make_unique<Mesh>("cube");
	const double h = size / 2;
	std::vector<Eigen::Vector3d> v;
	for (int i = 0; i < 8; ++i)
		v.push_back(centre + Eigen::Vector3d(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
	std::vector<Mesh::Face> f = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
		{0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
	mesh->setGeometry(v, f);
	return mesh;
}

/// The ways a collection comes to carry other display options than those its panels and views
/// started with.
inline const std::vector<std::pair<const char*, std::function<void(GenericASC&)>>>& optionReplacements()
{
	static const std::vector<std::pair<const char*, std::function<void(GenericASC&)>>> replacements = {
		{"removed", [](GenericASC& c) { c.components().remove<ASCDisplayOptions>(); }},
		{"removed and made again", [](GenericASC& c) {
			 c.components().remove<ASCDisplayOptions>();
			 c.components().add(std::make_unique<ASCDisplayOptions>());
		 }},
		{"the components assigned", [](GenericASC& c) { c.components().assign(GenericASC().components()); }},
		{"the collection copy-assigned", [](GenericASC& c) {
			 const GenericASC other;
			 static_cast<Data&>(c) = static_cast<const Data&>(other);
		 }},
	};
	return replacements;
}

/// Appends a rule to the collection's sheet "Test", last of all sheets, so it wins.
inline void addRule(AnatomicalStructureCollection& collection, const std::string& selector, const std::function<void(Properties&)>& set)
{
	ASCDisplayOptions* options = collection.components().getOrCreate<ASCDisplayOptions>();
	options->getOrAppendStyleSheet("Test")->appendOrModify(AnatomyPlugin::Selector::parse(selector), set);
}

/// A collection with one structure, shown in the given views. Declare the views before it: the
/// visualiser takes its objects out of its views when it dies, as the host's views outlive it.
struct ShownCollection
{
	GenericASC collection;
	GenericAnatomicalStructure* structure = nullptr;
	std::unique_ptr<ASCVisualiser> visualiser;

	explicit ShownCollection(const std::string& identifier = "Kestrion.Spine.L1")
	{
		auto owned = std::make_unique<GenericAnatomicalStructure>(identifier);
		structure = owned.get();
		collection.addAnatomicalStructure(std::move(owned));
		visualiser = std::make_unique<ASCVisualiser>(collection);
		visualiser->onAdd(structure);
	}
	void show(GlView& view)
	{
		visualiser->views().insert(&view);
		visualiser->addToViews(visualiser->views());
		visualiser->updateAll();
	}
	AnatomicalStructureVisualiser& structureVisualiser()
	{
		return static_cast<AnatomicalStructureVisualiser&>(*visualiser->anatomicalStructureVisualisers().at(structure));
	}
};
}
