#pragma once

namespace Kestrion
{
class Data;
class DataList;
class DataModel;

/// The main window's tree of the data model, where data is filed in groups.
class DataWidget
{
public:
	explicit DataWidget(DataModel& model)
		: m_model(model)
	{
	}

	/// Files every item of the list in the group that holds `place`, beside it. False, and
	/// nothing moved, when `place` or an item is not in the model, or an item is a group that
	/// would end up inside itself.
	bool moveDataTo(const DataList& items, const Data* place);

	DataModel& model() const { return m_model; }

private:
	DataModel& m_model;
};
}
