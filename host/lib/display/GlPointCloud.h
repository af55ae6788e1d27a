#pragma once

#include "host/core/EnumValues.h"

namespace Kestrion
{
/// Drawable of a point cloud. Only its enumeration exists so far: display options store it by value.
class GlPointCloud
{
public:
	/// Texture comes before Color here (unlike the mesh modes): style sheets write "texture" for 1
	/// and "color" for 2.
	enum MaterialMode
	{
		Uniform = 0,
		Texture = 1,
		Color = 2,
		Label = 3
	};
};
KESTRION_ENUM_VALUES(GlPointCloud::MaterialMode, GlPointCloud::Uniform, GlPointCloud::Label)
}
