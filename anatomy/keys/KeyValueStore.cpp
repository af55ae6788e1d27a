/*
 * Compiles the store's members once for each of its eight value kinds, matching the `extern
 * template` declarations that keep including files from instantiating them.
 */
#include "anatomy/keys/KeyValueStore.h"

namespace Kestrion
{
template class KeyValueStore<Eigen::Vector3d>;
template class KeyValueStore<Eigen::Vector4d>;
template class KeyValueStore<std::unique_ptr<Spline>>;
template class KeyValueStore<std::unique_ptr<SharedImageSet>>;
template class KeyValueStore<std::unique_ptr<Mesh>>;
template class KeyValueStore<std::unique_ptr<PointCloud>>;
template class KeyValueStore<std::unique_ptr<Graph>>;
template class KeyValueStore<AnatomicalStructureDeformation>;
}
