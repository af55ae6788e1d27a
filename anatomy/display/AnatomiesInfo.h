#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <string>

namespace Kestrion
{
/// The process-wide table of standard anatomies: identifier, display name, label value and
/// display colour. Other modules may read it and add their own entries.
class AnatomiesInfo
{
public:
	struct AnatomyEntry
	{
		/// Key of the entry: an anatomy key text ("Kestrion.Liver") or a plain name ("bladder").
		std::string identifier;
		std::string name;
		/// Value in a label map; -1 where the anatomy has none.
		std::int32_t labelValue = 0;
		/// Red, green, blue, alpha in 0..1.
		Eigen::Vector4f color = Eigen::Vector4f::Zero();
		double extraValue = 0.5;
		bool extraFlag = false;
	};

	using AnatomiesMap = std::map<std::string, AnatomyEntry>;

	/// The table, created with the standard entries on first use (safe when several threads get
	/// there first at once) and never destroyed. Reads and `addAnatomy` take no lock.
	static AnatomiesInfo& instance();

	AnatomiesInfo(const AnatomiesInfo& other) = default;
	AnatomiesInfo& operator=(const AnatomiesInfo& other);
	~AnatomiesInfo() = default;

	/// Entries in ascending byte order of their identifiers.
	const AnatomiesMap& anatomiesMap() const { return m_anatomies; }
	/// The entry of exactly that identifier; std::out_of_range when there is none.
	const AnatomyEntry& get(const std::string& identifier) const;
	/// Stores a copy under its identifier, replacing an entry already there.
	void addAnatomy(const AnatomyEntry& entry);

private:
	AnatomiesInfo();
	void setupStandardAnatomies();

	static AnatomiesInfo* m_instance;
	AnatomiesMap m_anatomies;
};
}
