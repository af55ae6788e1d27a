#include "anatomy/gui/browser/PropertyInspectorWindow.h"

#include "anatomy/gui/browser/InspectorBox.h"
#include "anatomy/structures/AnatomicalStructure.h"
#include "anatomy/structures/AnatomicalStructureCollection.h"
#include "anatomy/structures/AnatomicalStructureWrapper.h"
#include "host/core/Properties.h"
#include "host/lib/gui/ExpandableGroupBox.h"
#include "host/lib/gui/PropertiesWidget.h"

#include <QSignalBlocker>

namespace Kestrion::AnatomyPlugin
{
PropertyInspectorWindow::PropertyInspectorWindow()
{
	box = internal::makeInspectorBox(m_widget);
}

PropertyInspectorWindow::~PropertyInspectorWindow()
{
	// The window goes when the module is unloaded, at the end of the process, when Qt may be gone
	// already: its box is left to the process, as the application itself is.
	m_watcher.disconnectFromAllSignals();
}

void PropertyInspectorWindow::inspect(AnatomicalStructure& structure, AnatomicalStructureCollection& collection, const QPoint& corner)
{
	release();
	m_structure = &structure;
	m_collection = &collection;
	refill();
	connection = QObject::connect(m_widget, &PropertiesWidget::parameterChanged, m_widget, [this](const QString&) { forward(); });
	collection.signalAnatomicalStructureRemoved.connect(&m_watcher, [this](AnatomicalStructure* removed) {
		if (removed == m_structure)
			release();
	});
	collection.signalDeleted.connect(&m_watcher, [this](const Data*) { release(); });
	// Attributes changed elsewhere (the eye of the structure's row, say) are announced so.
	collection.signalAnatomicalStructuresChanged.connect(&m_watcher, [this] {
		if (!m_forwarding)
			refill();
	});
	internal::showInspectorBox(*box, QString::fromStdString(structure.describe()), corner);
}

void PropertyInspectorWindow::release()
{
	if (connection)
		QObject::disconnect(connection);
	connection = QMetaObject::Connection();
	m_watcher.disconnectFromAllSignals();
	m_structure = nullptr;
	m_collection = nullptr;
	box->hide();
}

void PropertyInspectorWindow::forward()
{
	if (!m_structure || !m_collection)
		return;
	Properties edited;
	m_widget->configuration(&edited);
	m_structure->attributes().copyFrom(edited);
	// A receiver of the first announcement may take the structure out or delete the collection:
	// the second goes out only while the collection lives.
	AnatomicalStructureCollection* collection = m_collection;
	const AnatomicalStructureWrapper collectionWatch(collection);
	m_forwarding = true;
	collection->signalAnatomicalStructuresChanged.emitSignal();
	if (collectionWatch.isValid())
		collection->signalSelectionChanged.emitSignal();
	m_forwarding = false;
}

void PropertyInspectorWindow::refill()
{
	if (!m_structure)
		return;
	// Filling is no edit: nothing may be written back into the structure.
	const QSignalBlocker blocker(m_widget);
	m_widget->configure(&m_structure->attributes());
}
}
