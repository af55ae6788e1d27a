#pragma once

namespace Kestrion::Utils
{
/// Empty base that removes copy construction and copy assignment; moving stays allowed, so a class
/// deriving from it can still be moved (or cloned by hand) but never copied by accident.
class NotCopyable
{
protected:
	NotCopyable() = default;
	~NotCopyable() = default;
	NotCopyable(NotCopyable&&) = default;
	NotCopyable& operator=(NotCopyable&&) = default;

public:
	NotCopyable(const NotCopyable&) = delete;
	NotCopyable& operator=(const NotCopyable&) = delete;
};
}
