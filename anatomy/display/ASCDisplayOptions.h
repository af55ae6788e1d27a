#pragma once

#include "anatomy/display/StyleSheet.h"
#include "anatomy/structures/ContentType.h"
#include "host/core/DestructionWatch.h"
#include "host/core/NotCopyable.h"
#include "host/core/Parameter.h"
#include "host/core/Properties.h"
#include "host/core/SignalReceiver.h"
#include "host/core/SubPropertyList.h"
#include "host/lib/data/DataComponent.h"
#include "host/lib/display/GlMesh.h"
#include "host/lib/display/GlPointCloud.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Kestrion
{
class AnatomicalStructure;
class AnatomicalStructureCollection;

/// The display options of a collection of anatomical structures, carried as a data component
/// (id "ASCDisplayOptions").
///
/// Drawing uses the ordered style sheets "StyleSheets" only (`allStyles`, `combinedStyles`). The
/// twelve display parameters are a facade over the "Default Values" rules (and "Images:focus" of
/// the selection sheet) that the options panel edits and files carry: changing a parameter
/// rewrites its rule, and every change of the sheets reads the rules back into the parameters.
/// Each direction silences only the handlers that would echo the change back
/// (`m_ruleSyncReceiver`), so display handlers hear every change.
///
/// A new component holds the five default sheets, with the parameters read from them.
/// Copies go through `configuration`/`configure`; `assign` refuses a component of another type.
/// Not thread-safe: used on the thread that owns the collection.
class ASCDisplayOptions : public DataComponent<ASCDisplayOptions>, public SignalReceiver, public Utils::NotCopyable
{
public:
	enum class ImageDisplayMode : int
	{
		None = 0,
		Focus = 1,
		All = 2,
		Other = 3
	};

	enum class GraphRenderMode : int
	{
		None = 0,
		CurveEdges = 1,
		DiameterEdges = 2,
		Other = 3
	};

	/// The default sheets, the parameter defaults and labels, the change handlers; then one
	/// parameter sync, so that the parameters say what the sheets say.
	ASCDisplayOptions();
	/// A default component that then takes the other's sheets and parameters.
	ASCDisplayOptions(const ASCDisplayOptions& other);
	/// Replaces the sheets with copies of the other's, then takes every parameter value. Other
	/// options without any sheet leave the sheets as they are (no "StyleSheets" block to read).
	ASCDisplayOptions& operator=(const ASCDisplayOptions& other);
	~ASCDisplayOptions() override;

	/// Compares "showPlanes", "meshRenderMode", "showImages", "showSplines", "showPointclouds",
	/// "pointcloudMaterialMode", "meshMaterialMode", "meshAlpha" (a NaN is never equal),
	/// "drawMeshCrossSections" and "graphRenderMode"; labels and sheets take no part.
	bool operator==(const ASCDisplayOptions& other) const;
	bool operator!=(const ASCDisplayOptions& other) const { return !(*this == other); }

	std::string id() const override;
	/// False, with an error and nothing changed, unless `other` is exactly an `ASCDisplayOptions`.
	bool assign(const DataComponentBase& other) override;
	bool equals(const DataComponentBase& other) const override;

	/// A "StyleSheets" block replaces all sheets; then every parameter present in `properties`
	/// takes its value ("version" is not read; an enumeration value outside its values is
	/// refused with an error). Emits `signalParametersChanged` once, also for null; ends without
	/// it where a receiver of a change on the way deletes the options.
	void configure(const Properties* properties) override;
	/// The sheets, the twelve parameters and the hidden text "version" = "1.0".
	void configuration(Properties* properties) const override;

	/// Appends the sheet; the list emits its change signal once.
	void addStyleSheet(AnatomyPlugin::StyleSheet sheet);
	/// The first sheet of exactly that name, enabled or not; an empty, enabled one is appended
	/// when there is none. Null where a receiver of that append took the sheet away again or
	/// deleted these options. The pointer holds until the sheet list next changes.
	AnatomyPlugin::StyleSheet* getOrAppendStyleSheet(const std::string& name);
	/// Appends or modifies the rule of `selector` in the first sheet of that name. A missing sheet
	/// goes in with the rule, announced once: its receivers never see it empty, and may delete
	/// these options.
	void writeRule(const std::string& sheetName, const AnatomyPlugin::Selector& selector, const std::function<void(Properties&)>& setter);
	/// The first sheet of exactly that name; null when there is none.
	const AnatomyPlugin::StyleSheet* findStyleSheet(const std::string& name) const;
	/// Removes every sheet of that name, one by one, the list emitting once per removal. Stops
	/// when a receiver of a removal deletes these options (with their collection).
	void removeStyleSheetsByName(const std::string& name);
	/// The sheets in order. Connect to its `signalValueChanged` to hear every sheet change.
	const SubPropertyList<AnatomyPlugin::StyleSheet>& styleSheets() const { return m_styleSheets; }

	/// The rules of the enabled sheets, sheet order first, rule order second. The pointers hold
	/// until the sheets or their rules change.
	std::vector<const AnatomyPlugin::StyleSheet::StyleRule*> allStyles() const;

	/// The effective style of the element `elementName` of kind `type` in `structure` for these
	/// pseudo-classes (none when empty): the matching rules of `allStyles` merged in order, with
	/// the element's own attributes laid over them where the rules allow it. An element missing
	/// from its store still matches by structure, kind, name and pseudo-classes, without
	/// attributes of its own.
	Properties combinedStyles(const AnatomicalStructure& structure, AnatomyPlugin::ContentType type,
		const std::string& elementName, const std::optional<std::set<std::string>>& pseudoClasses) const;
	/// The same for the structure of that identifier in `collection`; when there is none, the
	/// identifier still takes part in matching, without structure attributes or elements.
	Properties combinedStyles(const AnatomicalStructureCollection& collection, const std::string& structureIdentifier,
		AnatomyPlugin::ContentType type, const std::string& elementName,
		const std::optional<std::set<std::string>>& pseudoClasses) const;

private:
	// Registered first, so it is saved and configured before the parameters.
	SubPropertyList<AnatomyPlugin::StyleSheet> m_styleSheets{"StyleSheets", this};

public:
	// Registered and saved in this order.
	Parameter<GlMesh::RenderMode3d> meshRenderMode{"meshRenderMode", GlMesh::Surface, this};
	Parameter<GlMesh::MaterialMode> meshMaterialMode{"meshMaterialMode", GlMesh::Uniform, this};
	Parameter<bool> drawMeshCrossSections{"drawMeshCrossSections", false, this};
	/// Only finite values from 0 to 1 are taken; others are refused and put back.
	Parameter<double> meshAlpha{"meshAlpha", 1.0, this};
	Parameter<bool> showLabels{"showLabels", false, this};
	Parameter<bool> showDebugLabels{"showDebugLabels", false, this};
	Parameter<ImageDisplayMode> showImages{"showImages", ImageDisplayMode::None, this};
	Parameter<bool> showSplines{"showSplines", true, this};
	Parameter<bool> showPointclouds{"showPointclouds", true, this};
	Parameter<GlPointCloud::MaterialMode> pointcloudMaterialMode{"pointcloudMaterialMode", GlPointCloud::Uniform, this};
	Parameter<bool> showPlanes{"showPlanes", false, this};
	/// Defaults to CurveEdges, but the default "Graphs" rule shows the circles too, so a new
	/// component holds DiameterEdges.
	Parameter<GraphRenderMode> graphRenderMode{"graphRenderMode", GraphRenderMode::CurveEdges, this};

private:
	/// The first sheet of exactly that name, for editing; null when there is none.
	AnatomyPlugin::StyleSheet* sheetNamed(const std::string& name);
	void initDefaultStyles();
	void setLabelsAndAttributes();
	void connectRuleSync();

	struct RuleWrite
	{
		const std::string& sheetName;
		const AnatomyPlugin::Selector& selector;
		std::function<void(Properties&)> setter;
	};
	/// Rewrites rules in order with the sync of parameters from the sheets silenced; when
	/// receivers of the rewrites edited the sheets meanwhile, the parameters are synced after
	/// the last. Ends where a receiver deletes these options.
	void rewriteRules(std::initializer_list<RuleWrite> writes);
	void rewriteRule(const std::string& sheetName, const AnatomyPlugin::Selector& selector,
		const std::function<void(Properties&)>& setter);
	void writeMeshRenderMode();
	void writeMeshMaterialMode();
	void writeDrawMeshCrossSections();
	void writeMeshAlpha();
	void writeShowLabels();
	void writeShowDebugLabels();
	void writeShowImages();
	void writeShowSplines();
	void writeShowPointclouds();
	void writePointcloudMaterialMode();
	void writeShowPlanes();
	void writeGraphRenderMode();

	/// Reads the "Default Values" and selection rules back into the parameters.
	void syncParametersFromStyleSheets();
	/// Sets a parameter without running the rewrites connected through `m_ruleSyncReceiver`;
	/// when a receiver of the change set another value meanwhile, `rewrite` (the parameter's
	/// silenced one) writes that into its rule. False when a receiver deleted these options.
	template <typename T>
	bool setFromStyleSheets(Parameter<T>& parameter, const T& value, void (ASCDisplayOptions::*rewrite)() = nullptr);

	Properties combinedStylesOf(const AnatomicalStructure* structure, const std::string& structureIdentifier,
		AnatomyPlugin::ContentType type, const std::string& elementName,
		const std::optional<std::set<std::string>>& pseudoClasses) const;

	/// Work that announces step by step stops where a receiver deleted the options.
	DestructionNotice m_destruction;

	// Declared last: the connections that must be silenced while parameters and rules are
	// synchronised go through it.
	SignalReceiver m_ruleSyncReceiver;
};
KESTRION_ENUM_VALUES(ASCDisplayOptions::ImageDisplayMode, ASCDisplayOptions::ImageDisplayMode::None,
	ASCDisplayOptions::ImageDisplayMode::Other)
KESTRION_ENUM_VALUES(ASCDisplayOptions::GraphRenderMode, ASCDisplayOptions::GraphRenderMode::None,
	ASCDisplayOptions::GraphRenderMode::Other)
}
