#pragma once

#include "host/core/Parameter.h"
#include "host/lib/data/DataComponent.h"

#include <string>

namespace Kestrion
{
/// The display options of a collection set, carried as a data component (id
/// "ASCSetDisplayOptions"). It only holds "syncDisplayOptions", saved and restored with the set.
class ASCSetDisplayOptions : public DataComponent<ASCSetDisplayOptions>
{
public:
	ASCSetDisplayOptions();
	/// A default component that then takes the other's configuration.
	ASCSetDisplayOptions(const ASCSetDisplayOptions& other);
	/// Configures this one from the other's configuration.
	ASCSetDisplayOptions& operator=(const ASCSetDisplayOptions& other);
	~ASCSetDisplayOptions() override;

	/// Equal "syncDisplayOptions".
	bool operator==(const ASCSetDisplayOptions& other) const;

	std::string id() const override;

	Parameter<bool> syncDisplayOptions{"syncDisplayOptions", true, this};
};
}
