#pragma once

#include "host/core/NotCopyable.h"
#include "host/lib/algorithm/PluginBase.h"

#include <memory>

namespace Kestrion
{
class AlgorithmControllerFactory;
class AlgorithmFactory;
class ApplicationController;
class DataAnnotationFactory;

/// Base of the plug-ins built on the host's data and algorithm library. The factories a plug-in
/// hands over go to the host's `FactoryRegistry` and leave it again when the plug-in object is
/// destroyed, so no factory outlives the code of its plug-in.
class KestrionLibPlugin : public PluginBase, public Utils::NotCopyable
{
public:
	KestrionLibPlugin() = default;
	~KestrionLibPlugin() override;

	/// The application the plug-in runs in; the host sets it before `init`.
	virtual void setApplicationController(ApplicationController& controller);
	ApplicationController* applicationController() const { return m_applicationController; }

protected:
	/// Hands the plug-in's factories to the host (null ones are skipped).
	void registerFactories(std::unique_ptr<AlgorithmFactory> algorithms, std::unique_ptr<AlgorithmControllerFactory> controllers,
		std::unique_ptr<DataAnnotationFactory> annotations);

private:
	ApplicationController* m_applicationController = nullptr;
};
}
