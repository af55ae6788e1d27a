#pragma once

#include "host/core/SignalReceiver.h"

#include <functional>
#include <memory>

namespace Kestrion
{
class ASCDisplayOptions;
class Data;
class SignalConnection;

/// Follows the display options a data object carries now, not the component it carried when the
/// watch began: the options may be removed and made again, or replaced wholesale when the data's
/// components are assigned. `changed` runs after each change of the followed options (their
/// parameters, or their style-sheet list) and once each time other options take their place.
/// Options that go are made again with the default sheets, as showing a collection makes them.
///
/// The watch ends with the data: its connections are cut when the data's components go.
class DisplayOptionsWatch : public SignalReceiver
{
public:
	/// Which signal of the options counts as a change.
	enum class Follow
	{
		Parameters, ///< any parameter, and the sheets through the parameters they set
		StyleSheets ///< the style-sheet list itself
	};

	/// Starts on the options the data carries (made when missing); `changed` does not run here.
	DisplayOptionsWatch(Data& data, std::function<void()> changed, Follow follow = Follow::Parameters);
	~DisplayOptionsWatch() override;
	DisplayOptionsWatch(const DisplayOptionsWatch&) = delete;
	DisplayOptionsWatch& operator=(const DisplayOptionsWatch&) = delete;

	/// The options followed now; null once the data is gone, and while receivers take out the
	/// options made for it as soon as they are announced.
	ASCDisplayOptions* options() const { return m_options; }

private:
	/// Takes up the data's current options when they are not the ones followed.
	void followCurrent(bool announce);

	Data* m_data;
	std::function<void()> m_changed;
	Follow m_follow;
	ASCDisplayOptions* m_options = nullptr;
	std::shared_ptr<SignalConnection> m_connection;
};
}
