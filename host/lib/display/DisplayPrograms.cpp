#include "host/lib/display/DisplayPrograms.h"

#include "host/gl/Context.h"
#include "host/gl/Program.h"
#include "host/gl/Texture.h"

#include <epoxy/gl.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace Kestrion::DisplayPrograms
{
namespace
{
// Positions are placed by the model matrix, cut by the clip plane, then projected.
const char* const positionVertexShader = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_color;
uniform mat4 u_worldToClip;
uniform mat4 u_model;
uniform mat3 u_normalModel;
uniform vec4 u_clipPlane;
uniform vec4 u_color;
uniform int u_vertexColors;
uniform int u_flatten;
out vec4 v_color;
out vec3 v_normal;
out float v_clip;
void main()
{
	vec4 world = u_model * vec4(a_position, 1.0);
	gl_Position = u_worldToClip * world;
	if (u_flatten != 0)
		gl_Position.z = 0.0;
	v_clip = dot(u_clipPlane, world);
	gl_ClipDistance[0] = v_clip;
	v_normal = u_normalModel * a_normal;
	v_color = u_vertexColors != 0 ? vec4(a_color.rgb, a_color.a * u_color.a) : u_color;
}
)";

// Each segment becomes a screen-aligned quad `u_width` pixels wide, extended by half the width
// at both ends so that consecutive segments close their joints.
const char* const wideLineGeometryShader = R"(
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
in vec4 v_color[];
in float v_clip[];
out vec4 g_color;
uniform vec2 u_viewport;
uniform float u_width;
void emit(vec4 p, vec2 offset, int i)
{
	gl_Position = p + vec4(offset / (0.5 * u_viewport) * p.w, 0.0, 0.0);
	gl_ClipDistance[0] = v_clip[i];
	g_color = v_color[i];
	EmitVertex();
}
void main()
{
	vec4 p0 = gl_in[0].gl_Position;
	vec4 p1 = gl_in[1].gl_Position;
	vec2 s0 = p0.xy / p0.w * 0.5 * u_viewport;
	vec2 s1 = p1.xy / p1.w * 0.5 * u_viewport;
	vec2 d = s1 - s0;
	float len = length(d);
	vec2 dir = len > 1e-6 ? d / len : vec2(1.0, 0.0);
	vec2 side = vec2(-dir.y, dir.x) * 0.5 * u_width;
	vec2 along = dir * 0.5 * u_width;
	emit(p0, -along + side, 0);
	emit(p0, -along - side, 0);
	emit(p1, along + side, 1);
	emit(p1, along - side, 1);
	EndPrimitive();
}
)";

const char* const lineFragmentShader = R"(
in vec4 g_color;
out vec4 fragColor;
void main()
{
	fragColor = g_color;
}
)";

const char* const pointFragmentShader = R"(
in vec4 v_color;
uniform int u_shape;
uniform float u_size;
out vec4 fragColor;
void main()
{
	vec2 c = gl_PointCoord * 2.0 - 1.0;
	if (u_shape == 0 && dot(c, c) > 1.0)
		discard;
	// A cross of lines a third of the size thick, at least one pixel.
	float half_bar = max(1.0, u_size / 3.0) / u_size;
	if (u_shape == 1 && abs(c.x) > half_bar && abs(c.y) > half_bar)
		discard;
	fragColor = v_color;
}
)";

const char* const surfaceFragmentShader = R"(
in vec4 v_color;
in vec3 v_normal;
uniform int u_lit;
uniform int u_vertexColors;
uniform vec3 u_towardsEye;
uniform vec3 u_ambient[2];
uniform vec3 u_diffuse[2];
uniform vec3 u_specular[2];
uniform float u_shininess[2];
uniform vec4 u_color;
out vec4 fragColor;
void main()
{
	if (u_lit == 0)
	{
		fragColor = v_color;
		return;
	}
	int side = gl_FrontFacing ? 0 : 1;
	vec3 n = normalize(v_normal);
	if (!gl_FrontFacing)
		n = -n;
	float diffuse = max(dot(n, u_towardsEye), 0.0);
	// The light sits at the eye, so the half vector is the eye direction.
	float specular = diffuse > 0.0 ? pow(diffuse, u_shininess[side]) : 0.0;
	vec3 ambient = u_vertexColors != 0 ? v_color.rgb : u_ambient[side];
	vec3 base = u_vertexColors != 0 ? v_color.rgb : u_diffuse[side];
	vec3 rgb = 0.25 * ambient + 0.75 * diffuse * base + specular * u_specular[side];
	fragColor = vec4(min(rgb, vec3(1.0)), v_color.a);
}
)";

// One triangle over the viewport; each pixel's world position comes from its normalised device
// coordinates on the view's middle plane (depth 0).
const char* const sliceVertexShader = R"(
out vec2 v_ndc;
void main()
{
	vec2 corner = vec2(float((gl_VertexID & 1) * 2), float((gl_VertexID >> 1) * 2));
	v_ndc = corner * 2.0 - 1.0;
	gl_Position = vec4(v_ndc, 0.0, 1.0);
}
)";

// What both slice programs share: the pixel's texture coordinate in the image and nothing drawn
// outside it.
// A single slice lives in a 2D texture (IMAGE_2D): 2D textures reach sizes 3D ones do not.
const char* const sliceFragmentHead = R"(
in vec2 v_ndc;
uniform mat4 u_clipToTexture;
#ifdef IMAGE_2D
uniform sampler2D u_image;
float sampleImage(vec3 coordinate) { return texture(u_image, coordinate.xy).r; }
ivec3 voxelCount() { return ivec3(textureSize(u_image, 0), 1); }
float fetchImage(ivec3 voxel) { return texelFetch(u_image, voxel.xy, 0).r; }
#else
uniform sampler3D u_image;
float sampleImage(vec3 coordinate) { return texture(u_image, coordinate).r; }
ivec3 voxelCount() { return textureSize(u_image, 0); }
float fetchImage(ivec3 voxel) { return texelFetch(u_image, voxel, 0).r; }
#endif
out vec4 fragColor;
vec3 imageCoordinate()
{
	vec4 t = u_clipToTexture * vec4(v_ndc, 0.0, 1.0);
	vec3 coordinate = t.xyz / t.w;
	if (any(lessThan(coordinate, vec3(0.0))) || any(greaterThan(coordinate, vec3(1.0))))
		discard;
	return coordinate;
}
)";

// Gray from the stored value: the level and the slope are in storage units, so original values
// or a window beyond single precision, which a mapping may give, never reach the GPU. A
// difference beyond the floats is infinite and still clamps to black or white.
const char* const sliceFragmentBody = R"(
uniform float u_storedLevel;
uniform float u_grayPerStored;
void main()
{
	float stored = sampleImage(imageCoordinate());
	float gray = clamp(0.5 + (stored - u_storedLevel) * u_grayPerStored, 0.0, 1.0);
	fragColor = vec4(vec3(gray), 1.0);
}
)";

// Labels are never blended between voxels: each pixel takes its voxel's value and that value's
// colour from a table of 256 (the value modulo 256); transparent colours leave the pixel as it is.
const char* const labelSliceFragmentBody = R"(
uniform sampler2D u_colors;
uniform float u_shift;
uniform float u_scale;
float original(float stored)
{
	return stored / u_scale - u_shift;
}
void main()
{
	ivec3 size = voxelCount();
	ivec3 voxel = clamp(ivec3(floor(imageCoordinate() * vec3(size))), ivec3(0), size - 1);
	int index = ((int(round(original(fetchImage(voxel)))) % 256) + 256) % 256;
	vec4 color = texelFetch(u_colors, ivec2(index, 0), 0);
	if (color.a <= 0.0)
		discard;
	fragColor = color;
}
)";

using Stage = GL::Program::Stage;

/// The calling thread's programs, compiled on its first draw. Each thread has its own: the
/// uniforms a draw sets are state of the program object, which contexts share, so one program
/// drawn with from two threads at once drew with the other's settings now and then. They go when
/// the thread ends, while its context is still current (it was made current before them).
struct Programs
{
	std::unique_ptr<GL::Program> lines;
	std::unique_ptr<GL::Program> points;
	std::unique_ptr<GL::Program> surface;
	std::unique_ptr<GL::Program> slice;
	std::unique_ptr<GL::Program> labelSlice;
	std::unique_ptr<GL::Program> slice2d;
	std::unique_ptr<GL::Program> labelSlice2d;
};

std::unique_ptr<GL::Program> build(std::vector<GL::Program::Shader> shaders)
{
	auto program = std::make_unique<GL::Program>(std::move(shaders), std::string(), GL::Compilation::Immediate);
	return program->valid() ? std::move(program) : nullptr;
}

Programs buildPrograms()
{
	Programs p;
	if (!GL::Context::makeCurrent())
		return p;
	p.lines = build({{Stage::Vertex, positionVertexShader, true}, {Stage::Geometry, wideLineGeometryShader, true},
		{Stage::Fragment, lineFragmentShader, true}});
	p.points = build({{Stage::Vertex, positionVertexShader, true}, {Stage::Fragment, pointFragmentShader, true}});
	p.surface = build({{Stage::Vertex, positionVertexShader, true}, {Stage::Fragment, surfaceFragmentShader, true}});
	for (const bool flat : {false, true})
	{
		const std::string head = std::string(flat ? "#define IMAGE_2D\n" : "") + sliceFragmentHead;
		(flat ? p.slice2d : p.slice) = build({{Stage::Vertex, sliceVertexShader, true}, {Stage::Fragment, head + sliceFragmentBody, true}});
		(flat ? p.labelSlice2d : p.labelSlice) =
			build({{Stage::Vertex, sliceVertexShader, true}, {Stage::Fragment, head + labelSliceFragmentBody, true}});
	}
	return p;
}

const Programs& programs()
{
	thread_local const Programs built = buildPrograms();
	return built;
}

bool clipping(const Eigen::Vector4d& plane)
{
	return plane.head<3>().squaredNorm() > 0.0;
}

/// What turns a normal with the model: the inverse transpose of its linear part, which keeps
/// normals across a surface that the model stretches or shears (the linear part itself tilts
/// them along the stretch). A part without inverse is taken as it is.
Eigen::Matrix3d normalModel(const Eigen::Matrix4d& model)
{
	const Eigen::Matrix3d linear = model.block<3, 3>(0, 0);
	Eigen::Matrix3d inverse;
	bool invertible = false;
	double determinant = 0.0;
	linear.computeInverseAndDetWithCheck(inverse, determinant, invertible);
	return invertible && inverse.allFinite() ? Eigen::Matrix3d(inverse.transpose()) : linear;
}

/// Uniforms of the shared vertex stage; makes the program current.
bool prepare(GL::Program* program, const GL::ViewState& view, const DrawSettings& settings)
{
	if (!program || !program->enable())
		return false;
	program->setArgument("u_worldToClip", view.worldToClip());
	program->setArgument("u_model", settings.model);
	program->setArgument("u_normalModel", normalModel(settings.model));
	program->setArgument("u_clipPlane", settings.clipPlane);
	program->setArgument("u_color", settings.color);
	program->setArgument("u_vertexColors", settings.vertexColors ? 1 : 0);
	program->setArgument("u_flatten", settings.flatten ? 1 : 0);
	if (clipping(settings.clipPlane))
		glEnable(GL_CLIP_DISTANCE0);
	return true;
}

/// A width or size in pixels that draws something: positive and finite. The driver refuses a
/// NaN point size and draws with the size before it.
bool drawableSize(float pixels)
{
	return pixels > 0.0f && std::isfinite(pixels);
}

/// The program stays bound: the next object most often draws with the same one, and every
/// program is bound before it draws, so unbinding would only make the driver validate again.
void finish()
{
	glDisable(GL_CLIP_DISTANCE0);
}
}

void drawLines(const GL::ViewState& view, const DrawSettings& settings, const GL::VertexArray& vertices,
	GL::VertexArray::Primitive primitive, float width)
{
	GL::Program* program = programs().lines.get();
	if (!drawableSize(width) || vertices.vertexCount() < 2 || !prepare(program, view, settings))
		return;
	program->setArgument("u_viewport", Eigen::Vector2f(view.viewportSize.cast<float>()));
	program->setArgument("u_width", width);
	vertices.draw(primitive);
	finish();
}

void drawPoints(const GL::ViewState& view, const DrawSettings& settings, const GL::VertexArray& vertices, float size,
	PointShape shape)
{
	GL::Program* program = programs().points.get();
	if (!drawableSize(size) || vertices.vertexCount() == 0 || !prepare(program, view, settings))
		return;
	program->setArgument("u_shape", static_cast<int>(shape));
	program->setArgument("u_size", size);
	glEnable(GL_PROGRAM_POINT_SIZE);
	// The point size is a fixed-function setting while the program writes none.
	glPointSize(size);
	vertices.draw(GL::VertexArray::Primitive::Points);
	finish();
}

void drawSurface(const GL::ViewState& view, const DrawSettings& settings, const GL::VertexArray& vertices,
	const Material& front, const Material& back, bool lit, bool indexed)
{
	GL::Program* program = programs().surface.get();
	if (!prepare(program, view, settings))
		return;
	const Eigen::Vector3d eye = view.towardsEye(view.viewMatrix.inverse().block<3, 1>(0, 3));
	program->setArgument("u_lit", lit ? 1 : 0);
	program->setArgument("u_towardsEye", Eigen::Vector3f(eye.cast<float>()));
	// Names spelled out: building them would cost allocations on every draw.
	static const char* const names[2][4] = {{"u_ambient[0]", "u_diffuse[0]", "u_specular[0]", "u_shininess[0]"},
		{"u_ambient[1]", "u_diffuse[1]", "u_specular[1]", "u_shininess[1]"}};
	const Material* sides[2] = {&front, &back};
	for (int i = 0; i < 2; ++i)
	{
		program->setArgument(names[i][0], sides[i]->ambient);
		program->setArgument(names[i][1], sides[i]->diffuse);
		program->setArgument(names[i][2], sides[i]->specular);
		program->setArgument(names[i][3], sides[i]->shininess);
	}
	// A model matrix that mirrors turns the triangles' winding on the screen: the faces whose
	// normals face the eye would pass for back faces, take the back material and be lit from behind.
	const bool mirrored = settings.model.block<3, 3>(0, 0).determinant() < 0.0;
	if (mirrored)
		glFrontFace(GL_CW);
	if (indexed)
		vertices.drawIndexed(GL::VertexArray::Primitive::Triangles);
	else
		vertices.draw(GL::VertexArray::Primitive::Triangles);
	if (mirrored)
		glFrontFace(GL_CCW);
	finish();
}

namespace
{
/// The settings both slice programs share; makes the program current with the image on unit 0.
bool prepareSlice(GL::Program* program, const GL::ViewState& view, const GL::Texture& image, const Eigen::Matrix4d& worldToTexture)
{
	if (!program || !program->enable())
		return false;
	program->setArgument("u_clipToTexture", Eigen::Matrix4d(worldToTexture * view.worldToClip().inverse()));
	glBindTextureUnit(0, image.id());
	program->setArgument("u_image", 0);
	return true;
}

/// `value` within single precision: the largest float of its sign for one beyond, and with
/// `keepNonZero` the least of its sign for one below (a slope that must not become 0).
float toFloat(long double value, bool keepNonZero = false)
{
	const long double largest = std::numeric_limits<float>::max();
	const long double least = keepNonZero ? std::numeric_limits<float>::min() : 0.0L;
	const long double magnitude = std::clamp(std::fabs(value), least, largest);
	return static_cast<float>(value < 0 ? -magnitude : magnitude);
}

/// Draws the one triangle over the viewport and releases the slice program and its textures.
void finishSlice(GL::Program* program, int textureUnits)
{
	// The program draws one triangle from its vertex ids; core GL still wants a vertex array bound,
	// one of this thread's context.
	thread_local const GL::VertexArray empty;
	empty.draw(GL::VertexArray::Primitive::Triangles, 0, 3);
	for (int unit = 0; unit < textureUnits; ++unit)
		glBindTextureUnit(static_cast<GLuint>(unit), 0);
	program->disable();
}
}

void drawImageSlice(const GL::ViewState& view, const GL::Texture& image, const Eigen::Matrix4d& worldToTexture,
	double shift, long double scale, double window, double level)
{
	GL::Program* program = (image.is3D() ? programs().slice : programs().slice2d).get();
	if (!prepareSlice(program, view, image, worldToTexture))
		return;
	// With original = stored / scale − shift, gray = ½ + ½ (original − level) / (½ window) is
	// ½ + (stored − (level + shift) · scale) / (window · scale). Worked out with the wider
	// exponent of long double, where no sum or product of doubles overflows, and only then
	// brought within the floats: originals or a window beyond them, which a mapping may give,
	// would be infinite or zero on the GPU, and turn pixels black or NaN.
	const long double storedLevel = (static_cast<long double>(level) + shift) * scale;
	const long double grayPerStored = 1.0L / (static_cast<long double>(window > 0.0 ? window : 1e-12) * scale);
	program->setArgument("u_storedLevel", toFloat(storedLevel));
	program->setArgument("u_grayPerStored", toFloat(grayPerStored, true));
	finishSlice(program, 1);
}

void drawLabelSlice(const GL::ViewState& view, const GL::Texture& image, const Eigen::Matrix4d& worldToTexture, double shift,
	long double scale, unsigned int colorTable)
{
	GL::Program* program = (image.is3D() ? programs().labelSlice : programs().labelSlice2d).get();
	if (!prepareSlice(program, view, image, worldToTexture))
		return;
	// Only the label modulo 256 picks a colour, so the shift goes by whole turns of 256 to within
	// [0, 256), which fmod does exactly: a label beyond single precision, which a mapping may
	// give, lost its low bits on the GPU and took another label's colour.
	const double turn = std::fmod(shift, 256.0);
	program->setArgument("u_shift", toFloat(turn < 0.0 ? turn + 256.0 : turn));
	program->setArgument("u_scale", toFloat(scale, true));
	glBindTextureUnit(1, colorTable);
	program->setArgument("u_colors", 1);
	finishSlice(program, 2);
}
}
