#include "host/lib/display/GlProjectiveObject.h"

#include "host/lib/display/GlView.h"
#include "host/lib/image/SharedImageSet.h"
#include "host/lib/image/XRayProjection.h"

#include <Eigen/Geometry>

namespace Kestrion
{
namespace
{
/// A GL view that only lends its camera: what the wrapped objects draw into.
class ProjectedView : public GlView
{
public:
	ProjectedView(const GL::ViewState& state, int kind)
		: m_kind(kind)
	{
		setViewState(state);
	}
	int viewKind() const override { return m_kind; }
	GL::ViewState viewState() const override { return m_viewState; }

private:
	int m_kind;
};
}

GlProjectiveObject::GlProjectiveObject(Kind kind, const SharedImageSet& xray, std::vector<GlObject*> objects)
	: m_kind(kind)
	, m_xray(&xray)
	, m_objects(std::move(objects))
{
	xray.signalDeleted.connect(this, [this](const Data*) { m_xray = nullptr; });
}

GlProjectiveObject::~GlProjectiveObject()
{
	disconnectFromAllSignals();
}

std::string GlProjectiveObject::typeName() const
{
	return m_kind == Kind::Annotation ? "GlProjectiveAnnotation" : "GlProjectiveObject";
}

std::optional<GL::ViewState> GlProjectiveObject::projectedViewState(const GL::ViewState& view) const
{
	if (!m_xray)
		return std::nullopt;
	const XRayProjection* projection = XRayProjection::of(*m_xray);
	const int frame = m_xray->resolveIndex(-1);
	const SharedImage* image = m_xray->get(frame);
	std::optional<XRayProjection::Matrix34> p = projection ? projection->matrix(frame) : std::nullopt;
	// A projection means the same times any positive number: brought to entries of at most 1, so
	// that one stored far beyond single precision still reaches the GPU as numbers.
	const double largest = p ? p->cwiseAbs().maxCoeff() : 0.0;
	if (!image || !(largest > 0.0))
		return std::nullopt;
	*p /= largest;
	// World → (u·w, v·w, 0, w): the homogeneous pixel on the image plane, then the pixel's
	// world position. The view keeps its own eye, so lighting and pixel sizes stay meaningful.
	Eigen::Matrix4d toPixel = Eigen::Matrix4d::Zero();
	toPixel.row(0) = p->row(0);
	toPixel.row(1) = p->row(1);
	toPixel.row(3) = p->row(2);
	GL::ViewState state = view;
	const Eigen::Matrix4d worldToClip = view.projectionMatrix * view.viewMatrix * XRayProjection::pixelToWorld(*image) * toPixel;
	state.projectionMatrix = worldToClip * view.viewMatrix.inverse();
	// The plane through the middle of the objects that faces the source.
	Geometry::AlignedBox box;
	for (const GlObject* object : m_objects)
		if (object)
			box.addBox(object->bounds());
	const Eigen::Vector3d towardsSource = -p->block<1, 3>(2, 0).transpose().normalized();
	const Eigen::Vector3d middle = box.isValid() ? box.center() : Eigen::Vector3d::Zero();
	if (towardsSource.allFinite())
		state.plane = Eigen::Vector4d(towardsSource.x(), towardsSource.y(), towardsSource.z(), -towardsSource.dot(middle));
	return state;
}

void GlProjectiveObject::draw(const GlView& view)
{
	const std::optional<GL::ViewState> state = projectedViewState(view.viewState());
	if (!state)
		return;
	const ProjectedView projected(*state, m_kind == Kind::Annotation ? GlView::VolumeKind : GlView::SliceKind);
	for (GlObject* object : m_objects)
		if (object)
			object->draw(projected);
}

Geometry::AlignedBox GlProjectiveObject::bounds() const
{
	Geometry::AlignedBox out;
	if (!m_xray)
		return out;
	const XRayProjection* projection = XRayProjection::of(*m_xray);
	const int frame = m_xray->resolveIndex(-1);
	const SharedImage* image = m_xray->get(frame);
	if (!projection || !image)
		return out;
	const Eigen::Matrix4d pixelToWorld = XRayProjection::pixelToWorld(*image);
	for (const GlObject* object : m_objects)
	{
		if (!object)
			continue;
		const Geometry::AlignedBox box = object->bounds();
		if (!box.isValid())
			continue;
		for (int corner = 0; corner < 8; ++corner)
		{
			const Eigen::Vector3d point((corner & 1) ? box.max().x() : box.min().x(), (corner & 2) ? box.max().y() : box.min().y(),
				(corner & 4) ? box.max().z() : box.min().z());
			if (const std::optional<Eigen::Vector2d> pixel = projection->project(frame, point))
				out.addPoint((pixelToWorld * Eigen::Vector4d(pixel->x(), pixel->y(), 0.0, 1.0)).head<3>());
		}
	}
	return out;
}
}
