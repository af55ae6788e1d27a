/*
 * Turns the signals of a key-value store into lines of text that a test can compare in order. The
 * describe overloads render one value, and the three connections made by StoreRecorder's
 * constructor append that text to events. A test acts on the store and then reads events or calls
 * take().
 */
#pragma once

#include "anatomy/keys/KeyValueStore.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace Kestrion::Testing
{
inline std::string describe(const Eigen::Vector3d& v)
{
	return fmt::format("({} {} {})", v.x(), v.y(), v.z());
}
inline std::string describe(const Eigen::Vector4d& v)
{
	return fmt::format("({} {} {} {})", v.x(), v.y(), v.z(), v[3]);
}
inline std::string describe(const Data& object)
{
	return object.name();
}
inline std::string describe(const Spline& spline)
{
	return fmt::format("spline[{}]", spline.getPoints().size());
}
// Shows only the x shift, so deformations that differ elsewhere give the same text.
inline std::string describe(const AnatomicalStructureDeformation& d)
{
	return fmt::format("shift {}", d.linearPart().translation().x());
}
// Overloads for the pointed-to types have to stand above this template, because argument-dependent
// lookup searches the namespaces of those types and not Testing.
template <typename X>
std::string describe(const std::unique_ptr<X>& object)
{
	return object ? describe(*object) : std::string("null");
}

/// Records a store's signals as "<prefix>added <key> <value>", "<prefix>removed <key> <value>" and
/// "<prefix>changed <key> <value>" (the value argument; the entry's value for added).
template <typename T>
class StoreRecorder : public SignalReceiver
{
public:
	using Store = KeyValueStore<T>;

	// The connections hold this object's address, so the recorder must stay where it was built
	// while the store can emit.
	explicit StoreRecorder(Store& store, std::string prefix = {})
		: m_prefix(std::move(prefix))
	{
		store.signalEntryAdded.connect(this, [this](const std::string& key, typename Store::Entry& entry) {
			events.push_back(m_prefix + "added " + key + " " + describe(entry.value()));
		});
		store.signalEntryRemoved.connect(this, [this](const std::string& key, typename Store::Ref value) {
			events.push_back(m_prefix + "removed " + key + " " + describe(value));
		});
		store.signalEntryChanged.connect(this, [this](const std::string& key, typename Store::Ref value, typename Store::Entry&) {
			events.push_back(m_prefix + "changed " + key + " " + describe(value));
		});
	}

	std::vector<std::string> take()
	{
		// Swapping with a fresh vector leaves events empty for certain, so the next take() returns
		// only later signals.
		std::vector<std::string> result;
		result.swap(events);
		return result;
	}

	std::vector<std::string> events;

private:
	std::string m_prefix;
};

/// A mesh with a name, so that signal records tell meshes apart.
inline std::unique_ptr<Mesh> namedMesh(const std::string& name)
{
	return std::make_unique<Mesh>(name);
}
}
