#pragma once

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/FactoryBase.h"
#include "host/lib/algorithm/IoAlgorithm.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace Kestrion
{
/// The algorithms a plug-in offers: one descriptor per algorithm, in registration order, each
/// with a creator and a compatibility test over the user's selection.
class AlgorithmFactory : public FactoryBase
{
public:
	using Creator = std::function<std::unique_ptr<Algorithm>(const DataList&)>;
	using CompatibilityTest = std::function<bool(const DataList&)>;

	struct Descriptor
	{
		/// Factory name + "." + the registered identifier (no prefix for an unnamed factory).
		std::string id;
		/// The menu path, sections separated by ";".
		std::string name;
		/// Kept and listed; not interpreted by the factory.
		int flags = 0;
		/// True when the algorithm derives from `IoAlgorithm`.
		bool isIo = false;
		/// The new algorithm on the selection, or null when the selection does not suit it.
		Creator creator;
		/// True when the selection suits the algorithm; creates nothing.
		CompatibilityTest compatible;
		/// What the algorithm takes as input, for people; empty when its class does not say
		/// (a static `inputsDescription()`).
		std::string inputs;
		/// What the algorithm does with the focused structure of its input collection, which it
		/// cannot run without (a click of the user's before the menu entry), for people; empty when
		/// it needs none (a static `focusedStructureUse()`).
		std::string focusedStructure;
		/// What the algorithm does, for people, where its title does not say enough; empty when
		/// its class does not say (a static `description()`). Lines break where the text does.
		std::string description;
		/// An algorithm made without data, for showing its parameters with their defaults:
		/// its class's static `createSpecimen()`, else a default-constructed one. Null when the
		/// class offers neither.
		std::function<std::unique_ptr<Algorithm>()> specimen;
	};

	/// Log categories plug-ins and their log filters rely on: a refused second registration
	/// logs under "AlgorithmFactory", a creator that threw under the empty category.
	static constexpr const char* registrationLogCategory = "AlgorithmFactory";
	static constexpr const char* creatorLogCategory = "";

	explicit AlgorithmFactory(std::string name, bool hidden = false);

	// The virtuals below keep this slot order.
	~AlgorithmFactory() override;
	/// Runs the creator of that identifier; null for an unknown identifier.
	virtual std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
	/// As `instantiateAlgorithm`, for IO descriptors only.
	virtual std::unique_ptr<IoAlgorithm> instantiateIoAlgorithm(const std::string& id, const DataList& data) const;
	/// The non-IO descriptors whose test accepts the data, in registration order.
	virtual std::vector<const Descriptor*> compatibleDescriptors(const DataList& data) const;
	/// The IO descriptors whose test accepts the data, in registration order.
	virtual std::vector<const Descriptor*> compatibleIoDescriptors(const DataList& data) const;
	/// The descriptor of exactly that identifier; null when absent.
	virtual const Descriptor* algorithmDescriptor(const std::string& id) const;
	/// Every descriptor, in registration order.
	virtual std::vector<const Descriptor*> algorithmDescriptors() const;
	/// The IO descriptors, in registration order.
	virtual std::vector<const Descriptor*> ioAlgorithmDescriptors() const;

	/// Registers T under `id` (prefixed with the factory name) and the menu path `name`. An
	/// identifier already present is refused with a warning and the earlier descriptor stays.
	/// T needs a static `bool createCompatible(list, Algorithm** out)` taking the list by
	/// const reference or by value, that stores a new T through a non-null `out` when the list
	/// suits it. It may have a static `std::string inputsDescription()`, a static
	/// `std::string description()`, a static `std::unique_ptr<Algorithm> createSpecimen()` and a
	/// static `std::string focusedStructureUse()`
	/// (see `Descriptor`).
	template <typename T>
	void registerAlgorithm(std::string id, std::string name, int flags = 0, std::optional<Properties> defaults = std::nullopt);

	/// Says what the registered algorithm `id` (as registered, without the factory prefix)
	/// takes, for a class that cannot say so itself, and makes its specimen by the algorithm's
	/// own creator on `sampleInputs` (which must outlive every specimen). Leaves a specimen the
	/// class makes itself; false for an unknown identifier.
	bool describeAlgorithm(const std::string& id, std::string inputs, std::function<DataList()> sampleInputs);

	/// The identifier that class was registered under; empty when none.
	std::string algorithmId(const std::type_info& type) const;

	using CreateCompatibleFunction = bool (*)(const DataList& data, Algorithm** out);
	/// What every registered creator does: calls `createCompatible`, logs a `std::exception`
	/// under "Cannot create algorithm " + path, gives the new algorithm its factory info, applies
	/// the global IO settings and the default properties.
	static std::unique_ptr<Algorithm> runCreator(const std::string& id, const std::string& path,
		const std::optional<Properties>& defaults, const DataList& data, CreateCompatibleFunction createCompatible);

	/// What every creator and specimen gets once made: its factory info, the global IO settings
	/// and the default properties.
	static void prepare(Algorithm& algorithm, const std::string& id, const std::string& path,
		const std::optional<Properties>& defaults, const DataList& data);

protected:
	/// Adds the descriptor; false (nothing added) when its identifier is taken or a function
	/// is missing.
	bool registerDescriptor(Descriptor descriptor);

private:
	/// The identifier with the factory name in front (none for an unnamed factory).
	std::string qualifiedId(const std::string& id) const { return name().empty() ? id : name() + "." + id; }
	const Descriptor* findDescriptor(const std::string& id) const;

	std::vector<std::unique_ptr<Descriptor>> m_descriptors;
	std::map<std::type_index, std::string> m_typeIds;
};

namespace AlgorithmFactoryDetail
{
template <typename T, typename = void>
struct HasInputsDescription : std::false_type
{
};
template <typename T>
struct HasInputsDescription<T, std::void_t<decltype(T::inputsDescription())>> : std::true_type
{
};
template <typename T, typename = void>
struct HasFocusedStructureUse : std::false_type
{
};
template <typename T>
struct HasFocusedStructureUse<T, std::void_t<decltype(T::focusedStructureUse())>> : std::true_type
{
};
template <typename T, typename = void>
struct HasDescription : std::false_type
{
};
template <typename T>
struct HasDescription<T, std::void_t<decltype(T::description())>> : std::true_type
{
};
template <typename T, typename = void>
struct HasCreateSpecimen : std::false_type
{
};
template <typename T>
struct HasCreateSpecimen<T, std::void_t<decltype(T::createSpecimen())>> : std::true_type
{
};
}

template <typename T>
void AlgorithmFactory::registerAlgorithm(std::string id, std::string name, int flags, std::optional<Properties> defaults)
{
	id = qualifiedId(id);
	if (findDescriptor(id))
	{
		if (Log::admits(Log::Warning, registrationLogCategory))
			Log::log(Log::Warning, registrationLogCategory, "Algorithm already registered: " + id);
		return;
	}
	Descriptor descriptor;
	descriptor.id = id;
	descriptor.name = name;
	descriptor.flags = flags;
	descriptor.isIo = std::is_base_of_v<IoAlgorithm, T>;
	// Copied, not moved: the specimen below takes the same defaults.
	descriptor.creator = [id, name, defaults](const DataList& data) {
		return runCreator(id, name, defaults, data, [](const DataList& list, Algorithm** out) -> bool { return T::createCompatible(list, out); });
	};
	descriptor.compatible = [](const DataList& data) -> bool { return T::createCompatible(data, nullptr); };
	if constexpr (AlgorithmFactoryDetail::HasInputsDescription<T>::value)
		descriptor.inputs = T::inputsDescription();
	if constexpr (AlgorithmFactoryDetail::HasFocusedStructureUse<T>::value)
		descriptor.focusedStructure = T::focusedStructureUse();
	if constexpr (AlgorithmFactoryDetail::HasDescription<T>::value)
		descriptor.description = T::description();
	if constexpr (AlgorithmFactoryDetail::HasCreateSpecimen<T>::value || std::is_default_constructible_v<T>)
		descriptor.specimen = [id, name, defaults]() -> std::unique_ptr<Algorithm> {
			std::unique_ptr<Algorithm> algorithm;
			if constexpr (AlgorithmFactoryDetail::HasCreateSpecimen<T>::value)
				algorithm = T::createSpecimen();
			else
				algorithm = std::make_unique<T>();
			if (algorithm)
				prepare(*algorithm, id, name, defaults, DataList());
			return algorithm;
		};
	if (registerDescriptor(std::move(descriptor)))
		m_typeIds[std::type_index(typeid(T))] = id;
}
}
