/*
 * Finds the controller for an algorithm by its class.
 */
#include "host/lib/algorithm/AlgorithmControllerFactory.h"

#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
AlgorithmControllerFactory::AlgorithmControllerFactory(std::string name, bool hidden)
	: FactoryBase(std::move(name), hidden)
{
}

AlgorithmControllerFactory::~AlgorithmControllerFactory() = default;

AlgorithmController* AlgorithmControllerFactory::create(Algorithm* algorithm) const
{
	if (!algorithm)
		return nullptr;
	// A derived class's row must precede its base's; a null from the matching builder is returned
	// as is.
	for (const Row& row : m_rows)
		if (row.matches(algorithm))
			return row.build(algorithm);
	return nullptr;
}
}
