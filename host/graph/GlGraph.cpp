/*
 * Draws a graph as edge lines, node dots, circles and number labels, rebuilding their vertex data
 * on each drawn frame. The draw call copies the nodes out in index order, so edge ends and node
 * numbers index that copy directly, and maps positions to the world as vertices are appended.
 * Lines, dots and circles each fill a vertex array of their own, made on first use, and pass it to
 * the display programs. The graph is not owned: its deletion signal clears the pointer, after
 * which there is nothing to draw or bound.
 */
#include "host/graph/GlGraph.h"

#include "host/gl/VertexArray.h"
#include "host/graph/Graph.h"
#include "host/lib/data/DataComponentList.h"
#include "host/lib/display/DisplayPrograms.h"
#include "host/lib/display/GlView.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Kestrion
{
namespace
{
// Each segment spans 15 degrees and has its own two ends, so a circle takes 48 vertices.
constexpr int circleSegments = 24;

/// A node's value of a feature; empty for features graphs do not carry.
std::optional<double> nodeFeature(const Graph::NodeInfo& node, const std::string& name)
{
	if (name == "radius")
		return node.radius;
	if (name == "diameter")
		return 2.0 * node.radius;
	// An unknown name is no error: lines then keep their plain colour and no circles appear.
	return std::nullopt;
}
}

// The parameters are first built from their in-class initialisers, which tie them to this object,
// and then take over only the other's values.
GlGraph::DisplayOptions::DisplayOptions(const DisplayOptions& other)
	: DataComponent<DisplayOptions>(other)
{
	*this = other;
}

// Copies value by value, so a parameter added to the class must be added here too, or copies would
// miss it.
GlGraph::DisplayOptions& GlGraph::DisplayOptions::operator=(const DisplayOptions& other)
{
	lineColor = other.lineColor.value();
	pointColor = other.pointColor.value();
	circleColor = other.circleColor.value();
	onlyDrawNontrivialNodes = other.onlyDrawNontrivialNodes.value();
	showNodeLabels = other.showNodeLabels.value();
	circleFeatureName = other.circleFeatureName.value();
	lineBlendingEdgeFeatureName = other.lineBlendingEdgeFeatureName.value();
	lineBlendingNodeFeatureName = other.lineBlendingNodeFeatureName.value();
	colormap = other.colormap.value();
	drawDirectionOnLines = other.drawDirectionOnLines.value();
	pointSize = other.pointSize.value();
	showPoints = other.showPoints.value();
	lineWidth = other.lineWidth.value();
	showLines = other.showLines.value();
	return *this;
}

GlGraph::GlGraph(Graph* graph)
{
	setGraph(graph);
}

GlGraph::~GlGraph()
{
	// The connected handler captures this object and must not run once it is gone.
	disconnectFromAllSignals();
}

void GlGraph::setGraph(Graph* graph)
{
	// Setting the same graph again must not connect a second handler.
	if (graph == m_graph)
		return;
	// Without this, the deletion of the former graph would clear the pointer to the new one.
	if (m_graph)
		m_graph->signalDeleted.disconnect(this);
	m_graph = graph;
	if (m_graph)
		m_graph->signalDeleted.connect(this, [this](const Data*) { m_graph = nullptr; });
}

Geometry::AlignedBox GlGraph::bounds() const
{
	// Only node positions count, so circles may reach past this box.
	return m_graph ? m_graph->bounds() : Geometry::AlignedBox();
}

void GlGraph::draw(const GlView& view)
{
	if (!visible() || !m_graph || m_graph->numNodes() == 0)
		return;
	const DisplayOptions defaults;
	const DisplayOptions* found = m_graph->components().get<DisplayOptions>();
	// A reference into the graph's component or to the local defaults, which therefore have to
	// live until the end of the draw.
	const DisplayOptions& options = found ? *found : defaults;
	const GL::ViewState state = view.viewState();
	const Eigen::Matrix4d toWorld = m_graph->matrixToWorld();
	std::vector<Graph::NodeInfo> nodes;
	m_graph->forEachNode([&](Graph::Index, const Graph::NodeInfo& node) { nodes.push_back(node); });
	// Linear part times position plus translation; the matrix's bottom row is not used.
	auto world = [&](const Graph::NodeInfo& node) -> Eigen::Vector3d {
		return toWorld.block<3, 3>(0, 0) * node.position + toWorld.block<3, 1>(0, 3);
	};
	DisplayPrograms::DrawSettings settings;
	settings.color.w() = static_cast<float>(alpha());

	if (options.showLines.value() && !m_graph->edges().empty())
	{
		// Lines take the node feature through the colour map when one is named, else the line colour.
		const std::optional<std::string>& blend = options.lineBlendingNodeFeatureName.value();
		// Runs parallel to the nodes: values that are not finite are kept too, since skipping one
		// would shift the values of the nodes after it.
		std::vector<double> feature;
		std::optional<std::pair<double, double>> range;
		// A diameter colours as its radius: the same place in the range, without doubling huge
		// radii past the largest double.
		const std::optional<std::string> colouredBy = blend && *blend == "diameter" ? std::string("radius") : blend;
		if (colouredBy)
			for (const Graph::NodeInfo& node : nodes)
				if (const auto value = nodeFeature(node, *colouredBy))
				{
					// A value that is no finite number takes an end of the colour map, not the range.
					if (std::isfinite(*value))
						range = range ? std::pair(std::min(range->first, *value), std::max(range->second, *value)) : std::pair(*value, *value);
					feature.push_back(*value);
				}
		const double low = range ? range->first : 0.0, high = range ? range->second : 0.0;
		// Halved when the span of huge values of both signs overflows a double.
		const double scale = std::isfinite(high - low) ? 1.0 : 0.5;
		// Whether a value exists depends on the feature name alone, so the list is either full or,
		// for an unknown name, empty.
		const bool blended = !feature.empty() && feature.size() == nodes.size();
		std::vector<float> positions, colors;
		for (const Graph::Edge& edge : m_graph->edges())
			for (Graph::Index i : {edge.first, edge.second})
			{
				// Needs no range check: the graph accepts edges between existing nodes only and
				// renumbers them when a node goes.
				DisplayPrograms::appendVertex(positions, world(nodes[static_cast<std::size_t>(i)]));
				if (blended)
				{
					// Radii 1, 2 and 5 give 0, 0.25 and 1. With ends of -1.5e308 and 1.5e308 the
					// span overflows, so all terms are halved and a value of 0 still lands at 0.5.
					// When all finite values are equal, t is 0, which avoids dividing by zero.
					const double t = high > low ? (scale * feature[static_cast<std::size_t>(i)] - scale * low) / (scale * high - scale * low) : 0.0;
					const Eigen::Vector3f c = GlColormap::color(options.colormap.value(), t);
					colors.insert(colors.end(), {c.x(), c.y(), c.z(), 1.0f});
				}
			}
		// Made here rather than in the constructor, because a vertex array needs a current GL
		// context and stays tied to it.
		if (!m_lines)
			m_lines = std::make_unique<GL::VertexArray>();
		if (blended)
			m_lines->setAttribute(DisplayPrograms::ColorAttribute, colors, 4);
		else // the colours of an earlier frame may be fewer than the edges now
			m_lines->disableAttribute(DisplayPrograms::ColorAttribute);
		// Filled on both paths, and last, so the vertex count is that of the positions even when
		// the colour attribute is off.
		m_lines->setAttribute(DisplayPrograms::PositionAttribute, positions, 3);
		DisplayPrograms::DrawSettings lines = settings;
		lines.color = options.lineColor.value().cast<float>();
		// The option's own opacity and the drawable's multiply: 0.5 and 0.5 give 0.25.
		lines.color.w() *= static_cast<float>(alpha());
		lines.vertexColors = blended;
		DisplayPrograms::drawLines(state, lines, *m_lines, GL::VertexArray::Primitive::Lines, static_cast<float>(options.lineWidth.value()));
	}

	// Shared by dots and labels; lines and circles ignore it.
	std::vector<bool> drawn(nodes.size(), true);
	if (options.onlyDrawNontrivialNodes.value())
	{
		// Degrees in one walk over the edges: a neighbour list per node walks them once per node,
		// which made each frame of a long centreline take seconds.
		std::vector<int> degree(nodes.size(), 0);
		for (const Graph::Edge& edge : m_graph->edges())
		{
			++degree[static_cast<std::size_t>(edge.first)];
			++degree[static_cast<std::size_t>(edge.second)];
		}
		// In a chain 0-1-2 the degrees are 1, 2, 1, so nodes 0 and 2 stay. An isolated node has
		// degree 0 and stays as well.
		for (std::size_t i = 0; i < nodes.size(); ++i)
			drawn[i] = degree[i] != 2;
	}

	if (options.showPoints.value())
	{
		std::vector<float> positions;
		for (std::size_t i = 0; i < nodes.size(); ++i)
			if (drawn[i])
				DisplayPrograms::appendVertex(positions, world(nodes[i]));
		if (!m_points)
			m_points = std::make_unique<GL::VertexArray>();
		// Filled even when empty, as for a closed ring where each node has two edges: that sets
		// the vertex count to 0, so dots of an earlier frame do not linger.
		m_points->setAttribute(DisplayPrograms::PositionAttribute, positions, 3);
		DisplayPrograms::DrawSettings points = settings;
		points.color = options.pointColor.value().cast<float>();
		points.color.w() *= static_cast<float>(alpha());
		DisplayPrograms::drawPoints(state, points, *m_points, static_cast<float>(options.pointSize.value()));
	}

	if (const std::optional<std::string>& circleFeature = options.circleFeatureName.value())
	{
		std::vector<float> positions;
		for (const Graph::NodeInfo& node : nodes)
		{
			const std::optional<double> size = nodeFeature(node, *circleFeature);
			// Written as a negated comparison so that NaN is skipped along with zero and negative
			// sizes.
			if (!size || !(*size > 0.0))
				continue;
			// Both feature names draw the same circle: a radius of 3 reads as diameter 6 and is
			// halved back to 3.
			const double radius = *circleFeature == "diameter" ? 0.5 * *size : *size;
			const Eigen::Vector3d centre = world(node);
			// Taken per node, since the direction to the eye can differ from one centre to the
			// next. The two axes below span the plane across it; the second is as long as this
			// direction, so a round circle relies on unit length.
			const Eigen::Vector3d towards = state.towardsEye(centre);
			const Eigen::Vector3d u = towards.unitOrthogonal();
			const Eigen::Vector3d v = towards.cross(u);
			// Each step adds both ends of a segment, as separate lines need. The last one ends at
			// k = 24, a full turn, which closes the circle.
			for (int s = 0; s < circleSegments; ++s)
				for (int k : {s, s + 1})
				{
					const double angle = 2.0 * M_PI * k / circleSegments;
					DisplayPrograms::appendVertex(positions, centre + radius * (std::cos(angle) * u + std::sin(angle) * v));
				}
		}
		if (!m_circles)
			m_circles = std::make_unique<GL::VertexArray>();
		m_circles->setAttribute(DisplayPrograms::PositionAttribute, positions, 3);
		DisplayPrograms::DrawSettings circles = settings;
		circles.color = options.circleColor.value().cast<float>();
		circles.color.w() *= static_cast<float>(alpha());
		// The line width option applies to edges; circles keep a width of 1.
		DisplayPrograms::drawLines(state, circles, *m_circles, GL::VertexArray::Primitive::Lines, 1.0f);
	}

	if (options.showNodeLabels.value())
	{
		// The node numbers borrow this drawable's own label, so its text is saved here and put
		// back after the loop, and its visibility after each number.
		const std::string text = labelText();
		for (std::size_t i = 0; i < nodes.size(); ++i)
			if (drawn[i])
			{
				GlAnnotation& self = *this;
				self.setLabelText(std::to_string(i));
				const bool was = labelVisible();
				self.setLabelVisible(true);
				drawLabel(state, world(nodes[i]), Eigen::Vector2d(6.0, 0.0));
				self.setLabelVisible(was);
			}
		setLabelText(text);
	}
}
}
