#pragma once

#include "host/lib/data/DataList.h"

namespace Kestrion
{
/// A link between data objects of the data model; its members are listed in `data`.
class DataLink
{
public:
	explicit DataLink(const DataList& members = {})
		: m_data(members)
	{
	}
	virtual ~DataLink() = default;

	const DataList& data() const { return m_data; }
	/// False when the object is null or already a member.
	bool add(Data* data) { return m_data.add(data); }
	/// False when the object is not a member.
	bool remove(const Data* data) { return m_data.remove(data); }

private:
	DataList m_data;
};

/// Members that keep a common pose.
class LinkPose : public DataLink
{
public:
	using DataLink::DataLink;
};
}
