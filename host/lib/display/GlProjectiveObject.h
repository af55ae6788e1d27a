#pragma once

#include "host/core/SignalReceiver.h"
#include "host/lib/display/GlObject.h"
#include "host/lib/display/ViewState.h"

#include <optional>
#include <string>
#include <vector>

namespace Kestrion
{
class SharedImageSet;

/// Draws other GL objects as an X-ray image shows them: every world point goes where the
/// image's projection (`XRayProjection` of its current frame) puts it on the image plane.
///
/// Two kinds: an annotation draws its objects whole, as a 3D view would (surfaces, points,
/// curves); an object draws them as a slice view would, cut by the plane through their middle
/// that faces the source (outlines, graphs). Neither owns the objects or the image set; an
/// image set that goes, or has no projection for its current frame, leaves nothing drawn.
class GlProjectiveObject : public GlObject, public SignalReceiver
{
public:
	enum class Kind
	{
		Annotation,
		Object
	};

	GlProjectiveObject(Kind kind, const SharedImageSet& xray, std::vector<GlObject*> objects);
	~GlProjectiveObject() override;

	Kind kind() const { return m_kind; }
	const std::vector<GlObject*>& objects() const { return m_objects; }
	const SharedImageSet* xray() const { return m_xray; }

	/// Draws every object through the projection, whatever this object's own visibility; each
	/// object's own visibility still applies.
	void draw(const GlView& view) override;
	/// The world box of the projections of the objects' bounds on the image plane.
	Geometry::AlignedBox bounds() const override;
	/// "GlProjectiveAnnotation" or "GlProjectiveObject".
	std::string typeName() const override;

	/// The camera under which world points land where the projection puts them in `view`; none
	/// without image set or projection.
	std::optional<GL::ViewState> projectedViewState(const GL::ViewState& view) const;

private:
	Kind m_kind;
	const SharedImageSet* m_xray;
	std::vector<GlObject*> m_objects;
};
}
