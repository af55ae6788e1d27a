#pragma once

#include "host/lib/data/CompoundData.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataList.h"

#include <string>

namespace Kestrion
{
/// A named folder of the data model. It lists its members (data objects and sub-groups) in the
/// order they were filed, without owning them: the model owns both.
class DataGroup : public Data, public CompoundData
{
public:
	explicit DataGroup(const std::string& name = {});
	~DataGroup() override;
	DataGroup(const DataGroup&) = delete;
	DataGroup& operator=(const DataGroup&) = delete;

	Kind kind() const override { return CompoundKind; }
	DataList children() const override { return m_children; }
	bool holds(const Data* data) const { return m_children.contains(data); }

private:
	friend class DataModel;
	/// File or unfile a member, announced through the compound signals.
	void addChild(Data* data);
	void removeChild(Data* data);

	DataList m_children;
};
}
