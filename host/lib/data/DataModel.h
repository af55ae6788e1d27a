#pragma once

#include "host/core/DestructionWatch.h"
#include "host/lib/data/Data.h"
#include "host/lib/data/DataGroup.h"
#include "host/lib/data/DataLink.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// The application's data: it owns every object added and every group, files each object in a
/// group (the root group unless another is given) and owns the links between objects. Groups
/// form a tree under the root; a group is listed among its parent group's children. A receiver
/// of a group's announcement may delete the model: the call under way ends there.
class DataModel
{
public:
	DataModel();
	~DataModel();
	DataModel(const DataModel&) = delete;
	DataModel& operator=(const DataModel&) = delete;

	/// Takes the object over and files it in `group` (the root group when null); a non-empty
	/// name renames it. False (nothing taken) for null or a group of another model.
	bool add(std::unique_ptr<Data> data, const std::string& name = {}, DataGroup* group = nullptr);
	/// Takes every object of the list over, in order, as above. False (nothing taken) for a list
	/// without objects (empty slots alone included) or a group of another model.
	bool add(OwningDataList data, const std::string& name = {}, DataGroup* group = nullptr);
	/// A new empty group filed in `parent` (the root group when null); null for a parent of
	/// another model.
	DataGroup* addGroup(const std::string& name, DataGroup* parent = nullptr);
	DataGroup* rootGroup() const { return m_root.get(); }
	/// The group that holds the object or group; null for the root and for what the model does
	/// not hold.
	DataGroup* getParent(const Data* data) const;
	/// Files an object or group the model holds in another of its groups. False otherwise, for a
	/// group moved into itself or below itself, and for an object that a receiver of its removal
	/// from the old group deleted. A receiver of the removal that files the target group below
	/// the moving one makes this a refusal too: the group goes back to its old group (to the
	/// root when that is now below it as well).
	bool moveTo(const Data* data, DataGroup* group);
	/// Deletes an object the model holds: it leaves its group and every link (a link left with one
	/// member or none goes), then is destroyed, which announces it (`Data::signalDeleted`). False,
	/// and nothing changed, for null, groups and objects the model does not hold.
	bool remove(const Data* data);
	/// Whether the model owns the object (groups excluded).
	bool contains(const Data* data) const { return m_data.dataList().contains(data); }

	/// The objects of that kind and modality, in the order they were added; groups are not
	/// listed. `Data::UnknownKind` and `Data::NoModality` match everything.
	DataList getAll(Data::Kind kind = Data::UnknownKind, Data::Modality modality = Data::NoModality) const;
	/// Every object, in the order it was added.
	DataList dataList() const { return m_data.dataList(); }

	std::vector<DataLink*> links() const;
	/// Takes the link over; null is ignored.
	DataLink* addLink(std::unique_ptr<DataLink> link);
	/// Destroys the link; false when the model does not own it.
	bool removeLink(DataLink* link);

private:
	bool ownsGroup(const DataGroup* group) const;
	/// Whether `data` is `group` or a group above it.
	bool isWithin(const Data* group, const Data* data) const;
	/// `remove` of the object in that slot of `m_data`, which holds one.
	void removeAt(std::size_t index);

	OwningDataList m_data;
	std::unique_ptr<DataGroup> m_root;
	std::vector<std::unique_ptr<DataGroup>> m_groups;
	std::vector<std::unique_ptr<DataLink>> m_links;
	DestructionNotice m_notice;
};
}
