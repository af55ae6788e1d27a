#pragma once

#include "host/core/ResourceRepository.h"
#include "host/lib/algorithm/KestrionLibPlugin.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Kestrion::AnatomyPlugin
{
/// The plug-in object: `init` hands everything the module offers to the host's registries and
/// to the module's own, in a fixed order. It makes no removal call to the host: what it
/// registered there belongs to the host, which takes it back when it deletes the plug-in. Only
/// the image warp's registration, a hook of the module's own, is removed on deletion.
class AnatomyPlugin : public KestrionLibPlugin
{
public:
	AnatomyPlugin() = default;
	/// Destroys the shader repository (which leaves the resource registry; the repository of
	/// another initialised plug-in object alive takes its place there), removes the image warp's
	/// registration and the label colours when it is the last initialised plug-in object, then
	/// the base.
	~AnatomyPlugin() override;

	std::string vendorName() const override;
	/// "Plugin for working structured representations of anatomical structures."
	std::string description() const override;
	/// Registers, in this order, the algorithm, controller and data-annotation factories, the
	/// "ASCDisplayOptions" data component, the collection and set file blocks, the shader
	/// repository, the generic structure and collection prototypes and the registration methods,
	/// then installs the collection registration as the image warp's registration; returns 0.
	/// The display handlers and the set display options take their places after the data
	/// component once their folders exist (see the comments in `init`).
	std::int32_t init() override;

	/// The shader resource repository; null until `init`.
	const Resource::Repository* shaderRepository() const { return m_shaderRepository.get(); }

private:
	std::unique_ptr<Resource::Repository> m_shaderRepository;
};
}
