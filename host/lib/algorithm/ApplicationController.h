#pragma once

#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <memory>

namespace Kestrion
{
class Progress;

/// The running application as plug-ins see it: the data it holds and where long work reports
/// its progress.
class ApplicationController
{
public:
	ApplicationController() = default;
	virtual ~ApplicationController() = default;
	ApplicationController(const ApplicationController&) = delete;
	ApplicationController& operator=(const ApplicationController&) = delete;

	/// Hands a data object to the application; null is ignored. Returns the object.
	Data* addData(std::unique_ptr<Data> data) { return m_data.add(std::move(data)); }
	/// The application's data, in the order it was added.
	DataList dataList() const { return m_data.dataList(); }

	/// The application's progress receiver; may be null.
	Progress* progress() const { return m_progress; }
	void setProgress(Progress* progress) { m_progress = progress; }

private:
	OwningDataList m_data;
	Progress* m_progress = nullptr;
};
}
