#include "anatomy/structures/AnatomicalStructureWrapper.h"

#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureInvalidException.h"

namespace Kestrion
{
AnatomicalStructureWrapper::AnatomicalStructureWrapper(AnatomicalStructure* structure)
	: m_structure(structure)
	, m_valid(structure != nullptr)
{
	watch();
}

AnatomicalStructureWrapper::AnatomicalStructureWrapper(std::unique_ptr<AnatomicalStructure> structure)
	: m_structure(structure.get())
	, m_valid(structure != nullptr)
{
	watch();
	if (structure)
		m_owned = std::move(structure);
}

AnatomicalStructureWrapper::AnatomicalStructureWrapper(const AnatomicalStructureWrapper& other)
	: SignalReceiver()
	, m_structure(other.m_structure)
	, m_owned(other.m_owned)
	, m_valid(other.m_structure != nullptr)
{
	watch();
}

AnatomicalStructureWrapper::~AnatomicalStructureWrapper()
{
	// The last owner deletes the structure here; its deleted signal still reaches this handle.
	m_owned.reset();
}

void AnatomicalStructureWrapper::watch()
{
	if (!m_structure)
		return;
	// Made by a receiver of the structure's deletion, the handle would connect too late to hear of
	// it: it is invalid from the start.
	if (m_structure->deletionAnnounced())
	{
		m_structure = nullptr;
		m_valid = false;
		return;
	}
	m_structure->signalDeleted.connect(this, [this]() {
		m_valid = false;
		m_structure = nullptr;
	});
}

AnatomicalStructure* AnatomicalStructureWrapper::operator->()
{
	if (!m_valid)
		throw AnatomicalStructureInvalidException("AnatomicalStructure");
	return m_structure;
}

const AnatomicalStructure* AnatomicalStructureWrapper::operator->() const
{
	if (!m_valid)
		throw AnatomicalStructureInvalidException("AnatomicalStructure");
	return m_structure;
}
}
