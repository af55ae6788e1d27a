#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/DataModel.h"

#include <memory>

namespace Kestrion
{
class Progress;

/// The running application as plug-ins see it: its data model and where long work reports its
/// progress. A GUI application is a `MainWindowBase`, which adds the display.
class ApplicationController
{
public:
	ApplicationController() = default;
	virtual ~ApplicationController() = default;
	ApplicationController(const ApplicationController&) = delete;
	ApplicationController& operator=(const ApplicationController&) = delete;

	DataModel& dataModel() { return m_dataModel; }
	const DataModel& dataModel() const { return m_dataModel; }
	/// Hands a data object to the data model's root group; null is ignored. Returns the object;
	/// null when a receiver of its filing deleted it again.
	Data* addData(std::unique_ptr<Data> data)
	{
		Data* added = data.get();
		if (!added)
			return nullptr;
		// Watched rather than looked up: a receiver may file a new object at the freed address.
		bool deleted = false;
		const SignalReceiver watch;
		added->signalDeleted.connect(&watch, [&deleted](const Data*) { deleted = true; });
		const bool filed = m_dataModel.add(std::move(data));
		return filed && !deleted ? added : nullptr;
	}
	/// The application's data, in the order it was added.
	DataList dataList() const { return m_dataModel.dataList(); }

	/// The application's progress receiver; may be null.
	Progress* progress() const { return m_progress; }
	void setProgress(Progress* progress) { m_progress = progress; }

private:
	DataModel m_dataModel;
	Progress* m_progress = nullptr;
};
}
