// The two directions in which the display parameters and the style rules are held in step.
#include "anatomy/display/ASCDisplayOptions.h"

#include "anatomy/display/DefaultStyleSheets.h"
#include "host/core/Log.h"
#include "host/core/SignalBlocker.h"
#include "host/core/String.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Kestrion
{
using AnatomyPlugin::Selector;
using AnatomyPlugin::StyleSheet;
using AnatomyPlugin::operator""_sel;

namespace
{
using ImageDisplayMode = ASCDisplayOptions::ImageDisplayMode;
using GraphRenderMode = ASCDisplayOptions::GraphRenderMode;

// The rules the parameters stand for, parsed once; rules are found by their printed form.
struct RuleSelectors
{
	// Each parse result is dereferenced without a check, so a text added here must be a valid
	// selector.
	Selector all = *"*"_sel;
	Selector meshes = *"Meshes"_sel;
	Selector planes = *"Planes"_sel;
	Selector keypoints = *"Keypoints"_sel;
	Selector images = *"Images"_sel;
	Selector imagesFocus = *"Images:focus"_sel;
	Selector splines = *"Splines"_sel;
	Selector pointClouds = *"PointClouds"_sel;
	Selector graphs = *"Graphs"_sel;
};

// Built on the first call and kept for the rest of the program, so the references handed out stay
// valid.
const RuleSelectors& rules()
{
	static const RuleSelectors selectors;
	return selectors;
}

const std::string defaultValues = AnatomyPlugin::defaultValuesSheetName;
const std::string selectionBehavior = AnatomyPlugin::selectionBehaviorSheetName;

// The position of a text is the numeric value of its mode: writing indexes the array with the
// mode, and reading casts the found index back. Reordering or inserting texts would change the
// meaning of rules in both directions.
const char* const meshMaterialTexts[] = {"uniform", "color", "texture", "shader", "face_label", "vertex_label"};
// In the order of `GlPointCloud::MaterialMode`: texture is 1, color 2.
const char* const pointCloudMaterialTexts[] = {"uniform", "texture", "color", "label"};

template <std::size_t N>
std::string materialText(const char* const (&texts)[N], int mode)
{
	// The sign is tested before the cast to an unsigned type, so a negative mode cannot turn into
	// a huge index.
	return mode >= 0 && static_cast<std::size_t>(mode) < N ? texts[mode] : "";
}

// The inverse of `materialText`, ignoring case: "Texture" gives 2 with the mesh texts but 1 with
// the point cloud texts. An unknown text gives no mode, and the sync then leaves the parameter as
// it is.
template <std::size_t N>
std::optional<int> materialMode(const char* const (&texts)[N], const std::string& text)
{
	const std::string lower = String::toLowerCopy(text);
	for (std::size_t i = 0; i < N; ++i)
		if (lower == texts[i])
			return static_cast<int>(i);
	return std::nullopt;
}

// Both ends are allowed: 0 and 1 pass, while 1.5, NaN and infinity do not. Applied to values
// coming from the parameter as well as from the rule.
bool isUsableAlpha(double alpha)
{
	return std::isfinite(alpha) && alpha >= 0.0 && alpha <= 1.0;
}

// Returns the first rule whose selector prints the same. A null sheet is accepted, so the result
// of `findStyleSheet` can be passed in directly. The pointer refers to a rule held by the sheet
// and should be looked up again after any rewrite.
const StyleSheet::StyleRule* findRule(const StyleSheet* sheet, const Selector& selector)
{
	if (!sheet)
		return nullptr;
	for (const StyleSheet::StyleRule& rule : sheet->styleRules())
		if (rule.selector().str() == selector.str())
			return &rule;
	return nullptr;
}

// A missing rule and a missing property both come out as an empty optional, so callers need only
// one test.
template <typename T>
std::optional<T> declared(const StyleSheet::StyleRule* rule, const std::string& name)
{
	return rule ? rule->declaration().optionalParam<T>(name) : std::nullopt;
}
}

// ---- parameters to rules ---------------------------------------------------------------------

void ASCDisplayOptions::rewriteRules(std::initializer_list<RuleWrite> writes)
{
	// Everyone else hears the sheet changes; only the sync back into the parameters is silenced.
	// Each rewrite announces itself once: further announcements are edits its receivers made,
	// which the parameters must not miss.
	const DestructionWatch watch(m_destruction);
	// The counter has its own connection, so it still counts while the sync receiver is blocked.
	// With the two writes of `writeShowImages`, two announcements are expected; a third means a
	// receiver edited the sheets, and the parameters are read again.
	std::size_t announced = 0;
	const auto counter = m_styleSheets.signalValueChanged.connect([&announced] { ++announced; });
	for (const RuleWrite& write : writes)
	{
		// Receivers of the previous write may have deleted these options, so this is tested before
		// any member is touched.
		if (watch.destroyed())
			break;
		// Blocked for one write at a time; the blocker is released at the end of each pass.
		SignalBlocker noSync(m_styleSheets.signalValueChanged, m_ruleSyncReceiver);
		writeRule(write.sheetName, write.selector, write.setter);
	}
	// The counter's lambda refers to a local variable, so it must be disconnected before this
	// function returns.
	counter->disconnect();
	if (!watch.destroyed() && announced > writes.size())
		syncParametersFromStyleSheets();
}

void ASCDisplayOptions::rewriteRule(const std::string& sheetName, const Selector& selector,
	const std::function<void(Properties&)>& setter)
{
	rewriteRules({{sheetName, selector, setter}});
}

void ASCDisplayOptions::writeMeshRenderMode()
{
	// The starting values are those of the plain surface mode, which the default branch keeps. The
	// four modes are the four combinations of the two switches, with Intersection having both off;
	// `syncParametersFromStyleSheets` decodes the same combinations.
	bool surface = true;
	bool wireframe = false;
	switch (meshRenderMode.value())
	{
	case GlMesh::SurfaceAndWireframe: wireframe = true; break;
	case GlMesh::Wireframe: surface = false; wireframe = true; break;
	case GlMesh::Intersection: surface = false; break;
	default: break;
	}
	rewriteRule(defaultValues, rules().meshes, [&](Properties& p) {
		p.setParam("visibility_surface", surface);
		p.setParam("visibility_wireframe", wireframe);
	});
}

void ASCDisplayOptions::writeMeshMaterialMode()
{
	const std::string text = materialText(meshMaterialTexts, static_cast<int>(meshMaterialMode.value()));
	rewriteRule(defaultValues, rules().meshes, [&](Properties& p) { p.setParam("material_mode", text); });
}

void ASCDisplayOptions::writeDrawMeshCrossSections()
{
	const bool value = drawMeshCrossSections.value();
	rewriteRule(defaultValues, rules().meshes, [&](Properties& p) { p.setParam("visibility_cross_section", value); });
}

void ASCDisplayOptions::writeMeshAlpha()
{
	const double value = meshAlpha.value();
	// Tested before anything is written, so an unusable number never reaches the sheet.
	if (!isUsableAlpha(value))
	{
		// The rule keeps its alpha and the parameter goes back to it (to the default when the rule
		// has none usable), so panel and sheets still agree.
		Log::logf(Log::Error, "AnatomyPlugin.ASCDisplayOptions",
			"Refusing default alpha {}: it must be a number from 0 to 1.", value);
		// With 0.4 in the rule, an entered 1.5 puts the parameter back to 0.4. If the rule holds 3
		// or no alpha, the parameter's default is taken instead.
		const auto ruleAlpha = declared<double>(findRule(findStyleSheet(defaultValues), rules().all), "alpha");
		const double previous = ruleAlpha && isUsableAlpha(*ruleAlpha) ? *ruleAlpha : meshAlpha.defaultValue();
		// Putting the old value back must not start another rewrite of the rule, while other
		// receivers still hear of the change.
		SignalBlocker noRewrite(meshAlpha.signalValueChanged, m_ruleSyncReceiver);
		meshAlpha.setValue(previous);
		return;
	}
	// Alpha goes into the `*` rule, not the Meshes rule, and the sync reads it from there too.
	rewriteRule(defaultValues, rules().all, [&](Properties& p) { p.setParam("alpha", value); });
}

void ASCDisplayOptions::writeShowLabels()
{
	const bool value = showLabels.value();
	rewriteRule(defaultValues, rules().keypoints, [&](Properties& p) { p.setParam("show_label_text", value); });
}

void ASCDisplayOptions::writeShowDebugLabels()
{
	const bool value = showDebugLabels.value();
	rewriteRule(defaultValues, rules().keypoints, [&](Properties& p) { p.setParam("show_label_text_debug", value); });
}

void ASCDisplayOptions::writeShowImages()
{
	// Two switches in two sheets make up the mode: None is off/off, Focus is off/on, and All is
	// on/on, since a focused image has to stay visible as well.
	bool all = false;
	bool focus = false;
	switch (showImages.value())
	{
	case ImageDisplayMode::None: break;
	case ImageDisplayMode::Focus: focus = true; break;
	case ImageDisplayMode::All: all = focus = true; break;
	default: return;  // Other is a mix made in the sheets; it writes nothing.
	}
	// Together: a sync between the two would read a mix of old and new.
	rewriteRules({{defaultValues, rules().images, [&](Properties& p) { p.setParam("visibility", all); }},
		{selectionBehavior, rules().imagesFocus, [&](Properties& p) { p.setParam("visibility", focus); }}});
}

void ASCDisplayOptions::writeShowSplines()
{
	const bool value = showSplines.value();
	rewriteRule(defaultValues, rules().splines, [&](Properties& p) { p.setParam("visibility", value); });
}

void ASCDisplayOptions::writeShowPointclouds()
{
	const bool value = showPointclouds.value();
	rewriteRule(defaultValues, rules().pointClouds, [&](Properties& p) { p.setParam("visibility", value); });
}

void ASCDisplayOptions::writePointcloudMaterialMode()
{
	// Needs the point cloud texts: mode 2 is "color" here but "texture" in the mesh texts.
	const std::string text = materialText(pointCloudMaterialTexts, static_cast<int>(pointcloudMaterialMode.value()));
	rewriteRule(defaultValues, rules().pointClouds, [&](Properties& p) { p.setParam("material_mode", text); });
}

void ASCDisplayOptions::writeShowPlanes()
{
	const bool value = showPlanes.value();
	rewriteRule(defaultValues, rules().planes, [&](Properties& p) { p.setParam("visibility", value); });
}

void ASCDisplayOptions::writeGraphRenderMode()
{
	// The three are either all set or all empty, which is why the setter below tests only `point`
	// before reading all of them.
	std::optional<bool> point, line, circle;
	switch (graphRenderMode.value())
	{
	case GraphRenderMode::None: point = line = circle = false; break;
	case GraphRenderMode::CurveEdges: point = line = true; circle = false; break;
	case GraphRenderMode::DiameterEdges: point = line = circle = true; break;
	default: break;  // Other writes nothing, but the sheet and the rule are still made.
	}
	rewriteRule(defaultValues, rules().graphs, [&](Properties& p) {
		if (!point)
			return;
		p.setParam("visibility_point", *point);
		p.setParam("visibility_line", *line);
		p.setParam("visibility_circle_visualization", *circle);
	});
}

// ---- rules to parameters ---------------------------------------------------------------------

template <typename T>
bool ASCDisplayOptions::setFromStyleSheets(Parameter<T>& parameter, const T& value, void (ASCDisplayOptions::*rewrite)())
{
	// Sets a parameter from its rule without writing the same value back. The return value tells
	// whether these options still exist; on false the caller must return at once and touch no
	// member.
	const DestructionWatch watch(m_destruction);
	{
		// The inner block ends the silencing before the checks that follow. If the rule gives 0.4
		// and a receiver sets 0.6 meanwhile, that second change was silenced too, and the rule
		// would stay at 0.4 without the explicit rewrite below.
		SignalBlocker noRewrite(parameter.signalValueChanged, m_ruleSyncReceiver);
		parameter.setValue(value);
	}
	if (watch.destroyed())
		return false;
	// A receiver of the change may have set the parameter again while its rewrite was silenced:
	// the rule takes that value now.
	if (rewrite && !(parameter.value() == value))
		(this->*rewrite)();
	return !watch.destroyed();
}

// Reads the rules and sets the parameters one after another. A property that is missing or cannot
// be used leaves its parameter unchanged, so incomplete sheets never reset anything to a default.
void ASCDisplayOptions::syncParametersFromStyleSheets()
{
	// Both sheets must be there before anything is read, so no parameter is set while one of them
	// is still missing.
	if (!findStyleSheet(defaultValues) || !findStyleSheet(selectionBehavior))
		return;
	// Rules are looked up afresh at every step: a parameter set here may run a rewrite. A receiver
	// of a change on the way may delete these options with their collection: the sync ends there.
	const auto rule = [this](const std::string& sheet, const Selector& selector) {
		return findRule(findStyleSheet(sheet), selector);
	};

	if (const auto alpha = declared<double>(rule(defaultValues, rules().all), "alpha"); alpha && isUsableAlpha(*alpha))
		if (!setFromStyleSheets(meshAlpha, *alpha, &ASCDisplayOptions::writeMeshAlpha))
			return;

	// Only tests that the rule exists. Its pointer is not kept, because setting a parameter below
	// may change the sheet.
	if (rule(defaultValues, rules().meshes))
	{
		const auto surface = declared<bool>(rule(defaultValues, rules().meshes), "visibility_surface");
		const auto wireframe = declared<bool>(rule(defaultValues, rules().meshes), "visibility_wireframe");
		// The mode needs both switches; a rule declaring only one of them does not decide it.
		if (surface && wireframe)
		{
			// The reverse of `writeMeshRenderMode`: surface off with wireframe on gives Wireframe,
			// and both off gives Intersection.
			const GlMesh::RenderMode3d mode = *surface ? (*wireframe ? GlMesh::SurfaceAndWireframe : GlMesh::Surface)
													   : (*wireframe ? GlMesh::Wireframe : GlMesh::Intersection);
			if (!setFromStyleSheets(meshRenderMode, mode, &ASCDisplayOptions::writeMeshRenderMode))
				return;
		}
		if (const auto crossSection = declared<bool>(rule(defaultValues, rules().meshes), "visibility_cross_section"))
			if (!setFromStyleSheets(drawMeshCrossSections, *crossSection, &ASCDisplayOptions::writeDrawMeshCrossSections))
				return;
		// The text must be present and known before the index is cast, so the cast only sees
		// positions from the table.
		if (const auto text = declared<std::string>(rule(defaultValues, rules().meshes), "material_mode"))
			if (const auto mode = materialMode(meshMaterialTexts, *text))
				if (!setFromStyleSheets(meshMaterialMode, static_cast<GlMesh::MaterialMode>(*mode), &ASCDisplayOptions::writeMeshMaterialMode))
					return;
	}

	if (const auto visible = declared<bool>(rule(defaultValues, rules().planes), "visibility"))
		if (!setFromStyleSheets(showPlanes, *visible, &ASCDisplayOptions::writeShowPlanes))
			return;

	// The two label switches are independent: a missing one does not keep the other from being
	// read.
	if (const auto labels = declared<bool>(rule(defaultValues, rules().keypoints), "show_label_text"))
		if (!setFromStyleSheets(showLabels, *labels, &ASCDisplayOptions::writeShowLabels))
			return;
	if (const auto debugLabels = declared<bool>(rule(defaultValues, rules().keypoints), "show_label_text_debug"))
		if (!setFromStyleSheets(showDebugLabels, *debugLabels, &ASCDisplayOptions::writeShowDebugLabels))
			return;

	const auto all = declared<bool>(rule(defaultValues, rules().images), "visibility");
	const auto focus = declared<bool>(rule(selectionBehavior, rules().imagesFocus), "visibility");
	if (all && focus)
	{
		// Images visible in general but hidden on focus match no named mode and become Other.
		// `writeShowImages` writes nothing for Other, so such a mix in the sheets is kept.
		const ImageDisplayMode mode = *all ? (*focus ? ImageDisplayMode::All : ImageDisplayMode::Other)
										   : (*focus ? ImageDisplayMode::Focus : ImageDisplayMode::None);
		if (!setFromStyleSheets(showImages, mode, &ASCDisplayOptions::writeShowImages))
			return;
	}

	if (const auto visible = declared<bool>(rule(defaultValues, rules().splines), "visibility"))
		if (!setFromStyleSheets(showSplines, *visible))
			return;

	if (const auto visible = declared<bool>(rule(defaultValues, rules().pointClouds), "visibility"))
		if (!setFromStyleSheets(showPointclouds, *visible))
			return;
	// Uses the same table as `writePointcloudMaterialMode`, so a text written there comes back as
	// the same mode.
	if (const auto text = declared<std::string>(rule(defaultValues, rules().pointClouds), "material_mode"))
		if (const auto mode = materialMode(pointCloudMaterialTexts, *text))
			if (!setFromStyleSheets(pointcloudMaterialMode, static_cast<GlPointCloud::MaterialMode>(*mode)))
				return;

	const auto point = declared<bool>(rule(defaultValues, rules().graphs), "visibility_point");
	const auto line = declared<bool>(rule(defaultValues, rules().graphs), "visibility_line");
	const auto circle = declared<bool>(rule(defaultValues, rules().graphs), "visibility_circle_visualization");
	if (point && line && circle)
	{
		// Other is the fallback for mixes without a named mode, such as points on with lines off.
		// The circle switch selects between the two edge modes only when points and lines are both
		// on.
		GraphRenderMode mode = GraphRenderMode::Other;
		if (!*point && !*line && !*circle)
			mode = GraphRenderMode::None;
		else if (*point && *line)
			mode = *circle ? GraphRenderMode::DiameterEdges : GraphRenderMode::CurveEdges;
		if (!setFromStyleSheets(graphRenderMode, mode))
			return;
	}
}
}
