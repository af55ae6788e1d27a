#pragma once

#include "host/core/SignalImpl.h"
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
class DefaultASCRegistrationController : public DefaultAlgorithmController
{
public:
	explicit DefaultASCRegistrationController(ASCRegistrationInterface& registration);
	~DefaultASCRegistrationController() override;

	/// Where taken collections go; without one, announcements take nothing.
	void setDataModel(DataModel* model) { m_dataModel = model; }

	void init() override;
	/// Forgets the last output collection, then runs the registration.
	bool onCompute();
	/// Notes the first collection of the output; the list passes unchanged.
	OwningDataList postprocessOutput(OwningDataList output);
	AnatomicalStructureCollection* lastOutput() const { return m_lastOutput; }

	/// The data the views should show, in order.
	SignalImpl<0, DataList> signalShowData;

private:
	void takeMoving();
	void takeFixed();
	/// Adds the collection to the model and files it beside the only item of `side`, if one.
	AnatomicalStructureCollection* adopt(std::unique_ptr<AnatomicalStructureCollection> collection, const DataList& side);

	ASCRegistrationInterface& m_registration;
	AnatomicalStructureCollection* m_lastOutput = nullptr;
	bool m_wasPoseLinked = false;
	DataModel* m_dataModel = nullptr;
};
}
