/*
 * Keeps one list of menu callbacks for the whole process, created on first use and completed with
 * the module's own four entries on demand.
 */
#include "anatomy/gui/browser/AdditionalFeatures.h"

#include "anatomy/gui/browser/PropertyInspectorWindow.h"
#include "anatomy/gui/browser/StructureMenuEntries.h"

namespace Kestrion::AnatomyPlugin
{
// Constructor and destructor are defined here because `unique_ptr` needs the complete
// `PropertyInspectorWindow` to delete it.
ASCAlgorithmController::AdditionalFeatures::AdditionalFeatures() = default;
ASCAlgorithmController::AdditionalFeatures::~AdditionalFeatures() = default;

ASCAlgorithmController::AdditionalFeatures& ASCAlgorithmController::AdditionalFeatures::instance()
{
	static AdditionalFeatures features;
	return features;
}

void ASCAlgorithmController::AdditionalFeatures::addMenuEntry(const MenuEntry& entry)
{
	m_entries.push_back(entry);
}

void ASCAlgorithmController::AdditionalFeatures::populateMenuEntries()
{
	if (m_populated)
		return;
	m_entries.emplace_back(copyToClipboardEntry);
	m_entries.emplace_back(maskStructureEntry);
	// Must exist before the next entry captures its raw pointer, which stays good because
	// `m_inspector` is not replaced afterwards.
	m_inspector = std::make_unique<PropertyInspectorWindow>();
	m_entries.emplace_back([inspector = m_inspector.get()](QMenu* menu, AnatomicalStructure& structure,
							   AnatomicalStructureCollection& collection,
							   MainWindowBase* window) { inspectPropertiesEntry(*inspector, menu, structure, collection, window); });
	m_entries.emplace_back(setIdentifierEntry);
	m_populated = true;
}
}
