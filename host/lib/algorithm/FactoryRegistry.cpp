/*
 * Keeps the factories of all plug-ins in three lists, each entry paired with its owner, and
 * answers queries by asking the factories in the order they were added. One mutex guards the
 * lists, but it is held only while they are changed or copied. Lookups therefore run on a snapshot
 * of raw pointers, which remain usable only until `removeOwnedBy` is called for their plug-in.
 */
#include "host/lib/algorithm/FactoryRegistry.h"

#include <algorithm>

namespace Kestrion
{
namespace
{
// Moves the owner's entries into `removed` from back to front and keeps the order of the rest. For
// entries A1, B, A2 and owner A, `removed` becomes A2, A1 and `entries` keeps B.
template <typename Entries>
void removeNewestFirst(Entries& entries, const PluginBase* owner, Entries& removed)
{
	for (auto it = entries.end(); it != entries.begin();)
	{
		--it;
		if (it->owner != owner)
			continue;
		removed.push_back(std::move(*it));
		// `erase` returns the position after the removed entry, so the decrement at the top of the
		// loop lands on the next older one.
		it = entries.erase(it);
	}
}
}

FactoryRegistry& FactoryRegistry::instance()
{
	// Created on the first call; the language makes that initialization thread-safe.
	static FactoryRegistry registry;
	return registry;
}

FactoryRegistry::~FactoryRegistry() = default;

void FactoryRegistry::add(const PluginBase* owner, std::unique_ptr<AlgorithmFactory> algorithms,
	std::unique_ptr<AlgorithmControllerFactory> controllers, std::unique_ptr<DataAnnotationFactory> annotations)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (algorithms)
		m_algorithmFactories.push_back({owner, std::move(algorithms)});
	if (controllers)
		m_controllerFactories.push_back({owner, std::move(controllers)});
	if (annotations)
		m_annotationFactories.push_back({owner, std::move(annotations)});
}

void FactoryRegistry::removeOwnedBy(const PluginBase* owner)
{
	// These locals take over ownership, so the factories outlive the locked block. A destructor
	// that calls back into the registry would otherwise lock the non-recursive mutex a second
	// time.
	decltype(m_algorithmFactories) algorithms;
	decltype(m_controllerFactories) controllers;
	decltype(m_annotationFactories) annotations;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		removeNewestFirst(m_annotationFactories, owner, annotations);
		removeNewestFirst(m_controllerFactories, owner, controllers);
		removeNewestFirst(m_algorithmFactories, owner, algorithms);
	}
	// Destroyed outside the lock, newest first (the reverse of the order they were handed over).
	annotations.clear();
	controllers.clear();
	algorithms.clear();
}

template <typename F>
std::vector<F*> FactoryRegistry::factoriesOf(const std::vector<Entry<F>>& entries)
{
	std::vector<F*> out;
	for (const auto& entry : entries)
		out.push_back(entry.factory.get());
	return out;
}

std::vector<AlgorithmFactory*> FactoryRegistry::algorithmFactories() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return factoriesOf(m_algorithmFactories);
}

std::vector<AlgorithmControllerFactory*> FactoryRegistry::controllerFactories() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return factoriesOf(m_controllerFactories);
}

std::vector<DataAnnotationFactory*> FactoryRegistry::annotationFactories() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return factoriesOf(m_annotationFactories);
}

const AlgorithmFactory::Descriptor* FactoryRegistry::findAlgorithm(const std::string& idOrMenuPath) const
{
	// The getter locks and unlocks by itself, so factory code runs without the mutex held.
	// Identifiers are tried across all factories before menu paths: an identifier in the last
	// factory wins over an equal menu path in the first.
	const std::vector<AlgorithmFactory*> factories = algorithmFactories();
	for (const AlgorithmFactory* factory : factories)
		if (const auto* descriptor = factory->algorithmDescriptor(idOrMenuPath))
			return descriptor;
	for (const AlgorithmFactory* factory : factories)
		for (const auto* descriptor : factory->algorithmDescriptors())
			if (descriptor->name == idOrMenuPath)
				return descriptor;
	return nullptr;
}

AlgorithmController* FactoryRegistry::createController(Algorithm* algorithm) const
{
	for (const AlgorithmControllerFactory* factory : controllerFactories())
		if (AlgorithmController* controller = factory->create(algorithm))
			return controller;
	return nullptr;
}

std::string FactoryRegistry::dataDescription(const Data& data) const
{
	// Factories added earlier take precedence, since the search stops at the first non-empty text.
	for (const DataAnnotationFactory* factory : annotationFactories())
		if (std::string text = factory->dataDescription(data); !text.empty())
			return text;
	return {};
}

std::vector<std::string> FactoryRegistry::dataContent(const Data& data) const
{
	for (const DataAnnotationFactory* factory : annotationFactories())
		if (std::vector<std::string> lines = factory->dataContent(data); !lines.empty())
			return lines;
	return {};
}
}
