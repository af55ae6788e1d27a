/*
 * Ties a plug-in's factories to its lifetime by registering and removing them under the plug-in's
 * own address.
 */
#include "host/lib/algorithm/KestrionLibPlugin.h"

#include "host/lib/algorithm/FactoryRegistry.h"

namespace Kestrion
{
KestrionLibPlugin::~KestrionLibPlugin()
{
	// Runs after a derived class's destructor, so the factories are still registered while that
	// one executes.
	FactoryRegistry::instance().removeOwnedBy(this);
}

void KestrionLibPlugin::setApplicationController(ApplicationController& controller)
{
	m_applicationController = &controller;
}

void KestrionLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
	std::unique_ptr<AlgorithmControllerFactory> controllers, std::unique_ptr<DataAnnotationFactory> annotations)
{
	FactoryRegistry::instance().add(this, std::move(algorithms), std::move(controllers), std::move(annotations));
}
}
