/*
 * Keeps the descriptors of a plug-in's algorithms and creates algorithms from them. Lookups and
 * lists hand out pointers to descriptors the factory owns and keeps for its lifetime. An
 * instantiation finds the descriptor by its full identifier and calls its creator, which for
 * algorithms registered by class leads to `runCreator` and on to `prepare`. Registration has to
 * come before `describeAlgorithm`, which only amends a descriptor already present.
 */
#include "host/lib/algorithm/AlgorithmFactory.h"

#include "host/core/String.h"

#include <exception>

namespace Kestrion
{
AlgorithmFactory::AlgorithmFactory(std::string name, bool hidden)
	: FactoryBase(std::move(name), hidden)
{
}

AlgorithmFactory::~AlgorithmFactory() = default;

std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(const std::string& id, const DataList& data) const
{
	const Descriptor* descriptor = findDescriptor(id);
	return descriptor ? descriptor->creator(data) : nullptr;
}

std::unique_ptr<IoAlgorithm> AlgorithmFactory::instantiateIoAlgorithm(const std::string& id, const DataList& data) const
{
	const Descriptor* descriptor = findDescriptor(id);
	if (!descriptor || !descriptor->isIo)
		return nullptr;
	std::unique_ptr<Algorithm> algorithm = descriptor->creator(data);
	if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get()))
	{
		// Ownership moves to the IO pointer, or two owners would delete one object; when the cast
		// fails, `algorithm` frees it instead.
		algorithm.release();
		return std::unique_ptr<IoAlgorithm>(io);
	}
	return nullptr;
}

std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::compatibleDescriptors(const DataList& data) const
{
	std::vector<const Descriptor*> out;
	for (const auto& descriptor : m_descriptors)
		if (!descriptor->isIo && descriptor->compatible(data))
			out.push_back(descriptor.get());
	return out;
}

std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::compatibleIoDescriptors(const DataList& data) const
{
	std::vector<const Descriptor*> out;
	for (const auto& descriptor : m_descriptors)
		if (descriptor->isIo && descriptor->compatible(data))
			out.push_back(descriptor.get());
	return out;
}

const AlgorithmFactory::Descriptor* AlgorithmFactory::algorithmDescriptor(const std::string& id) const
{
	return findDescriptor(id);
}

std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::algorithmDescriptors() const
{
	std::vector<const Descriptor*> out;
	for (const auto& descriptor : m_descriptors)
		out.push_back(descriptor.get());
	return out;
}

std::vector<const AlgorithmFactory::Descriptor*> AlgorithmFactory::ioAlgorithmDescriptors() const
{
	std::vector<const Descriptor*> out;
	for (const auto& descriptor : m_descriptors)
		if (descriptor->isIo)
			out.push_back(descriptor.get());
	return out;
}

std::string AlgorithmFactory::algorithmId(const std::type_info& type) const
{
	// One identifier is kept per class: for a class registered under "a" and then "b", this gives
	// "b".
	auto it = m_typeIds.find(std::type_index(type));
	return it == m_typeIds.end() ? std::string() : it->second;
}

std::unique_ptr<Algorithm> AlgorithmFactory::runCreator(const std::string& id, const std::string& path,
	const std::optional<Properties>& defaults, const DataList& data, CreateCompatibleFunction createCompatible)
{
	Algorithm* created = nullptr;
	try
	{
		// The returned bool is not consulted: what was stored in `created` alone decides whether
		// there is an algorithm.
		createCompatible(data, &created);
	}
	catch (const std::exception& e)
	{
		// An algorithm stored before the throw belongs to nobody else: do not leak it.
		delete created;
		if (Log::admits(Log::Error, creatorLogCategory))
			Log::log(Log::Error, creatorLogCategory, "Cannot create algorithm " + path + ": " + e.what());
		return nullptr;
	}
	catch (...)
	{
		// Other exceptions are the host's to handle, but what was stored is still ours to free.
		delete created;
		throw;
	}
	std::unique_ptr<Algorithm> algorithm(created);
	// Outside the try block, so an exception from `prepare` reaches the caller unlogged, while the
	// unique pointer frees the algorithm.
	if (algorithm)
		prepare(*algorithm, id, path, defaults, data);
	return algorithm;
}

void AlgorithmFactory::prepare(Algorithm& algorithm, const std::string& id, const std::string& path,
	const std::optional<Properties>& defaults, const DataList& data)
{
	const std::vector<std::string> sections = String::split(path, ";");
	// The path "Filters;Smooth" gives the title "Smooth"; a path without sections serves as the
	// title itself.
	algorithm.setFactoryInfo({id, sections.empty() ? path : sections.back(), data});
	if (auto* io = dynamic_cast<IoAlgorithm*>(&algorithm))
		io->configureFromGlobalSettings();
	// Applied after the global IO settings, so that a registered default has the last word on a
	// setting both of them give.
	if (defaults)
		algorithm.configure(&*defaults);
}

bool AlgorithmFactory::registerDescriptor(Descriptor descriptor)
{
	if (!descriptor.creator || !descriptor.compatible || findDescriptor(descriptor.id))
		return false;
	// Each descriptor has its own allocation, so pointers handed out earlier stay valid when the
	// vector grows.
	m_descriptors.push_back(std::make_unique<Descriptor>(std::move(descriptor)));
	return true;
}

const AlgorithmFactory::Descriptor* AlgorithmFactory::findDescriptor(const std::string& id) const
{
	for (const auto& descriptor : m_descriptors)
		if (descriptor->id == id)
			return descriptor.get();
	return nullptr;
}

bool AlgorithmFactory::describeAlgorithm(const std::string& id, std::string inputs, std::function<DataList()> sampleInputs)
{
	const std::string fullId = qualifiedId(id);
	for (const std::unique_ptr<Descriptor>& descriptor : m_descriptors)
	{
		if (descriptor->id != fullId)
			continue;
		descriptor->inputs = std::move(inputs);
		// The creator is copied because the descriptor still needs its own. `sample` is called
		// anew for each specimen, not here.
		if (!descriptor->specimen)
			descriptor->specimen = [creator = descriptor->creator, sample = std::move(sampleInputs)]() { return creator(sample()); };
		return true;
	}
	return false;
}
}
