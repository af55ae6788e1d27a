#include "host/lib/gui/MainWindowBase.h"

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
}

MainWindowBase::~MainWindowBase()
{
	m_display.reset();
}
}
