#pragma once

#include "anatomy/structures/AnatomicalStructure.h"
#include "host/core/Parameter.h"

#include <memory>
#include <string>

namespace Kestrion
{
/// The concrete structure type: any anatomy, named by its identifier, a registered text
/// parameter "identifier" (so it is written and read with the structure's configuration).
class GenericAnatomicalStructure : public AnatomicalStructure
{
public:
	GenericAnatomicalStructure();
	explicit GenericAnatomicalStructure(const std::string& identifier);
	/// The structure part as `AnatomicalStructure`'s copy makes it, and the identifier.
	GenericAnatomicalStructure(const GenericAnatomicalStructure& other);
	~GenericAnatomicalStructure() override;

	std::string identifier() const override { return m_identifier.value(); }
	/// Emits the parameter's change signal only when the text differs.
	void setIdentifier(const std::string& identifier);

	/// "kestrion.GenericAnatomicalStructure".
	std::string serializationID() const override;
	/// The readable form of the identifier (`Keys::simplifyKey`).
	std::string describe() const override;
	std::unique_ptr<AnatomicalStructure> construct() const override;

protected:
	std::unique_ptr<AnatomicalStructure> cloneImpl() const override;

private:
	Parameter<std::string> m_identifier;
};
}
