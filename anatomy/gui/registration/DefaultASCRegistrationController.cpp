#include "anatomy/gui/registration/DefaultASCRegistrationController.h"

#include "anatomy/gui/registration/PoseLinks.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/data/DataModel.h"

namespace Kestrion
{
namespace
{
DataList joined(DataList first, const DataList& second)
{
	for (Data* d : second)
		first.add(d);
	return first;
}
}

DefaultASCRegistrationController::DefaultASCRegistrationController(ASCRegistrationInterface& registration)
	: DefaultAlgorithmController(&registration, QString(), false, false)
	, m_registration(registration)
{
}

DefaultASCRegistrationController::~DefaultASCRegistrationController()
{
	disconnectFromAllSignals();
	const DataList moving = m_registration.movingData();
	AnatomicalStructureCollection* collection = m_registration.movingASC();
	if (m_wasPoseLinked && m_dataModel && moving.size() == 1 && collection)
		linkPose(*m_dataModel, DataList{moving.getFirst(), collection});
}

void DefaultASCRegistrationController::init()
{
	DefaultAlgorithmController::init();
	m_registration.signalFixedASCChanged.connect(this, [this] { takeFixed(); });
	m_registration.signalMovingASCChanged.connect(this, [this] { takeMoving(); });
	if (m_registration.fixedASC())
		m_registration.signalFixedASCChanged.emitSignal();
	if (m_registration.movingASC())
		m_registration.signalMovingASCChanged.emitSignal();
}

bool DefaultASCRegistrationController::onCompute()
{
	m_lastOutput = nullptr;
	return compute();
}

OwningDataList DefaultASCRegistrationController::postprocessOutput(OwningDataList output)
{
	m_lastOutput = output.dataList().getFirst<AnatomicalStructureCollection>();
	return output;
}

AnatomicalStructureCollection* DefaultASCRegistrationController::adopt(
	std::unique_ptr<AnatomicalStructureCollection> collection, const DataList& side)
{
	AnatomicalStructureCollection* added = collection.get();
	m_dataModel->add(std::move(collection));
	if (side.size() == 1)
		m_dataModel->moveTo(added, m_dataModel->getParent(side.getFirst()));
	return added;
}

void DefaultASCRegistrationController::takeMoving()
{
	if (!m_dataModel)
		return;
	std::unique_ptr<AnatomicalStructureCollection> collection = m_registration.takeMovingASC();
	if (!collection)
		return;
	const DataList moving = m_registration.movingData();
	AnatomicalStructureCollection* added = adopt(std::move(collection), moving);
	if (moving.size() == 1)
	{
		const DataList pair{moving.getFirst(), added};
		m_wasPoseLinked = isPoseLinked(*m_dataModel, pair);
		unlinkFromPoseLinks(*m_dataModel, pair);
	}
	signalShowData.emitSignal(joined(m_registration.fixedData(), moving));
}

void DefaultASCRegistrationController::takeFixed()
{
	if (!m_dataModel)
		return;
	std::unique_ptr<AnatomicalStructureCollection> collection = m_registration.takeFixedASC();
	if (!collection)
		return;
	const DataList fixed = m_registration.fixedData();
	adopt(std::move(collection), fixed);
	signalShowData.emitSignal(joined(m_registration.movingData(), fixed));
}
}
