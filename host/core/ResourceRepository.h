#pragma once

#include "host/core/ByteBuffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace Kestrion::Resource
{
/// A named set of resources (resource name → bytes) that code finds through the process-wide
/// registry as "<repository name>/<resource name>". Lookups are virtual so that a repository
/// may decode its bytes on each read.
///
/// The registry keeps a plain pointer: a repository takes itself out of it when destroyed.
/// Lookups run under the registry's lock, so a repository must not be destroyed while another
/// thread reads from it through its derived part (unregister first, then destroy).
class Repository
{
public:
	Repository() = default;
	virtual ~Repository();
	Repository(const Repository&) = delete;
	Repository& operator=(const Repository&) = delete;

	/// The registry name; must not be empty and must not contain "/".
	virtual std::string name() const = 0;
	/// True when the repository holds exactly that resource name (case-sensitive).
	virtual bool contains(std::string_view resource) const = 0;
	/// The bytes of the resource; empty when it is absent or cannot be decoded.
	virtual std::optional<ByteBuffer> read(std::string_view resource) const = 0;
};
}
