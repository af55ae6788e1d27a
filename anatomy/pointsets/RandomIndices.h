#pragma once

#include <set>

namespace Kestrion::Random
{
class Generator;
}

namespace Kestrion::AnatomyPluginUtils
{
/// min(n, k) distinct indices in [0, n), ascending. Draws come from `generator` (each one a uniform
/// integer in [0, n − 1]), and how many are taken is part of the contract since it decides every
/// later draw of the caller: none when k ≥ n (all indices); when n < 2k, draws are erased from
/// the full set until k remain; otherwise draws are inserted until there are k. Empty, without a
/// draw, when n ≤ 0 or k ≤ 0.
std::set<int> getRandomIndices(int n, int k, Random::Generator& generator);
}
