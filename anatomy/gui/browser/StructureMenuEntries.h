#pragma once

class QMenu;

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class MainWindowBase;

namespace AnatomyPlugin
{
class PropertyInspectorWindow;

// The module's own entries of the structure menu. Each handler checks, when it runs, that the
// collection and the structure still exist and the structure still belongs to the collection,
// without reading either once it is gone: the menu does not block, so much can change first.

/// "Copy to clipboard": the structure's description, as text.
void copyToClipboardEntry(QMenu* menu, AnatomicalStructure& structure, AnatomicalStructureCollection& collection, MainWindowBase* window);
/// "Mask structure", for a structure with exactly one mesh: one action per image set beside the
/// collection in the main window's data model (none without a main window or outside its model).
void maskStructureEntry(QMenu* menu, AnatomicalStructure& structure, AnatomicalStructureCollection& collection, MainWindowBase* window);
/// "Inspect properties": opens the shared inspector on the structure, half a menu to the right
/// of the menu's corner and 10 pixels down.
void inspectPropertiesEntry(PropertyInspectorWindow& inspector, QMenu* menu, AnatomicalStructure& structure,
	AnatomicalStructureCollection& collection, MainWindowBase* window);
/// "Set identifier" ▸ "Kestrion" ▸ the key tree, for generic structures: a leaf sets its whole key.
void setIdentifierEntry(QMenu* menu, AnatomicalStructure& structure, AnatomicalStructureCollection& collection, MainWindowBase* window);
}
}
