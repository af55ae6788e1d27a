#pragma once

namespace Kestrion
{
/// Base slot for collapsing bursts of emissions. No signal of this system engages it, so it holds
/// nothing and costs nothing.
template <typename Signal, typename... Args>
class SignalDebouncer
{
};
}
