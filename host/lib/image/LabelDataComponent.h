#pragma once

#include "host/lib/data/DataComponent.h"
#include "host/lib/data/DataComponentList.h"

#include <Eigen/Core>

#include <map>
#include <string>

namespace Kestrion
{
class SharedImageSet;

/// Names and colours of the values of a label map: a data component of the image set (id
/// "LabelDataComponent") mapping an `int` label value to a `LabelConfig`. Saved with the set:
/// one "Label" block per value with its "value", "name" and "color".
class LabelDataComponent : public DataComponent<LabelDataComponent>
{
public:
	struct LabelConfig
	{
		std::string name;
		/// RGBA in [0, 1].
		Eigen::Vector4d color = Eigen::Vector4d::Zero();

		bool operator==(const LabelConfig& other) const { return name == other.name && color == other.color; }
		bool operator!=(const LabelConfig& other) const { return !(*this == other); }
	};

	/// Null gives an empty component; an image set gives one entry, with its default
	/// configuration, per value present in its unsigned 8-bit frames (other frames add nothing).
	explicit LabelDataComponent(const SharedImageSet* images = nullptr);

	std::string id() const override { return "LabelDataComponent"; }
	bool operator==(const LabelDataComponent& other) const { return m_labels == other.m_labels; }

	/// Every configured value, ascending.
	const std::map<int, LabelConfig>& labelConfigs() const { return m_labels; }
	bool hasLabelConfig(int value) const { return m_labels.count(value) != 0; }
	/// The configuration of the value; an empty name and a transparent black when it has none.
	LabelConfig labelConfig(int value) const;
	/// Adds or replaces the value's configuration. False, with an error and nothing changed, for a
	/// colour with a component that is not finite (it could not be read back when saved).
	bool setLabelConfig(int value, const LabelConfig& config);
	bool removeLabelConfig(int value);
	void clear() { m_labels.clear(); }

	/// The fixed palette: value 0 is "Background", transparent black; any other value v is named
	/// "Label" + v and coloured by v modulo 256 with opaque colours whose hues step by the golden
	/// angle, so that neighbouring values stay apart.
	static LabelConfig defaultLabelConfig(int value);

	void configure(const Properties* properties) override;
	void configuration(Properties* properties) const override;

private:
	std::map<int, LabelConfig> m_labels;
};
}
