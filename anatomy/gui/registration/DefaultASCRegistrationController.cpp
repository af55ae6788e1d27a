#include "anatomy/gui/registration/DefaultASCRegistrationController.h"

#include "anatomy/gui/registration/PoseLinks.h"
#include "anatomy/registration/ASCRegistration.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/algorithm/ApplicationController.h"
#include "host/lib/data/DataModel.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/DataWidget.h"
#include "host/lib/gui/MainWindowBase.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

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

/// Without a main window no one closes the panel when an input goes: a receiver of the filing may
/// delete an input of the side, which is then neither filed beside, unlinked nor shown.
class DefaultASCRegistrationController::FollowedList
{
public:
	explicit FollowedList(const DataList& items)
		: m_items(items.getAll())
	{
		for (Data* item : m_items)
			item->signalDeleted.connect(&m_watch, [this](const Data* gone) {
				std::replace_if(m_items.begin(), m_items.end(), [gone](const Data* item) { return item == gone; }, nullptr);
			});
	}
	FollowedList(const FollowedList&) = delete;
	FollowedList& operator=(const FollowedList&) = delete;

	DataList items() const
	{
		DataList left;
		for (Data* item : m_items)
			if (item)
				left.add(item);
		return left;
	}

private:
	std::vector<Data*> m_items;
	// Last, so that it stops listening before the items go.
	const SignalReceiver m_watch;
};

DataModel* DefaultASCRegistrationController::dataModel() const
{
	return application() ? &application()->dataModel() : nullptr;
}

void DefaultASCRegistrationController::show(const DataList& first, const DataList& second) const
{
	if (display())
		display()->setVisibleData(joined(first, second));
}

void DefaultASCRegistrationController::setLastOutput(AnatomicalStructureCollection* output)
{
	if (m_lastOutput)
		m_lastOutput->signalDeleted.disconnect(m_lastOutputWatch.get());
	m_lastOutputWatch.reset();
	m_lastOutput = output;
	if (output)
		m_lastOutputWatch = output->signalDeleted.connect(this, [this](const Data*) {
			m_lastOutput = nullptr;
			m_lastOutputWatch.reset();
		});
}

DefaultASCRegistrationController::DefaultASCRegistrationController(ASCRegistrationInterface& registration)
	: DefaultAlgorithmController(&registration, QString(), false, false)
	, m_registration(registration)
{
}

DefaultASCRegistrationController::~DefaultASCRegistrationController()
{
	disconnectFromAllSignals();
	DataModel* model = dataModel();
	if (!m_wasPoseLinked || !model)
		return;
	const DataList moving = m_registration.movingData();
	AnatomicalStructureCollection* collection = m_registration.movingASC();
	// Only a pair the model still holds is linked again.
	if (moving.size() == 1 && collection && model->contains(moving.getFirst()) && model->contains(collection))
		linkPose(*model, DataList{moving.getFirst(), collection});
}

void DefaultASCRegistrationController::init()
{
	DefaultAlgorithmController::init();
	m_registration.signalFixedASCChanged.connect(this, [this] { takeFixed(); });
	m_registration.signalMovingASCChanged.connect(this, [this] { takeMoving(); });
	// Taking a collection over may close the panel (see `adopt`).
	const QPointer<QWidget> alive(this);
	if (m_registration.fixedASC())
		m_registration.signalFixedASCChanged.emitSignal();
	if (alive && m_registration.movingASC())
		m_registration.signalMovingASCChanged.emitSignal();
}

bool DefaultASCRegistrationController::onCompute()
{
	setLastOutput(nullptr);
	return DefaultAlgorithmController::onCompute();
}

OwningDataList DefaultASCRegistrationController::postprocessOutput(OwningDataList output)
{
	setLastOutput(output.dataList().getFirst<AnatomicalStructureCollection>());
	return output;
}

AnatomicalStructureCollection* DefaultASCRegistrationController::adopt(
	std::unique_ptr<AnatomicalStructureCollection> collection, const FollowedList& followed)
{
	AnatomicalStructureCollection* const handed = collection.get();
	ApplicationController& application = *this->application();
	DataModel& model = application.dataModel();
	// A receiver of the filing may delete the collection, and what it files next may take its
	// address: the collection is watched until it is in place.
	const auto gone = std::make_shared<bool>(false);
	const std::shared_ptr<SignalConnection> watch = handed->signalDeleted.connect([gone](const Data*) { *gone = true; });
	// A receiver may also delete an input, and the host then closes the panel with its
	// registration: the collection stays with the model, and nothing of the panel is touched.
	const QPointer<QWidget> alive(this);
	const bool filed = application.addData(std::move(collection)) && !*gone && alive;
	// Read after the filing: a receiver of it may have deleted the input.
	const DataList side = followed.items();
	if (filed && side.size() == 1 && model.contains(side.getFirst()))
	{
		const DataList moved{handed};
		if (MainWindowBase* window = mainWindow())
			window->dataWidget().moveDataTo(moved, side.getFirst());
		else
			DataWidget(model).moveDataTo(moved, side.getFirst());
	}
	if (*gone)
		return nullptr;
	handed->signalDeleted.disconnect(watch.get());
	return alive ? handed : nullptr;
}

void DefaultASCRegistrationController::takeMoving()
{
	DataModel* model = dataModel();
	if (!model)
		return;
	std::unique_ptr<AnatomicalStructureCollection> collection = m_registration.takeMovingASC();
	if (!collection)
		return;
	const FollowedList followed(m_registration.movingData());
	const QPointer<QWidget> alive(this);
	AnatomicalStructureCollection* added = adopt(std::move(collection), followed);
	if (!alive)
		return;
	const DataList moving = followed.items();
	if (moving.size() == 1)
	{
		// Without its collection (a receiver deleted it) the input leaves its links all the same.
		const DataList pair = added ? DataList{moving.getFirst(), added} : DataList{moving.getFirst()};
		m_wasPoseLinked = added && isPoseLinked(*model, pair);
		unlinkFromPoseLinks(*model, pair);
	}
	show(m_registration.fixedData(), moving);
}

void DefaultASCRegistrationController::takeFixed()
{
	if (!dataModel())
		return;
	std::unique_ptr<AnatomicalStructureCollection> collection = m_registration.takeFixedASC();
	if (!collection)
		return;
	const FollowedList followed(m_registration.fixedData());
	const QPointer<QWidget> alive(this);
	adopt(std::move(collection), followed);
	if (alive)
		show(m_registration.movingData(), followed.items());
}
}
