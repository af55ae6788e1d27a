/*
 * Builds the inspector in `init`: a list model on the algorithm, a widget on that model and a
 * watch on the collection's options. Redraws arrive by two paths: the watch calls `redraw`
 * directly, while a reloaded model makes the widget refresh its rule editors and then emit
 * `signalStyleSheetsShown`. Deleting the collection drops the watch and disables the panel.
 */
#include "anatomy/display/inspector/InspectStyleSheetsController.h"

#include "anatomy/display/DisplayOptionsWatch.h"
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"
#include "anatomy/display/inspector/StyleSheetListModel.h"
#include "anatomy/display/inspector/StyleSheetsWidget.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "host/lib/display/DisplayWidgetMulti.h"

#include <QCoreApplication>
#include <QVBoxLayout>

namespace Kestrion::AnatomyPlugin
{
InspectStyleSheetsController::InspectStyleSheetsController(InspectStyleSheetsAlgorithm* algorithm)
	: QWidget(nullptr)
	, AlgorithmController(algorithm)
	, m_algorithm(algorithm)
	, m_layout(new QVBoxLayout(this))
{
}

InspectStyleSheetsController::~InspectStyleSheetsController()
{
	// The watch's callback uses this object, so it goes before anything else is torn down.
	m_options.reset();
	disconnectFromAllSignals();
}

QString InspectStyleSheetsController::tr(const char* text, const char* disambiguation, int n)
{
	return QCoreApplication::translate("Kestrion::AnatomyPlugin::InspectStyleSheetsController", text, disambiguation, n);
}

QString InspectStyleSheetsController::trUtf8(const char* text, const char* disambiguation, int n)
{
	return tr(text, disambiguation, n);
}

void InspectStyleSheetsController::init()
{
	auto* model = new detail::StyleSheetListModel(*m_algorithm, this);
	m_widget = new detail::StyleSheetsWidget(model, this);
	m_widget->signalStyleSheetsShown.connect(this, [this] { redraw(); });
	m_layout->addWidget(m_widget);
	// `asc()` dereferences the collection pointer, so a detached algorithm must return before the
	// watch is made.
	if (!m_algorithm->collection())
	{
		setEnabled(false);
		return;
	}
	m_algorithm->signalCollectionDeleted.connect(this, [this] {
		m_options.reset();
		setEnabled(false);
	});
	m_options = std::make_unique<DisplayOptionsWatch>(m_algorithm->asc(), [this] { redraw(); });
}

void InspectStyleSheetsController::redraw()
{
	if (DisplayWidgetMulti* shown = display())
		shown->update();
}
}
