#include "anatomy/pointsets/RandomIndices.h"

#include "host/core/RandomGenerator.h"

namespace Kestrion::AnatomyPluginUtils
{
std::set<int> getRandomIndices(int n, int k, Random::Generator& generator)
{
	std::set<int> indices;
	if (n <= 0 || k <= 0)
		return indices;
	const auto draw = [&] { return static_cast<int>(generator.getUniformInteger<unsigned int>(0u, static_cast<unsigned int>(n - 1))); };

	// Whichever rule needs fewer draws: erase from the full set when more than half is wanted.
	if (k >= n || n < 2 * static_cast<long long>(k))
	{
		for (int i = 0; i < n; ++i)
			indices.insert(indices.end(), i);
		while (static_cast<long long>(indices.size()) > k)
			indices.erase(draw());
		return indices;
	}
	while (static_cast<long long>(indices.size()) < k)
		indices.insert(draw());
	return indices;
}
}
