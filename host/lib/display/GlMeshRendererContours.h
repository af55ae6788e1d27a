#pragma once

#include "host/core/Configurable.h"
#include "host/core/Parameter.h"

#include <Eigen/Core>

#include <memory>

namespace Kestrion
{
class MeshGl;
namespace GL
{
class VertexArray;
struct ViewState;
}

/// Draws where the view's plane (`GL::ViewState::plane`) cuts a mesh, as lines. The cut is
/// computed on the CPU from the mesh as it is at draw time, so edits show without any rebuild.
class GlMeshRendererContours
{
public:
	/// Colour (RGBA) and width in pixels; a width of 0 draws nothing.
	class DisplayOptions : public Configurable
	{
	public:
		DisplayOptions() = default;
		Parameter<Eigen::Vector4d> color{"color", Eigen::Vector4d::Ones(), this};
		Parameter<double> lineWidth{"lineWidth", 1.0, this};
	};

	GlMeshRendererContours();
	~GlMeshRendererContours();
	GlMeshRendererContours(const GlMeshRendererContours&) = delete;
	GlMeshRendererContours& operator=(const GlMeshRendererContours&) = delete;

	/// `transparency` stands for an order-independent transparency pass, which this renderer
	/// does not take part in: null is the only value used.
	void render(const MeshGl& mesh, const DisplayOptions& options, const GL::ViewState& view, const void* transparency = nullptr);
	/// The same with the mesh placed by `meshToWorld` instead of its own matrix.
	void render(const MeshGl& mesh, const Eigen::Matrix4d& meshToWorld, const DisplayOptions& options, const GL::ViewState& view);

private:
	std::unique_ptr<GL::VertexArray> m_lines;
};
}
