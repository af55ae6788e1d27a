#pragma once

#include "host/core/AlignedBox.h"
#include "host/core/Configurable.h"

#include <Eigen/Core>

#include <string>
#include <utility>

namespace Kestrion
{
class GlView;

/// Something a view draws: an annotation, a mesh, a plane. Views refer to objects without owning
/// them; whoever owns an object takes it out of every view before destroying it.
///
/// A view calls `draw` for every object it holds, visible or not: each object decides what a
/// hidden or always-visible state means for it. The object's matrix places its own coordinates
/// in the world (identity unless set).
class GlObject : public Configurable
{
public:
	GlObject() = default;
	GlObject(const GlObject&) = delete;
	GlObject& operator=(const GlObject&) = delete;
	~GlObject() override;

	/// Draws into the view's current frame buffer with the view's camera (`GlView::viewState`).
	virtual void draw(const GlView& view) = 0;
	/// World bounds of what the object draws; empty when it draws nothing measurable.
	virtual Geometry::AlignedBox bounds() const;
	/// The centre and radius of a sphere around `bounds`; radius 0 for empty bounds.
	virtual std::pair<Eigen::Vector3d, double> boundsSpherical() const;
	virtual void setMatrix(const Eigen::Matrix4d& matrix) { m_matrix = matrix; }
	virtual Eigen::Matrix4d matrix() const { return m_matrix; }
	virtual void setVisible(bool visible) { m_visible = visible; }
	virtual bool visible() const { return m_visible; }
	/// An always-visible object draws in views where its kind would normally not appear.
	virtual void setAlwaysVisible(bool alwaysVisible) { m_alwaysVisible = alwaysVisible; }
	virtual bool alwaysVisible() const { return m_alwaysVisible; }
	virtual std::string typeName() const = 0;

private:
	Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
	bool m_visible = true;
	bool m_alwaysVisible = false;
};
}
