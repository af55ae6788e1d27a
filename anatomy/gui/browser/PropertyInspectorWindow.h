#pragma once

#include "host/core/SignalReceiver.h"

#include <QMetaObject>

class QPoint;

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class ExpandableGroupBox;
class PropertiesWidget;

namespace AnatomyPlugin
{
/// The floating editor of structure attributes that every structure menu shares. Its edits go to
/// the structure it was last opened on, until that structure leaves its collection or the
/// collection goes: then it stops forwarding and hides.
class PropertyInspectorWindow
{
public:
	PropertyInspectorWindow();
	/// Stops following the collection; the box stays with the process.
	~PropertyInspectorWindow();
	PropertyInspectorWindow(const PropertyInspectorWindow&) = delete;
	PropertyInspectorWindow& operator=(const PropertyInspectorWindow&) = delete;

	/// Binds the editor to the structure, fills it with the structure's attributes and shows the
	/// box with its title corner at `corner` (screen coordinates).
	void inspect(AnatomicalStructure& structure, AnatomicalStructureCollection& collection, const QPoint& corner);
	/// Stops forwarding edits and hides the box.
	void release();

	PropertiesWidget* widget() const { return m_widget; }
	/// The structure edits go to; null when released.
	AnatomicalStructure* inspected() const { return m_structure; }

	/// No parent: a window of its own, shown above the host.
	ExpandableGroupBox* box = nullptr;
	/// Forwards the editor's changes to the inspected structure; empty while released.
	QMetaObject::Connection connection;

private:
	void forward();
	/// Shows the structure's present attributes: every edit writes all that the widget shows.
	void refill();

	PropertiesWidget* m_widget = nullptr;
	AnatomicalStructure* m_structure = nullptr;
	AnatomicalStructureCollection* m_collection = nullptr;
	/// Follows the collection of the inspected structure.
	SignalReceiver m_watcher;
	bool m_forwarding = false;
};
}
}
