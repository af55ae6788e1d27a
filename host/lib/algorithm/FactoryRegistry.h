#pragma once

#include "host/lib/algorithm/AlgorithmControllerFactory.h"
#include "host/lib/algorithm/AlgorithmFactory.h"
#include "host/lib/algorithm/DataAnnotationFactory.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kestrion
{
class PluginBase;

/// The host's registry of the algorithm, controller and annotation factories that plug-ins hand
/// over. It owns them and remembers the plug-in each came from, so that they can leave together
/// with it. Factories are added and removed on the thread that loads plug-ins; the pointers it
/// hands out stay valid until their plug-in goes.
class FactoryRegistry
{
public:
	static FactoryRegistry& instance();

	/// Takes the factories over (null ones are skipped), recording `owner` as their plug-in.
	void add(const PluginBase* owner, std::unique_ptr<AlgorithmFactory> algorithms,
		std::unique_ptr<AlgorithmControllerFactory> controllers, std::unique_ptr<DataAnnotationFactory> annotations);
	/// Destroys every factory of that plug-in, newest first.
	void removeOwnedBy(const PluginBase* owner);

	/// In the order they were added.
	std::vector<AlgorithmFactory*> algorithmFactories() const;
	std::vector<AlgorithmControllerFactory*> controllerFactories() const;
	std::vector<DataAnnotationFactory*> annotationFactories() const;

	/// The descriptor of exactly that identifier or, when none has it, of exactly that menu
	/// path; the first in factory order; null when neither is registered.
	const AlgorithmFactory::Descriptor* findAlgorithm(const std::string& idOrMenuPath) const;
	/// The controller of the first factory that serves the algorithm; null when none does.
	AlgorithmController* createController(Algorithm* algorithm) const;
	/// The first non-empty description a factory gives; empty when none knows the data.
	std::string dataDescription(const Data& data) const;
	/// The first non-empty content listing a factory gives; empty when none knows the data.
	std::vector<std::string> dataContent(const Data& data) const;

private:
	FactoryRegistry() = default;
	~FactoryRegistry();

	template <typename F>
	struct Entry
	{
		const PluginBase* owner;
		std::unique_ptr<F> factory;
	};
	template <typename F>
	static std::vector<F*> factoriesOf(const std::vector<Entry<F>>& entries);

	mutable std::mutex m_mutex;
	std::vector<Entry<AlgorithmFactory>> m_algorithmFactories;
	std::vector<Entry<AlgorithmControllerFactory>> m_controllerFactories;
	std::vector<Entry<DataAnnotationFactory>> m_annotationFactories;
};
}
