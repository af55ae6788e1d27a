/*
 * Files and unfiles group members, signalling only when the list really changed.
 */
#include "host/lib/data/DataGroup.h"

namespace Kestrion
{
DataGroup::DataGroup(const std::string& name)
{
	setName(name);
}

DataGroup::~DataGroup()
{
	// Announced here, while `m_children` still exists.
	announceDeletion();
}

void DataGroup::addChild(Data* data)
{
	if (m_children.add(data))
		signalChildAdded.emitSignal(data);
}

void DataGroup::removeChild(Data* data)
{
	if (m_children.remove(data))
		signalChildRemoved.emitSignal(data);
}
}
