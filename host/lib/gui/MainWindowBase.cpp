#include "host/lib/gui/MainWindowBase.h"

#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/display/DisplayWidgetMulti.h"

namespace Kestrion
{
MainWindowBase::MainWindowBase()
	: MainWindowBase(nullptr)
{
}

MainWindowBase::MainWindowBase(std::unique_ptr<GUI::DisplayHandlers> handlers)
	: m_display(std::make_unique<DisplayWidgetMulti>(std::move(handlers)))
{
	m_annotationAdded = m_annotations.signalAnnotationAdded.connect([this](InteractiveObject* annotation) { m_display->addToAllViews(annotation->glObject()); });
	m_annotationRemoved = m_annotations.signalAnnotationRemoved.connect([this](InteractiveObject* annotation) { m_display->removeFromAllViews(annotation->glObject()); });
}

MainWindowBase::~MainWindowBase()
{
	m_annotations.signalAnnotationAdded.disconnect(m_annotationAdded.get());
	m_annotations.signalAnnotationRemoved.disconnect(m_annotationRemoved.get());
	m_display.reset();
}
}
