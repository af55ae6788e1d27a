#pragma once

#include "host/core/EnumValues.h"

namespace Kestrion
{
/// Drawable of a mesh. Only its enumerations exist so far: display options store them by value.
class GlMesh
{
public:
	enum RenderMode3d
	{
		Surface = 0,
		SurfaceAndWireframe = 1,
		Wireframe = 2,
		Intersection = 3
	};

	enum MaterialMode
	{
		Uniform = 0,
		Color = 1,
		Texture = 2,
		Shader = 3,
		FaceLabel = 4,
		VertexLabel = 5
	};
};
KESTRION_ENUM_VALUES(GlMesh::RenderMode3d, GlMesh::Surface, GlMesh::Intersection)
KESTRION_ENUM_VALUES(GlMesh::MaterialMode, GlMesh::Uniform, GlMesh::VertexLabel)
}
