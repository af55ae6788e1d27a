#pragma once

#include "host/core/Parameter.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataComponent.h"
#include "host/lib/data/DataComponentWithParentInterface.h"

#include <string>

namespace Kestrion::Testing
{
/// A plain concrete data object.
class PlainData : public Data
{
public:
	PlainData() = default;
	PlainData(const PlainData&) = default;
	~PlainData() override { announceDeletion(); }
	Kind kind() const override { return m_kind; }
	Modality modality() const override { return m_modality; }

	Kind m_kind = UnknownKind;
	Modality m_modality = NoModality;
};

/// A component with one parameter, copyable and comparable.
class AlphaComponent : public DataComponent<AlphaComponent>
{
public:
	AlphaComponent() = default;
	explicit AlphaComponent(double a) { alpha.setValue(a); }
	AlphaComponent(const AlphaComponent& other)
		: DataComponent<AlphaComponent>(other)
		, alpha(other.alpha, this)
	{
	}
	AlphaComponent& operator=(const AlphaComponent& other)
	{
		alpha.setValue(other.alpha.value());
		return *this;
	}
	bool operator==(const AlphaComponent& other) const { return alpha.value() == other.alpha.value(); }
	std::string id() const override { return "TestAlpha"; }

	Parameter<double> alpha{"alpha", 1.0, this};
};

/// Derives from AlphaComponent: lookups by exact type must tell the two apart.
class DerivedAlphaComponent : public AlphaComponent
{
public:
	std::string id() const override { return "TestDerivedAlpha"; }
};

/// Knows its data object; has no operator==, so equality goes through the configurations.
class ParentAwareComponent : public DataComponent<ParentAwareComponent>, public DataComponentWithParentInterface
{
public:
	ParentAwareComponent() = default;
	ParentAwareComponent(const ParentAwareComponent& other)
		: DataComponent<ParentAwareComponent>(other)
		, DataComponentWithParentInterface(other)
		, label(other.label, this)
	{
	}
	ParentAwareComponent& operator=(const ParentAwareComponent& other)
	{
		label.setValue(other.label.value());
		return *this;
	}
	std::string id() const override { return "TestParentAware"; }

	Parameter<std::string> label{"label", "none", this};
};
}
