#pragma once

#include "anatomy/gui/browser/ASCAlgorithmController.h"

#include <functional>
#include <memory>
#include <vector>

class QMenu;

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;
class MainWindowBase;

namespace AnatomyPlugin
{
class PropertyInspectorWindow;

/// The process-wide entries of the structure menu after "Remove". Each entry decides for itself
/// whether it adds anything for the clicked structure. The module's own entries join on the first
/// structure menu, so entries other modules add before then come first. GUI thread only.
class ASCAlgorithmController::AdditionalFeatures
{
public:
	/// Adds to the menu for the clicked structure of the collection; the main window may be null.
	using MenuEntry = std::function<void(QMenu*, AnatomicalStructure&, AnatomicalStructureCollection&, MainWindowBase*)>;

	static AdditionalFeatures& instance();

	void addMenuEntry(const MenuEntry& entry);
	const std::vector<MenuEntry>& menuEntries() const { return m_entries; }
	/// Adds the module's own entries the first time; later calls do nothing.
	void populateMenuEntries();

	/// The attribute inspector shared by all structure menus; null before the first menu.
	PropertyInspectorWindow* inspectorWindow() const { return m_inspector.get(); }

private:
	AdditionalFeatures();
	~AdditionalFeatures();

	std::vector<MenuEntry> m_entries;
	bool m_populated = false;
	std::unique_ptr<PropertyInspectorWindow> m_inspector;
};
}
}
