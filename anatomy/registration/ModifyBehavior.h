#pragma once

#include "anatomy/registration/ASCRegistrationMethod.h"
#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/core/SubProperty.h"

#include <string>
#include <vector>

namespace Kestrion::ASCRegistrationMethods
{
/// Moves nothing: marks every moving structure, by identifier, as frozen or not and as
/// contributing to the registration or not (the bool attributes "_frozen" and
/// "_contributesToRegistration"). Later steps of the sequence and the final application read the
/// marks; every run writes both on every moving structure, so the last such step wins.
class ModifyBehavior : public ASCRegistrationMethod, public SignalReceiver
{
public:
	/// One bool setting for many structures: listed in "selected" gives true, else listed in
	/// "not_selected" gives false, else "default". Identifiers compare whole and case-sensitively.
	struct PerStructureBoolean : public Configurable
	{
		explicit PerStructureBoolean(bool value = false);
		PerStructureBoolean(const PerStructureBoolean& other);
		PerStructureBoolean& operator=(const PerStructureBoolean& other);
		~PerStructureBoolean() override;

		/// The value for that identifier.
		bool valueFor(const std::string& identifier) const;

		Parameter<bool> p_default;
		Parameter<std::vector<std::string>> p_selected;
		Parameter<std::vector<std::string>> p_notSelected;
	};

	ModifyBehavior();
	~ModifyBehavior() override;

	/// Writes both marks on every structure of `moving`; `fixed` is not read. Always true.
	bool computeRegistration(AnatomicalStructureCollection& fixed, AnatomicalStructureCollection& moving) override;
	/// "ModifyBehavior".
	std::string identifier() const override;
	/// "Modify behavior (per structure)".
	std::string name() const override;

	SubProperty<PerStructureBoolean> p_contribute;
	SubProperty<PerStructureBoolean> p_frozen;
};
}
