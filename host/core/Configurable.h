#pragma once

#include "host/core/SignalImpl.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
class ParameterBase;
class Properties;

/// An object whose settings are registered parameters, read from and written to Properties in
/// registration order. A change of any registered parameter is forwarded as
/// `signalParametersChanged`; `configure` collapses its changes into one emission at its end.
///
/// A copy starts with no registrations and fresh signals: registrations point at the members of
/// one object, so a class holding parameters adopts its copied members itself
/// (`ParameterBase::setParentFromCopy`). Assignment keeps the target's registrations and
/// connections.
class Configurable
{
public:
	Configurable() = default;
	Configurable(const Configurable&)
		: Configurable()
	{
	}
	Configurable& operator=(const Configurable&) { return *this; }
	/// Registered parameters that outlive their owner are left ownerless.
	virtual ~Configurable();

	/// Lets every registered parameter read itself from `properties` (nothing when null), then
	/// emits `signalParametersChanged` once.
	virtual void configure(const Properties* properties);
	/// Lets every registered parameter write itself into `properties` (nothing when null).
	virtual void configuration(Properties* properties) const;
	/// Returns every registered parameter to its default.
	virtual void configureDefaults();
	/// Takes over the settings of `other` through its configuration, as a load would: the way a
	/// class whose members are registered parameters assigns (nothing for itself).
	void configureFrom(const Configurable& other);

	/// Appends a parameter to the list (once); a parameter owned elsewhere moves here.
	void registerParameter(ParameterBase* parameter);
	void unregisterParameter(ParameterBase* parameter);

	/// Registered parameters in registration order.
	std::vector<ParameterBase*> parameters() const;
	/// The first registered parameter with that key, or null.
	ParameterBase* parameter(const std::string& name) const;

	/// "path = value (range)" for every parameter, those of nested groups by "group/key", whose
	/// value lies outside its declared range: values set by code are not checked when set, so a
	/// run checks them before any work.
	std::vector<std::string> parametersOutOfRange() const;

	SignalImpl<0> signalParametersChanged;

private:
	struct Registration
	{
		ParameterBase* parameter;
		std::shared_ptr<SignalConnection> forwarding;
	};
	std::vector<Registration> m_parameters;
};
}
