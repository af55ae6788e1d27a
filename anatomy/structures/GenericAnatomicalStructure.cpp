/*
 * Keeps a structure's identifier in a parameter that belongs to the structure, and carries it
 * through both ways of copying: the copy constructor copies the parameter, while cloning sets the
 * text on a finished object.
 */
#include "anatomy/structures/GenericAnatomicalStructure.h"

#include "anatomy/keys/SimplifyKey.h"

namespace Kestrion
{
GenericAnatomicalStructure::GenericAnatomicalStructure()
	: AnatomicalStructure(false)
	, m_identifier("identifier", std::string(), this)
{
}

GenericAnatomicalStructure::GenericAnatomicalStructure(const std::string& identifier)
	: GenericAnatomicalStructure()
{
	setIdentifier(identifier);
}

GenericAnatomicalStructure::GenericAnatomicalStructure(const GenericAnatomicalStructure& other)
	: AnatomicalStructure(other)
	, m_identifier(other.m_identifier, this)
{
}

GenericAnatomicalStructure::~GenericAnatomicalStructure()
{
	// Must run in this body: m_identifier still exists and virtual calls still reach this class,
	// so a receiver can read the identifier.
	announceStructureDeletion();
}

void GenericAnatomicalStructure::setIdentifier(const std::string& identifier)
{
	m_identifier.setValue(identifier);
}

std::string GenericAnatomicalStructure::serializationID() const
{
	return "kestrion.GenericAnatomicalStructure";
}

std::string GenericAnatomicalStructure::describe() const
{
	return Keys::simplifyKey(identifier());
}

std::unique_ptr<AnatomicalStructure> GenericAnatomicalStructure::construct() const
{
	return std::make_unique<GenericAnatomicalStructure>();
}

std::unique_ptr<AnatomicalStructure> GenericAnatomicalStructure::cloneImpl() const
{
	std::unique_ptr<AnatomicalStructure> copy = AnatomicalStructure::cloneImpl();
	// A null copy or one of another type fails the cast and is returned as it came.
	if (auto* generic = dynamic_cast<GenericAnatomicalStructure*>(copy.get()))
		generic->setIdentifier(identifier());
	return copy;
}
}
