#include "anatomy/gui/browser/StoreTableModelSet.h"

#include "anatomy/structures/AnatomicalStructure.h"

namespace Kestrion::AnatomyPlugin
{
namespace
{
template <typename Model, typename Store>
void bind(Model& model, Store* store)
{
	if (model)
		model->setStore(store);
}
}

void StoreTableModelSet::bindTo(AnatomicalStructure* s)
{
	bind(meshes, s ? &s->meshes() : nullptr);
	bind(pointclouds, s ? &s->pointclouds() : nullptr);
	bind(keypoints, s ? &s->keypoints() : nullptr);
	bind(splines, s ? &s->splines() : nullptr);
	bind(images, s ? &s->images() : nullptr);
	bind(planes, s ? &s->planes() : nullptr);
	bind(graphs, s ? &s->graphs() : nullptr);
}
}
