#pragma once

#include "host/core/SignalImpl.h"
#include "host/lib/data/Selection.h"

#include <mutex>

namespace Kestrion
{
/// Base of data objects whose items (structures, frames, collections) can be focused and
/// selected by index. The selection may be read and written from any thread; its signal is the
/// mutex-guarded kind and fires after the value has changed, outside the value's lock.
///
/// Indices are not checked against `size`: users of the focus check the range themselves.
class Selectable
{
public:
	Selectable() = default;
	/// Copies the selection; the signal starts unconnected.
	Selectable(const Selectable& other);
	/// Takes the selection; the source is left with none. The signal starts unconnected.
	Selectable(Selectable&& other);
	/// Stores the other selection through `setSelection` (emits on a change); connections stay.
	Selectable& operator=(const Selectable& other);
	Selectable& operator=(Selectable&& other);
	virtual ~Selectable();

	/// The number of selectable items.
	virtual int size() const = 0;

	/// A copy of the current selection.
	Selection selection() const;
	/// Stores the selection; emits `signalSelectionChanged` when it differs from the old one.
	void setSelection(const Selection& selection);

	int focus() const;
	/// Sets the focus (negative: none); emits when it changes.
	void setFocus(int index);

	SignalImpl<1> signalSelectionChanged;

private:
	mutable std::mutex m_mutex;
	Selection m_selection;
};
}
