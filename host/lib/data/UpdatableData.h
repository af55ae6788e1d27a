#pragma once

#include "host/core/SignalImpl.h"
#include "host/lib/data/CloneableData.h"

#include <string>

namespace Kestrion
{
/// Ends an update that was never begun: the error names the object (`noun` 'name').
void logUnmatchedUpdateEnd(const char* category, const char* noun, const std::string& name);

/// A cloneable data object whose edits emit nothing themselves: they are grouped between
/// `beginUpdate` and `endUpdate`, which emits `signalChanged` once when the outermost bracket
/// closes (or the editor emits it). `Derived` names itself for messages through its static
/// `logCategory` and `logNoun`.
template <typename Derived>
class UpdatableData : public CloneableData<Derived>
{
public:
	/// Opens an update; brackets nest.
	void beginUpdate() { ++m_updateDepth; }
	/// Closes an update; the outermost close emits `signalChanged`. An unmatched close is an error.
	void endUpdate()
	{
		if (m_updateDepth <= 0)
			logUnmatchedUpdateEnd(Derived::logCategory, Derived::logNoun, this->name());
		else if (--m_updateDepth == 0)
			signalChanged.emitSignal();
	}
	bool isUpdating() const { return m_updateDepth > 0; }

	/// Content changed (see the class comment for when it fires).
	SignalImpl<0> signalChanged;

protected:
	using CloneableData<Derived>::CloneableData;
	/// A copy starts with a new, unconnected signal and no open update.
	UpdatableData(const UpdatableData& other)
		: CloneableData<Derived>(other)
	{
	}

private:
	int m_updateDepth = 0;
};
}
