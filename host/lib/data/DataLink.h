#pragma once

#include "host/lib/data/DataList.h"

namespace Kestrion
{
/// A link between data objects of the data model; its members are listed in `data`. An object
/// whose deletion is under way joins no link: the link would never hear of its end.
class DataLink
{
public:
	/// Leaves out objects being deleted.
	explicit DataLink(const DataList& members = {})
	{
		for (Data* member : members)
			if (!member->isBeingDeleted())
				m_data.add(member);
	}
	virtual ~DataLink() = default;
	DataLink(const DataLink&) = delete;
	DataLink& operator=(const DataLink&) = delete;

	const DataList& data() const { return m_data; }
	/// False when the object is null, being deleted or already a member.
	bool add(Data* data)
	{
		if ((data && data->isBeingDeleted()) || !m_data.add(data))
			return false;
		joined(data);
		return true;
	}
	/// False when the object is not a member.
	bool remove(const Data* data)
	{
		if (!m_data.remove(data))
			return false;
		left(data);
		return true;
	}

protected:
	/// Called after a member joined through `add` (members given to the constructor are not
	/// announced: a derived class takes them up in its own constructor).
	virtual void joined(Data* /*data*/) {}
	/// Called after a member left.
	virtual void left(const Data* /*data*/) {}

private:
	DataList m_data;
};
}
