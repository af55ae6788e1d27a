#pragma once

#include "host/core/Properties.h"
#include "host/lib/data/DataComponent.h"

#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
/// Keeps the saved components of a data object that could not be re-created (no factory entry
/// for their id), as (name, configuration) pairs in the order met, so that a later save writes
/// them back unchanged. The component list writes the pairs itself; this component's own
/// configuration is empty.
class UnrestoredDataComponents : public DataComponent<UnrestoredDataComponents>
{
public:
	using Entry = std::pair<std::string, Properties>;

	std::string id() const override { return "UnrestoredDataComponents"; }

	std::vector<Entry>& pairs() { return m_pairs; }
	const std::vector<Entry>& pairs() const { return m_pairs; }

	/// The first pair of that name, or null.
	Properties* find(const std::string& name);
	/// Removes the first pair of that name; the later pairs keep their order. False when absent.
	bool remove(const std::string& name);

	bool operator==(const UnrestoredDataComponents& other) const { return m_pairs == other.m_pairs; }

private:
	std::vector<Entry> m_pairs;
};
}
