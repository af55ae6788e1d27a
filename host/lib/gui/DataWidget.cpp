#include "host/lib/gui/DataWidget.h"

#include "host/lib/data/DataModel.h"

namespace Kestrion
{
bool DataWidget::moveDataTo(const DataList& items, const Data* place)
{
	DataGroup* group = m_model.getParent(place);
	if (!group)
		return false;
	// All or nothing: a refused item leaves the others where they were.
	for (const Data* item : items)
	{
		if (!m_model.getParent(item))
			return false;
		for (const Data* above = group; above; above = m_model.getParent(above))
			if (above == item)
				return false;
	}
	for (const Data* item : items)
		m_model.moveTo(item, group);
	return true;
}
}
