#pragma once

#include "host/gl/VertexArray.h"
#include "host/lib/display/ViewState.h"

#include <Eigen/Core>

#include <vector>

namespace Kestrion
{
namespace GL
{
class Program;
class Texture;
}

/// The GL programs that the display objects draw with, built once per process on first use, and
/// the calls that set them up for one draw. Vertex attributes: 0 position, 1 normal, 2 colour
/// (RGBA). Every program cuts at an optional clip plane (n, d): what lies where n·x + d < 0 is
/// not drawn.
///
/// All functions draw nothing when GL or the program is not to be had.
namespace DisplayPrograms
{
enum AttributeLocation : unsigned int
{
	PositionAttribute = 0,
	NormalAttribute = 1,
	ColorAttribute = 2
};

/// Appends a point or direction in the single precision that vertex attributes take.
inline void appendVertex(std::vector<float>& values, const Eigen::Vector3d& p)
{
	values.insert(values.end(), {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
}

/// A plane that cuts nothing.
inline Eigen::Vector4d noClip()
{
	return Eigen::Vector4d(0.0, 0.0, 0.0, 1.0);
}

/// Shared settings of one draw call.
struct DrawSettings
{
	Eigen::Matrix4d model = Eigen::Matrix4d::Identity();
	/// The colour of every vertex, or the alpha that vertex colours are multiplied with.
	Eigen::Vector4f color = Eigen::Vector4f::Ones();
	bool vertexColors = false;
	Eigen::Vector4d clipPlane = noClip();
	/// Maps every depth onto the view's middle, so nothing is cut by the view's depth range.
	bool flatten = false;
};

/// Lines of `width` pixels (square ends; nothing for a width ≤ 0 or not finite). `primitive` is Lines or LineStrip.
void drawLines(const GL::ViewState& view, const DrawSettings& settings, const GL::VertexArray& vertices,
	GL::VertexArray::Primitive primitive, float width);

enum class PointShape : int
{
	Dot = 0,
	CrossHair = 1,
	Square = 2
};
/// Points of `size` pixels (nothing for a size ≤ 0 or not finite).
void drawPoints(const GL::ViewState& view, const DrawSettings& settings, const GL::VertexArray& vertices, float size,
	PointShape shape = PointShape::Dot);

/// One side's material of a lit surface.
struct Material
{
	Eigen::Vector3f ambient = Eigen::Vector3f::Ones();
	Eigen::Vector3f diffuse = Eigen::Vector3f::Ones();
	Eigen::Vector3f specular = Eigen::Vector3f::Constant(0.1f);
	float shininess = 50.0f;
};
/// Lit triangles (a light at the eye), front and back faces with their own material; with
/// `settings.vertexColors` the vertex colours stand for ambient and diffuse colour. Without
/// normals (`lit` false) every pixel takes its plain colour.
void drawSurface(const GL::ViewState& view, const DrawSettings& settings, const GL::VertexArray& vertices,
	const Material& front, const Material& back, bool lit, bool indexed = false);

/// The picture of one image along the view's middle plane: every pixel samples the texture
/// (single channel, values in storage units; 2D for an image of one slice, else 3D) at its
/// world position through `worldToTexture`
/// (world to texture coordinates 0 … 1), maps storage to original values through the shift and
/// scale, and shows them as gray with window and level. Pixels outside the image stay untouched.
/// The scale is that of the texture's values: the image's, times what the texture holds per
/// stored value where that is not 1 (wider than a double, so that the product cannot overflow).
void drawImageSlice(const GL::ViewState& view, const GL::Texture& image, const Eigen::Matrix4d& worldToTexture,
	double shift, long double scale, double window, double level);

/// The picture of a label map along the view's middle plane, like `drawImageSlice` but without
/// interpolation: each pixel shows the colour of its voxel's value (rounded, modulo 256) from
/// `colorTable`, a 256 × 1 RGBA texture, blended by its alpha; values of a transparent colour
/// leave their pixels untouched.
void drawLabelSlice(const GL::ViewState& view, const GL::Texture& image, const Eigen::Matrix4d& worldToTexture, double shift,
	long double scale, unsigned int colorTable);
}
}
