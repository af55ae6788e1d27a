#pragma once

#include "host/core/SignalImpl.h"
#include "host/core/SignalReceiver.h"

#include <memory>
#include <vector>

namespace Kestrion
{
class Data;
class InteractiveObject;
class SignalConnection;

/// The application's annotations, each attached to a data item. The model owns them: an
/// annotation goes when it is removed, when its data item is deleted or with the model.
class AnnotationModel : public SignalReceiver
{
public:
	AnnotationModel();
	/// Removes every annotation, announcing each.
	~AnnotationModel() override;
	AnnotationModel(const AnnotationModel&) = delete;
	AnnotationModel& operator=(const AnnotationModel&) = delete;

	/// Takes `object` over as an annotation of `data`, at `index` among the annotations of all
	/// data (-1 or past the end: last). Returns its index; -1 for a null object, for null data or
	/// data being deleted (the object is then destroyed) and for an object that a model, this or
	/// another, has taken over (held, or on its way out while its arrival or removal is
	/// announced: that model owns it until then).
	int add(InteractiveObject* object, Data* data, int index = -1);
	/// The annotations of `data` in model order; with `withChildren` those of the data item's
	/// children (a compound item's members) follow, depth first.
	std::vector<InteractiveObject*> getAnnotations(const Data* data, bool withChildren) const;
	/// Every annotation, in model order.
	std::vector<InteractiveObject*> annotations() const;
	bool contains(const InteractiveObject* object) const;
	/// The data item the annotation is attached to; null when the model does not hold it.
	Data* data(const InteractiveObject* object) const;

	/// Announces, then destroys the annotation; false when the model does not hold it.
	bool remove(InteractiveObject* object);
	/// Removes the annotation when `drawn` is deleted: for annotations whose object draws a data
	/// item that somebody else owns; at once when `drawn` is being deleted. False when the model
	/// does not hold the annotation.
	bool removeWhenDeleted(InteractiveObject* object, const Data& drawn);

	/// (the annotation) after it was added. One that a receiver takes out of the model (or whose
	/// data item it deletes) is destroyed when the announcement ends; the receivers after that
	/// one find it no longer `contains`ed.
	SignalImpl<0, InteractiveObject*> signalAnnotationAdded;
	/// (the annotation) after it left the model, while it still exists.
	SignalImpl<0, InteractiveObject*> signalAnnotationRemoved;

private:
	struct Item
	{
		/// Shared only with the announcement of its arrival, which keeps it for the receivers
		/// still to come when one of them takes it out of the model.
		std::shared_ptr<InteractiveObject> object;
		Data* data = nullptr;
		/// Cut when the annotation goes, so a later annotation at the same address is not hit.
		std::vector<std::shared_ptr<SignalConnection>> deletionWatches;
	};

	std::vector<Item>::iterator find(const InteractiveObject* object);
	std::vector<Item>::const_iterator find(const InteractiveObject* object) const;
	void watchDeletion(Item& item, const Data& watched);

	std::vector<Item> m_items;
};
}
