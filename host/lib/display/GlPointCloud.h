#pragma once

#include "host/core/EnumValues.h"
#include "host/core/SignalReceiver.h"
#include "host/lib/display/GlAnnotation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace Kestrion
{
class PointCloud;

/// Drawable of a point cloud that it refers to (or owns): one dot per point, of a pixel size. A
/// cloud it refers to that goes leaves it drawing nothing.
///
/// In slice views a cloud shows the points near the slice, or all of them flattened onto it
/// when shown in 2D (`setShowIn2D`). The label, when visible, names the cloud at its first point.
class GlPointCloud : public GlAnnotation, public SignalReceiver
{
public:
	/// Texture comes before Color here (unlike the mesh modes): style sheets write "texture" for 1
	/// and "color" for 2. A `PointCloud` carries colours only, so texture and label draw as uniform.
	enum MaterialMode
	{
		Uniform = 0,
		Texture = 1,
		Color = 2,
		Label = 3
	};

	/// With `takeOwnership` the object owns the cloud.
	GlPointCloud(PointCloud* cloud, bool takeOwnership);
	~GlPointCloud() override;

	/// Null once a cloud it refers to went.
	PointCloud* pointCloud() const { return m_cloud; }
	void setShowIn2D(bool show) { m_showIn2D = show; }
	bool showIn2D() const { return m_showIn2D; }
	void setPointSize(float size) { m_pointSize = size; }
	float pointSize() const { return m_pointSize; }
	void setMaterialMode(int mode) { m_materialMode = mode; }
	int materialMode() const { return m_materialMode; }

	Geometry::AlignedBox bounds() const override;
	void draw(const GlView& view) override;
	std::string typeName() const override { return "GlPointCloud"; }

private:
	PointCloud* m_cloud;
	std::unique_ptr<PointCloud> m_owned;
	bool m_showIn2D = false;
	float m_pointSize = 5.0f;
	int m_materialMode = Uniform;
	std::unique_ptr<GL::VertexArray> m_vertices;
	/// What the buffers hold: the cloud's modification count and whether colours went up.
	std::optional<std::pair<std::uint64_t, bool>> m_uploaded;
};
KESTRION_ENUM_VALUES(GlPointCloud::MaterialMode, GlPointCloud::Uniform, GlPointCloud::Label)
}
