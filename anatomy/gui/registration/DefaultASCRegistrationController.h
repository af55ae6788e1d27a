#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/gui/DefaultAlgorithmController.h"

namespace Kestrion
{
class ASCRegistrationInterface;
class AnatomicalStructureCollection;
class DataModel;

/// The default panel of any collection registration: whenever the registration announces a fixed
/// or a moving collection, the collection is taken into the data model beside that side's input
/// and both sides are shown. The moving input leaves its pose links while the panel lives; a
/// link it shared with the moving collection is made again when the panel goes.
///
/// Taken collections go to the application's data model, filed through the main window's data
/// widget; without an application announcements take nothing.
class DefaultASCRegistrationController : public DefaultAlgorithmController
{
public:
	explicit DefaultASCRegistrationController(ASCRegistrationInterface& registration);
	~DefaultASCRegistrationController() override;

	void init() override;
	/// Forgets the last output collection, then runs the registration.
	bool onCompute() override;
	/// Notes the first collection of the output; the list passes unchanged.
	OwningDataList postprocessOutput(OwningDataList output) override;
	/// The first collection of the last output; null when there was none, or once it is deleted.
	AnatomicalStructureCollection* lastOutput() const { return m_lastOutput; }

private:
	/// The data of one side, less what is deleted while it is kept.
	class FollowedList;

	void takeMoving();
	void takeFixed();
	/// Adds the collection to the model and files it beside the only item of `side`, if one.
	/// Null when the panel went meanwhile (the collection stays with the model), or when a
	/// receiver of the filing deleted the collection.
	AnatomicalStructureCollection* adopt(std::unique_ptr<AnatomicalStructureCollection> collection, const FollowedList& side);

	DataModel* dataModel() const;
	void show(const DataList& first, const DataList& second) const;
	/// Watches the last output so that the pointer never outlives it.
	void setLastOutput(AnatomicalStructureCollection* output);

	ASCRegistrationInterface& m_registration;
	AnatomicalStructureCollection* m_lastOutput = nullptr;
	std::shared_ptr<SignalConnection> m_lastOutputWatch;
	bool m_wasPoseLinked = false;
};
}
