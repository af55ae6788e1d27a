#include "host/lib/annotations/AnnotationModel.h"

#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/data/CompoundData.h"
#include "host/lib/data/Data.h"

#include <algorithm>

namespace Kestrion
{
AnnotationModel::AnnotationModel() = default;

AnnotationModel::~AnnotationModel()
{
	while (!m_items.empty())
		remove(m_items.back().object.get());
}

std::vector<AnnotationModel::Item>::iterator AnnotationModel::find(const InteractiveObject* object)
{
	return std::find_if(m_items.begin(), m_items.end(), [object](const Item& item) { return item.object.get() == object; });
}

std::vector<AnnotationModel::Item>::const_iterator AnnotationModel::find(const InteractiveObject* object) const
{
	return std::find_if(m_items.begin(), m_items.end(), [object](const Item& item) { return item.object.get() == object; });
}

int AnnotationModel::add(InteractiveObject* object, Data* data, int index)
{
	// One on its way out of a model, while its arrival or removal is announced, is still that
	// model's until the announcement ends.
	if (!object || object->m_taken)
		return -1;
	object->m_taken = true;
	std::shared_ptr<InteractiveObject> owned(object);
	// An item on its way out would never announce its end to the annotation.
	if (!data || data->isBeingDeleted())
		return -1;
	const int at = index < 0 || index > static_cast<int>(m_items.size()) ? static_cast<int>(m_items.size()) : index;
	Item& item = *m_items.insert(m_items.begin() + at, Item{owned, data, {}});
	watchDeletion(item, *data);
	// `owned` keeps the annotation for the receivers after one that takes it out (or deletes the
	// model); it goes when the last of them is done.
	signalAnnotationAdded.emitSignal(object);
	return at;
}

void AnnotationModel::watchDeletion(Item& item, const Data& watched)
{
	InteractiveObject* object = item.object.get();
	item.deletionWatches.push_back(watched.signalDeleted.connect(this, [this, object](const Data*) { remove(object); }));
}

bool AnnotationModel::removeWhenDeleted(InteractiveObject* object, const Data& drawn)
{
	auto it = find(object);
	if (it == m_items.end())
		return false;
	// Its deletion was announced already: the tie would never fire.
	if (drawn.isBeingDeleted())
		remove(object);
	else
		watchDeletion(*it, drawn);
	return true;
}

std::vector<InteractiveObject*> AnnotationModel::getAnnotations(const Data* data, bool withChildren) const
{
	std::vector<InteractiveObject*> found;
	for (const Item& item : m_items)
		if (item.data == data)
			found.push_back(item.object.get());
	if (withChildren)
		if (const auto* compound = dynamic_cast<const CompoundData*>(data))
			for (const Data* child : compound->children())
			{
				const std::vector<InteractiveObject*> more = getAnnotations(child, true);
				found.insert(found.end(), more.begin(), more.end());
			}
	return found;
}

std::vector<InteractiveObject*> AnnotationModel::annotations() const
{
	std::vector<InteractiveObject*> all;
	for (const Item& item : m_items)
		all.push_back(item.object.get());
	return all;
}

bool AnnotationModel::contains(const InteractiveObject* object) const
{
	return object && find(object) != m_items.end();
}

Data* AnnotationModel::data(const InteractiveObject* object) const
{
	auto it = find(object);
	return it == m_items.end() ? nullptr : it->data;
}

bool AnnotationModel::remove(InteractiveObject* object)
{
	auto it = find(object);
	if (it == m_items.end())
		return false;
	Item item = std::move(*it);
	m_items.erase(it);
	for (const auto& watch : item.deletionWatches)
		watch->disconnect();
	signalAnnotationRemoved.emitSignal(object);
	return true;
}
}
