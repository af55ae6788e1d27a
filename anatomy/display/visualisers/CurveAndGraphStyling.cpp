// Point clouds, splines, polylines and graphs of a structure visualiser.
#include "anatomy/display/CarriedComponent.h"
#include "anatomy/display/visualisers/AnatomicalStructureVisualiser.h"
#include "anatomy/display/visualisers/ElementStyle.h"
#include "host/lib/data/DataComponentList.h"

namespace Kestrion
{
using AnatomyPlugin::ContentType;

namespace
{
// Splits a four-part colour into the object's colour and its opacity: (1, 0.5, 0, 0.25) gives
// colour (1, 0.5, 0) and alpha 0.25.
void applyColor(GlAnnotation& object, const Eigen::Vector4d& color)
{
	object.setColor(color.head<3>());
	object.setAlpha(color.w());
}

/// A text property when present and not empty.
std::optional<std::string> nonEmptyText(const Properties& style, const std::string& name)
{
	// An empty text counts as unset, so a style sheet can cancel a feature name inherited from a
	// broader rule by giving an empty one.
	std::optional<std::string> text = style.paramText(name);
	return text && !text->empty() ? text : std::nullopt;
}

/// Shared by the smooth and the straight drawing of a spline.
void applyCurveStyle(GlPointBasedAnnotation& object, const Properties& style)
{
	// Without style values a curve has no label, point size 0 and line width 1; both drawings
	// share these defaults, so switching between them keeps the look.
	object.setLabelVisible(ElementStyle::read(style, "show_label_text", false));
	object.setPointSize(ElementStyle::read(style, "point_size", 0.0f));
	object.setLineWidth(static_cast<float>(ElementStyle::read(style, "line_width", 1.0)));
	applyColor(object, ElementStyle::color(style, "color"));
}
}

std::unique_ptr<GlPointCloud> AnatomicalStructureVisualiser::createGlPointCloud(const PointCloud& cloud)
{
	// Shown as the drawable starts out until its first update.
	return std::make_unique<GlPointCloud>(const_cast<PointCloud*>(&cloud), false);
}

void AnatomicalStructureVisualiser::updateGlPointCloud(const std::string& key, const PointCloud&, GlPointCloud& object,
	DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
	const Properties& attributes)
{
	const Properties style = ElementStyle::resolve(components, owner, ContentType::PointClouds, key, attributes, pseudoClasses);
	// Visibility is settled first, and a hidden cloud returns before the remaining properties are
	// read; they are applied by the first update that finds it visible.
	object.setVisible(ElementStyle::read(style, "visibility", true));
	if (!object.visible())
		return;
	// Taken from the owning structure and not from the style, so a sheet can't override it.
	object.setShowIn2D(owner.is2D());
	applyColor(object, ElementStyle::color(style, "color"));
	object.setLabelVisible(ElementStyle::read(style, "show_label_text", false));
	object.setPointSize(ElementStyle::read(style, "point_size", 5.0f));
	const std::string material = ElementStyle::read<std::string>(style, "material_mode", "uniform");
	// Uniform is also the fallback: a `material_mode` that matches none of the three names below,
	// such as a misspelt one, ends up here without an error.
	int mode = GlPointCloud::Uniform;
	if (material == "texture")
		mode = GlPointCloud::Texture;
	else if (material == "color")
		mode = GlPointCloud::Color;
	else if (material == "label")
		mode = GlPointCloud::Label;
	object.setMaterialMode(mode);
}

std::unique_ptr<GlSpline> AnatomicalStructureVisualiser::createGlSpline(const Spline& spline)
{
	// The object draws its own copy of the spline, so later edits to the stored one show only
	// after `updateGlSpline` carries them over.
	auto object = std::make_unique<GlSpline>(new Spline(spline), true);
	// Starts hidden because the style, not yet known here, decides whether this object or the
	// polyline for the same spline is shown.
	object->setVisible(false);
	return object;
}

void AnatomicalStructureVisualiser::updateGlSpline(const std::string& key, const Spline& spline, GlSpline& object,
	DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
	const Properties& attributes)
{
	const Properties style = ElementStyle::resolve(components, owner, ContentType::Splines, key, attributes, pseudoClasses);
	// Complements the test in `updateGlPolyLine`. With `visibility` true, `smooth_spline` true
	// shows this object and false shows the polyline; with `visibility` false both are hidden, so
	// the two are not shown together.
	object.setVisible(ElementStyle::read(style, "visibility", true) && ElementStyle::read(style, "smooth_spline", true));
	if (!object.visible())
		return;
	// Refreshes the copy made in `createGlSpline` from the stored spline: the closed flag and the
	// points both have to be passed on, or the drawing would lag behind the data.
	object.spline()->setClosed(spline.isClosed());
	object.setSplinePoints(spline.getPoints());
	object.setHighlighted(false);
	applyCurveStyle(object, style);
	// The default of 0 means a plain line. For the tube's end the entry's attribute beats the
	// style: `tubeEndT` 0.4 with `tube_end_t` 0.8 gives 0.4, without the attribute 0.8, and with
	// neither 1.0.
	const double thickness = ElementStyle::read(style, "tube_thickness", 0.0);
	// The entry's own end, when it is a number, like the style's.
	const double tubeEnd = ElementStyle::read(attributes, "tubeEndT", ElementStyle::read(style, "tube_end_t", 1.0));
	// Zero and negative thicknesses both fall through to line mode, where thickness and end are
	// left as they were.
	if (thickness > 0.0)
	{
		object.setRenderMode(GlSpline::Tube);
		object.setTubeThickness(thickness);
		object.setTubeEndT(tubeEnd);
	}
	else
		object.setRenderMode(GlSpline::Line);
}

std::unique_ptr<GlPolyLine> AnatomicalStructureVisualiser::createGlPolyLine(const Spline& spline)
{
	auto object = std::make_unique<GlPolyLine>();
	object->setPoints(spline.getPoints());
	// Hidden until the first update, for the same reason as the smooth spline.
	object->setVisible(false);
	return object;
}

void AnatomicalStructureVisualiser::updateGlPolyLine(const std::string& key, const Spline& spline, GlPolyLine& object,
	DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
	const Properties& attributes)
{
	const Properties style = ElementStyle::resolve(components, owner, ContentType::Splines, key, attributes, pseudoClasses);
	// The negated half of the pair in `updateGlSpline`; both must read `smooth_spline` with the
	// same default, or an unstyled spline would be drawn twice or not at all.
	object.setVisible(ElementStyle::read(style, "visibility", true) && !ElementStyle::read(style, "smooth_spline", true));
	if (!object.visible())
		return;
	object.setPoints(spline.getPoints());
	applyCurveStyle(object, style);
}

std::unique_ptr<GlGraph> AnatomicalStructureVisualiser::createGlGraph(const Graph& graph)
{
	// Unlike a spline, the graph is not copied: the object points at the store's own graph.
	auto object = std::make_unique<GlGraph>(const_cast<Graph*>(&graph));
	object->setVisible(false);
	return object;
}

void AnatomicalStructureVisualiser::updateGlGraph(const std::string& key, const Graph& graph, GlGraph& object,
	DataComponentList& components, const std::set<std::string>& pseudoClasses, const AnatomicalStructure& owner,
	const Properties& attributes)
{
	const Properties style = ElementStyle::resolve(components, owner, ContentType::Graphs, key, attributes, pseudoClasses);
	const bool labels = ElementStyle::read(style, "show_node_labels", false);
	const bool lines = ElementStyle::read(style, "visibility_line", true);
	const bool circles = ElementStyle::read(style, "visibility_circle_visualization", true);
	const bool points = ElementStyle::read(style, "visibility_point", true);
	// No overall `visibility` is read for graphs. The object hides only when all four parts are
	// off, and as lines, circles and points default to on, a sheet has to switch off those three
	// while labels stay off.
	object.setVisible(labels || lines || circles || points);
	if (!object.visible())
		return;
	// Read into locals before the options are fetched, so the writes below only copy finished
	// values.
	const Eigen::Vector4d lineColor = ElementStyle::color(style, "color_line");
	const Eigen::Vector4d pointColor = ElementStyle::color(style, "color_point");
	const Eigen::Vector4d circleColor = ElementStyle::color(style, "color_circle_visualization");
	const std::string colormap = ElementStyle::read<std::string>(style, "colormap", "Viridis");
	// The graph is the store's; its display options travel with it. A listener to the options
	// may drop the graph, or take the options out: nothing is written to them after that.
	Graph& target = const_cast<Graph&>(graph);
	// Set again on every update, so the object follows the graph passed in now and not the one it
	// was created with.
	object.setGraph(&target);
	// A receiver of options made here may take them out again.
	GlGraph::DisplayOptions* options =
		carriedComponent<GlGraph::DisplayOptions>(target, [] { return std::make_unique<GlGraph::DisplayOptions>(); });
	if (!options)
		return;
	// Each assignment is a separate step because `writeWhileHeld` checks before every one that the
	// graph is alive and still holds the options. If a listener to the third write drops the
	// graph, the remaining eleven are skipped. Switched-off circles are expressed by clearing
	// `circleFeatureName`, whereas points, lines and labels have flags of their own.
	ElementStyle::writeWhileHeld(target, *options, {
		[&] { options->lineColor = lineColor; },
		[&] { options->pointColor = pointColor; },
		[&] { options->circleColor = circleColor; },
		[&] { options->onlyDrawNontrivialNodes = ElementStyle::read(style, "only_draw_nontrivial_nodes", true); },
		[&] { options->showNodeLabels = labels; },
		[&] { options->circleFeatureName = circles ? nonEmptyText(style, "circle_visualization_feature_name") : std::nullopt; },
		[&] { options->lineBlendingEdgeFeatureName = nonEmptyText(style, "line_blending_edge_feature_name"); },
		[&] { options->lineBlendingNodeFeatureName = nonEmptyText(style, "line_blending_node_feature_name"); },
		[&] { options->colormap = GlColormap::stringToPreset(colormap); },
		[&] { options->drawDirectionOnLines = ElementStyle::read(style, "draw_direction_on_lines", false); },
		[&] { options->pointSize = ElementStyle::read(style, "point_size", 8.0); },
		[&] { options->showPoints = points; },
		[&] { options->lineWidth = ElementStyle::read(style, "line_width", 3.0); },
		[&] { options->showLines = lines; },
	});
}
}
