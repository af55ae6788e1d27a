#pragma once

#include "host/core/Parameter.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/data/DataComponent.h"
#include "host/lib/display/GlAnnotation.h"
#include "host/lib/display/GlColormap.h"

#include <memory>
#include <optional>
#include <string>

namespace Kestrion
{
class Graph;

/// Drawable of a graph that it refers to without owning: edges as lines, nodes as dots, circles of
/// the node radius facing the eye, and node numbers as labels, as the graph's own display options
/// say (defaults when the graph has none). A graph that goes leaves it drawing nothing.
class GlGraph : public GlAnnotation, public SignalReceiver
{
public:
	/// How a graph is drawn; a data component of the graph (id "GlGraphDisplayOptions"), so the
	/// settings travel with it. Node features known to graphs here: "radius" and "diameter".
	class DisplayOptions : public DataComponent<DisplayOptions>
	{
	public:
		DisplayOptions() = default;
		DisplayOptions(const DisplayOptions& other);
		DisplayOptions& operator=(const DisplayOptions& other);
		std::string id() const override { return "GlGraphDisplayOptions"; }

		Parameter<Eigen::Vector4d> lineColor{"lineColor", Eigen::Vector4d(0, 0, 1, 1), this};
		Parameter<Eigen::Vector4d> pointColor{"pointColor", Eigen::Vector4d(1, 0, 0, 1), this};
		Parameter<Eigen::Vector4d> circleColor{"circleColor", Eigen::Vector4d(0, 1, 0, 1), this};
		/// Dots only at ends and branchings (nodes with other than two edges).
		Parameter<bool> onlyDrawNontrivialNodes{"onlyDrawNontrivialNodes", true, this};
		Parameter<bool> showNodeLabels{"showNodeLabels", false, this};
		/// The node feature whose size the circles show; none draws no circles.
		Parameter<std::optional<std::string>> circleFeatureName{"circleFeatureName", std::nullopt, this};
		Parameter<std::optional<std::string>> lineBlendingEdgeFeatureName{"lineBlendingEdgeFeatureName", std::nullopt, this};
		/// The node feature that colours the lines through the colour map; none keeps the line colour.
		Parameter<std::optional<std::string>> lineBlendingNodeFeatureName{"lineBlendingNodeFeatureName", std::nullopt, this};
		Parameter<GlColormap::Preset> colormap{"colormap", GlColormap::Viridis, this};
		Parameter<bool> drawDirectionOnLines{"drawDirectionOnLines", false, this};
		Parameter<double> pointSize{"pointSize", 8.0, this};
		Parameter<bool> showPoints{"showPoints", true, this};
		Parameter<double> lineWidth{"lineWidth", 3.0, this};
		Parameter<bool> showLines{"showLines", true, this};
	};

	explicit GlGraph(Graph* graph);
	~GlGraph() override;

	void setGraph(Graph* graph);
	/// Null once the graph went.
	Graph* graph() const { return m_graph; }

	Geometry::AlignedBox bounds() const override;
	void draw(const GlView& view) override;
	std::string typeName() const override { return "GlGraph"; }

private:
	Graph* m_graph = nullptr;
	std::unique_ptr<GL::VertexArray> m_lines;
	std::unique_ptr<GL::VertexArray> m_points;
	std::unique_ptr<GL::VertexArray> m_circles;
};
}
